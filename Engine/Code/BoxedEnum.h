// Engine::BoxedEnum: how a member read through reflection (MemberInfo::GetValue) hands out the
// value of an enumeration: the enumeration's type and its underlying number, so readers that only
// want the number never need the enumeration's C++ type.
#pragma once

#include <cstdint>
#include <typeindex>

namespace Engine {

struct BoxedEnum {
    std::type_index type;
    // The underlying number; an unsigned one above INT64_MAX does not fit and is marked instead.
    std::int64_t value = 0;
    bool fitsInt64 = true;
};

}  // namespace Engine
