/*
 * Reads a member by running its stored reader, and throws when it has none.
 */
#include "Engine/Code/MemberInfo.h"

#include "Engine/Util/Exception.h"

namespace Engine {

std::any MemberInfo::GetValue(const void* object) const {
    if (!_def.read) throw InvalidOperationException("Member '" + _def.name + "' cannot be read.");
    return _def.read(object);
}

}  // namespace Engine
