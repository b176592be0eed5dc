// Raised when a reflection lookup by name finds more than one member, such as two public static
// methods of one name (overloads) for Type::GetMethod.
#pragma once

#include "Engine/Util/Exception.h"

namespace Engine {

class AmbiguousMatchException : public Exception {
public:
    using Exception::Exception;
    const char* TypeName() const noexcept override { return "AmbiguousMatchException"; }
};

}  // namespace Engine
