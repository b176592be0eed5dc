// Exception kinds of the engine layer and the shell.
// Only argument and disposed-object checks throw; expected failures are values. Codes built from
// "the exception's type name" use TypeName(), which is the unqualified class name.
#pragma once

#include <stdexcept>
#include <string>

namespace Engine {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    const char* Message() const noexcept { return what(); }
    virtual const char* TypeName() const noexcept { return "Exception"; }
};

#define ENGINE_EXCEPTION_KIND(Name, Base)                                   \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* TypeName() const noexcept override { return #Name; }    \
    };

class ArgumentException : public Exception {
public:
    explicit ArgumentException(const std::string& message, std::string paramName = {})
        : Exception(paramName.empty() ? message : message + " (Parameter '" + paramName + "')"),
          _paramName(std::move(paramName)) {}
    const std::string& ParamName() const noexcept { return _paramName; }
    const char* TypeName() const noexcept override { return "ArgumentException"; }

private:
    std::string _paramName;
};

class ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(const std::string& paramName)
        : ArgumentException("Value cannot be null.", paramName) {}
    ArgumentNullException(const std::string& paramName, const std::string& message)
        : ArgumentException(message, paramName) {}
    const char* TypeName() const noexcept override { return "ArgumentNullException"; }
};

class ArgumentOutOfRangeException : public ArgumentException {
public:
    using ArgumentException::ArgumentException;
    const char* TypeName() const noexcept override { return "ArgumentOutOfRangeException"; }
};

ENGINE_EXCEPTION_KIND(FormatException, Exception)
ENGINE_EXCEPTION_KIND(InvalidOperationException, Exception)

// A disposed object is one kind of invalid operation, so callers that catch refused operations catch it too.
class ObjectDisposedException : public InvalidOperationException {
public:
    explicit ObjectDisposedException(const std::string& objectName)
        : InvalidOperationException("Cannot access a disposed object. Object name: '" + objectName + "'."),
          _objectName(objectName) {}
    const std::string& ObjectName() const noexcept { return _objectName; }
    const char* TypeName() const noexcept override { return "ObjectDisposedException"; }

private:
    std::string _objectName;
};

ENGINE_EXCEPTION_KIND(InvalidDataException, Exception)
ENGINE_EXCEPTION_KIND(IOException, Exception)
ENGINE_EXCEPTION_KIND(UnauthorizedAccessException, Exception)
ENGINE_EXCEPTION_KIND(JsonException, Exception)
ENGINE_EXCEPTION_KIND(NotSupportedException, Exception)
ENGINE_EXCEPTION_KIND(TypeLoadException, Exception)
ENGINE_EXCEPTION_KIND(TimeoutException, Exception)

#undef ENGINE_EXCEPTION_KIND

// TypeName() of an engine exception; for any other std::exception its unqualified class name.
std::string ExceptionTypeName(const std::exception& e);

}  // namespace Engine
