// Engine::ContentOperation: the progress of one content-catalog operation (initialise, load a
// catalog, size or download bundles, load a text asset or a scene). Created by ContentCatalogs and
// reached through ContentHandle; the operation moves on whenever its state is asked for (IsDone,
// Status, PercentComplete), which an awaiting routine does once per frame, after the frame's web
// request poll. Releasing it aborts transfers still in flight. Main thread only.
#pragma once

#include "Engine/Content/ContentException.h"

#include <cstdint>
#include <memory>

namespace Engine {

enum class ContentStatus : std::uint8_t { None, Succeeded, Failed };

class ContentOperation {
public:
    virtual ~ContentOperation() = default;
    ContentOperation(const ContentOperation&) = delete;
    ContentOperation& operator=(const ContentOperation&) = delete;

    bool IsDone();
    // None while running, then Succeeded or Failed.
    ContentStatus Status();
    // 0..1 while running (what it measures depends on the operation); 1 once done.
    float PercentComplete();
    // Why the operation failed; null while running and after success.
    const std::shared_ptr<const ContentException>& OperationException();

    bool IsReleased() const noexcept { return _released; }
    // Stops the work still in flight; the operation ends its life (handles become invalid).
    void Release();

protected:
    ContentOperation() = default;

    // Moves the work on; called (never re-entrantly) until the operation completes.
    virtual void Advance() = 0;
    // Fraction done while running.
    virtual float Progress() const { return 0.0f; }
    // Aborts what is still in flight; called once by Release.
    virtual void Abandon() {}

    void Complete();
    void Fail(std::shared_ptr<const ContentException> error);
    void Fail(const std::string& message, std::shared_ptr<const ContentException> inner = nullptr);
    bool Finished() const noexcept { return _status != ContentStatus::None; }

private:
    void Step();

    ContentStatus _status = ContentStatus::None;
    std::shared_ptr<const ContentException> _error;
    bool _released = false;
    bool _advancing = false;
};

// An operation with a result of type T (default-constructed until success).
template <typename T>
class ContentOperationOf : public ContentOperation {
public:
    const T& Result() const noexcept { return _result; }

protected:
    void Succeed(T result) {
        _result = std::move(result);
        Complete();
    }

private:
    T _result{};
};

}  // namespace Engine
