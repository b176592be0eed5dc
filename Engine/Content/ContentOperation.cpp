/*
 * Drives an operation by polling: asking whether it is done, or for its status, progress or error,
 * first runs one Advance step, unless it has ended or been released. Complete and Fail settle the
 * outcome once, and later calls change nothing.
 */
#include "Engine/Content/ContentOperation.h"

namespace Engine {

void ContentOperation::Step() {
    // A hook or a callback inside Advance may ask for this operation's state again.
    if (_released || Finished() || _advancing) return;
    _advancing = true;
    try {
        Advance();
    } catch (const std::exception& e) {
        // Advance may have settled the outcome before throwing; that outcome then stands.
        if (!Finished()) Fail(std::string("Content operation failed: ") + e.what());
    }
    _advancing = false;
}

bool ContentOperation::IsDone() {
    Step();
    return Finished();
}

ContentStatus ContentOperation::Status() {
    Step();
    return _status;
}

float ContentOperation::PercentComplete() {
    Step();
    if (Finished()) return 1.0f;
    float p = Progress();
    return p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
}

const std::shared_ptr<const ContentException>& ContentOperation::OperationException() {
    Step();
    return _error;
}

void ContentOperation::Release() {
    if (_released) return;
    // Set before Abandon, so a state query made from inside it takes no further step.
    _released = true;
    if (!Finished()) Abandon();
}

void ContentOperation::Complete() {
    if (Finished()) return;
    _status = ContentStatus::Succeeded;
}

void ContentOperation::Fail(std::shared_ptr<const ContentException> error) {
    if (Finished()) return;
    _status = ContentStatus::Failed;
    // A null error is replaced, so a failed operation has one to report.
    _error = error ? std::move(error) : std::make_shared<const ContentException>("Content operation failed");
}

void ContentOperation::Fail(const std::string& message, std::shared_ptr<const ContentException> inner) {
    Fail(std::make_shared<const ContentException>(message, std::move(inner)));
}

}  // namespace Engine
