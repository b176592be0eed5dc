// Engine::ContentException: why a content operation failed, as its handle reports it
// (ContentOperation::OperationException). Carries an optional inner cause, so the full text form
// names both the content step that failed and the transfer or file error beneath it.
// Immutable once built; shared by every handle of the operation.
#pragma once

#include "Engine/Util/Exception.h"

#include <memory>
#include <string>

namespace Engine {

class ContentException : public Exception {
public:
    explicit ContentException(const std::string& message, std::shared_ptr<const ContentException> inner = nullptr,
                              std::string typeName = "OperationException")
        : Exception(message), _inner(std::move(inner)), _typeName(std::move(typeName)) {}
    // "OperationException" for the content step; the cause beneath names its own kind
    // ("RemoteProviderException" for a failed transfer, "IOException" for the cache).
    const char* TypeName() const noexcept override { return _typeName.c_str(); }

    // The cause beneath this failure; null when there is none.
    const std::shared_ptr<const ContentException>& InnerException() const noexcept { return _inner; }
    // "<TypeName>: <message>", followed by " ---> " and the inner cause's full text.
    std::string FullText() const;

private:
    std::shared_ptr<const ContentException> _inner;
    std::string _typeName;
};

}  // namespace Engine
