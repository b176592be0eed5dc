// Raised when reflection is asked for a member a type does not have, such as a parameterless
// constructor for Type::CreateInstance.
#pragma once

#include "Engine/Util/Exception.h"

namespace Engine {

class MissingMethodException : public Exception {
public:
    using Exception::Exception;
    const char* TypeName() const noexcept override { return "MissingMethodException"; }
};

}  // namespace Engine
