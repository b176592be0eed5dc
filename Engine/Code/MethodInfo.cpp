/*
 * Checks boxed arguments for count and exact type before the stored invoker unboxes them, so that
 * its casts find the types they expect.
 */
#include "Engine/Code/MethodInfo.h"

#include "Engine/Code/Reflection.h"
#include "Engine/Code/TargetParameterCountException.h"
#include "Engine/Util/Exception.h"

namespace Engine {

std::any MethodInfo::Invoke(std::vector<std::any> args) const {
    if (args.size() != _parameterTypes.size()) throw TargetParameterCountException("Parameter count mismatch.");
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Nothing is converted: an int given for a float parameter throws, and an empty any has
        // type void, so it is reported as null.
        if (std::type_index(args[i].type()) == _parameterTypes[i]) continue;
        const std::string given = args[i].has_value() ? Reflection::DisplayName(args[i].type()) : "null";
        throw ArgumentException("Object of type '" + given + "' cannot be converted to type '" +
                                Reflection::DisplayName(_parameterTypes[i]) + "'.");
    }
    return _invoker(args);
}

}  // namespace Engine
