// Raised when a reflected method is invoked with a number of arguments that its parameters do not take.
#pragma once

#include "Engine/Util/Exception.h"

namespace Engine {

class TargetParameterCountException : public Exception {
public:
    using Exception::Exception;
    const char* TypeName() const noexcept override { return "TargetParameterCountException"; }
};

}  // namespace Engine
