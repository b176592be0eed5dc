// Engine::ContentHandle<T>: the caller's view of one content operation, returned by every
// ContentCatalogs call. Copies share the operation (so a routine and a component may both hold
// one); Release() ends it for every copy, after which IsValid() is false. Routines may
// `co_await handle`: an invalid handle counts as done, so awaiting one never hangs.
// Nothing is released automatically: whoever starts an operation releases it. Main thread only.
#pragma once

#include "Engine/Content/ContentOperation.h"

#include <memory>
#include <utility>

namespace Engine {

template <typename T>
class ContentHandle {
public:
    ContentHandle() = default;
    explicit ContentHandle(std::shared_ptr<ContentOperationOf<T>> operation) : _operation(std::move(operation)) {}

    bool IsValid() const noexcept { return _operation && !_operation->IsReleased(); }
    bool IsDone() const { return !IsValid() || _operation->IsDone(); }
    // None for an invalid handle.
    ContentStatus Status() const { return IsValid() ? _operation->Status() : ContentStatus::None; }
    // The result once succeeded; a default value before, after failure and for an invalid handle.
    const T& Result() const {
        static const T empty{};
        return IsValid() && _operation->Status() == ContentStatus::Succeeded ? _operation->Result() : empty;
    }
    // Null while running, after success and for an invalid handle.
    std::shared_ptr<const ContentException> OperationException() const {
        return IsValid() ? _operation->OperationException() : nullptr;
    }
    // 0..1; 0 for an invalid handle.
    float PercentComplete() const { return IsValid() ? _operation->PercentComplete() : 0.0f; }
    // Idempotent; releasing an invalid handle does nothing.
    void Release() {
        if (IsValid()) _operation->Release();
    }

    // Copies name the same operation.
    friend bool operator==(const ContentHandle& a, const ContentHandle& b) noexcept {
        return a._operation == b._operation;
    }

private:
    // Shared: every copy of the handle and the system's own bookkeeping reach the same operation.
    std::shared_ptr<ContentOperationOf<T>> _operation;
};

}  // namespace Engine
