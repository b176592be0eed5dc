/*
 * Delivers one analytics batch at a time over HTTP and turns the answer into an AnalyticsDelivery.
 * Send cancels whatever is in flight, puts the new request, batch and callback in a shared state
 * and has it watched; its OnDone leads to Complete, which reads the answer, releases the request
 * and then calls back. The generation number ties a completion to the Send that started it, and
 * Cancel changes it too. SendOnExit works apart from this and touches neither the request in
 * flight nor the generation.
 */
#include "analytics/Runtime/Sink/HttpAnalyticsSink.h"

#include "analytics/Runtime/AnalyticsClock.h"
#include "analytics/Runtime/AnalyticsJson.h"
#include "analytics/Runtime/Internal/HttpSendState.h"

#include "Engine/Net/WebRequest.h"
#include "Engine/Platform/BrowserPage.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace RuRoviVevuzivad::Analytics {

namespace {

constexpr double MaxRetryAfterSeconds = 600.0;

// The counter wraps instead of overflowing; only equality with the latest send matters.
std::int32_t Next(std::int32_t generation) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(generation) + 1u);
}

std::string IngestUrl(std::string_view endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
    return std::string(endpoint) + "/v1/ingest";
}

// The ingest's request headers, for Send and SendOnExit alike.
std::vector<std::pair<std::string, std::string>> IngestHeaders(const AnalyticsConfig& config) {
    return {{"Content-Type", "application/json"}, {"X-Project-Key", config.ProjectKey}, {"X-Analytics-Protocol", "2"}};
}

void Release(Internal::HttpSendState& state) {
    if (!state.Request) return;
    state.Request->Dispose();
    state.Request.reset();
}

}  // namespace

HttpAnalyticsSink::HttpAnalyticsSink(const AnalyticsConfig& config) : _config(config.Copy()) {}

HttpAnalyticsSink::~HttpAnalyticsSink() { Cancel(); }

void HttpAnalyticsSink::Send(const AnalyticsEventList& batch, AnalyticsDeliveryCallback onCompleted) {
    Cancel();
    _generation = Next(_generation);
    const std::int32_t generation = _generation;

    auto request = Engine::WebRequest::Create(IngestUrl(_config.Endpoint), "POST");
    request->SetUploadData(AnalyticsJson::SerializeBatch(batch, AnalyticsClock::UtcNow()));
    request->SetTimeout(_config.HttpTimeoutSeconds);
    request->SetMaxResponseBytes(MaxAnswerBytes);
    for (auto& [name, value] : IngestHeaders(_config)) request->SetRequestHeader(std::move(name), std::move(value));

    auto state = std::make_shared<Internal::HttpSendState>();
    state->Request = std::move(request);
    state->Batch = batch;
    state->Callback = std::move(onCompleted);
    // The sink's destructor cancels, which drops the state the watcher holds weakly, so this
    // never runs on a destroyed sink.
    state->OnDone = [this, generation] { Complete(generation); };
    // Stored before the start, because Complete ignores a completion while _request is empty. If
    // the start throws, the sink is left with no request and this code does not call the callback:
    // the caller learns of the failure from the exception.
    _request = state;
    try {
        state->Request->Send();
    } catch (...) {
        _request.reset();
        Release(*state);
        throw;
    }
    Internal::WatchHttpSend(state);
}

std::size_t HttpAnalyticsSink::EventsWithinBody(const AnalyticsEventList& batch, std::size_t maxBodyBytes) {
    // A batch is its envelope plus each event and one separator, as the buffer counts it.
    std::size_t bytes = AnalyticsJson::BatchEnvelopeBytes;
    std::size_t count = 0;
    for (const AnalyticsEventPtr& ev : batch) {
        // Stops at the first event that does not fit, even if a later one would, so the count is a
        // prefix of the batch. With 100 bytes left after the envelope, events of 60, 50 and 10
        // bytes add up to 61, then 112, and give 1. A null event costs 5 bytes.
        bytes += (ev ? AnalyticsJson::SerializeEvent(*ev).size() : std::string_view("null").size()) + 1;
        if (bytes > maxBodyBytes) break;
        ++count;
    }
    return count;
}

std::size_t HttpAnalyticsSink::SendOnExit(const AnalyticsEventList& batch) {
    const std::size_t count = EventsWithinBody(batch, KeepaliveBodyBytes);
    if (count == 0) return 0;
    const AnalyticsEventList share(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : IngestHeaders(_config)) headers[name] = value;
    // The replace handler puts U+FFFD in place of malformed UTF-8 in a header value, where the
    // default handler would throw.
    const bool taken = Engine::BrowserPage::SendKeepalive(
        IngestUrl(_config.Endpoint), headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        AnalyticsJson::SerializeBatch(share, AnalyticsClock::UtcNow()));
    return taken ? count : 0;
}

void HttpAnalyticsSink::Cancel() {
    // The member is emptied and the generation changed before Abort runs, so a completion arriving
    // during the abort is ignored by Complete.
    std::shared_ptr<Internal::HttpSendState> taken = std::move(_request);
    _request.reset();
    _generation = Next(_generation);
    if (!taken) return;
    if (taken->Request) taken->Request->Abort();
    Release(*taken);
    taken->Callback = nullptr;
}

void HttpAnalyticsSink::Complete(std::int32_t generation) {
    if (generation != _generation || !_request) return;
    // Taken out of the member so that the callback can start a new Send without its Cancel finding
    // this finished request.
    std::shared_ptr<Internal::HttpSendState> state = std::move(_request);
    _request.reset();

    std::optional<AnalyticsDelivery> outcome;
    try {
        const Engine::WebRequest& request = *state->Request;
        const std::int64_t code = request.ResponseCode();
        const bool success = request.Result() == Engine::WebRequestResult::Success;
        // Tested before success, so an oversized 2xx answer is reported as invalid_ack whatever
        // the transfer result.
        if (code >= 200 && code <= 299 && request.ResponseTooLarge()) {
            // Far longer than any acknowledgement may be.
            outcome = AnalyticsDelivery::Retry("invalid_ack", 0.0);
        } else if (code >= 200 && code <= 299 && success) {
            outcome = AnalyticsJson::ParseAck(request.ResponseText(), state->Batch);
        } else {
            // Reached by answers outside 2xx and by 2xx answers whose transfer failed: a 503 with
            // "Retry-After" 30 gives Retry, http_503 and 30 seconds. The delay is filled in for
            // Pause and Split as well.
            const double delay = ParseRetryAfter(request.GetResponseHeader("Retry-After"), AnalyticsClock::UtcNow());
            outcome.emplace(Classify(code, success), std::nullopt, "http_" + std::to_string(code), delay);
        }
    } catch (...) {
        outcome = AnalyticsDelivery::Retry("transport_error", 0.0);
    }

    Release(*state);
    // The callback may replace or destroy this sink: nothing of this object is touched after it.
    AnalyticsDeliveryCallback callback = std::move(state->Callback);
    // Called outside the try block, so an exception from the callback goes to the caller and is
    // not turned into a second outcome.
    if (callback) callback(*outcome);
}

// 408 and 429 are picked out of the 4xx range for a retry and 413 for a split; what remains, such
// as 401 or 301, pauses. Code 0 with no success is a retry.
AnalyticsDeliveryKind HttpAnalyticsSink::Classify(std::int64_t code, bool success) noexcept {
    if (code >= 200 && code <= 299) return success ? AnalyticsDeliveryKind::Acknowledged : AnalyticsDeliveryKind::Retry;
    if (code == 0 || code == 408 || code == 429 || code >= 500) return AnalyticsDeliveryKind::Retry;
    if (code == 413) return AnalyticsDeliveryKind::Split;
    return AnalyticsDeliveryKind::Pause;
}

double HttpAnalyticsSink::ParseRetryAfter(std::string_view text, Engine::DateTime now) noexcept {
    double seconds = 0.0;
    bool digitsOnly = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9') {
            digitsOnly = false;
            break;
        }
    }
    if (digitsOnly) {
        // Past the ceiling further digits cannot lower the result, so stop there: a long run
        // of digits would otherwise overflow to infinity and read as no delay at all.
        for (char c : text) {
            // "700" goes 7, 70, 700 and returns 600.
            seconds = seconds * 10.0 + (c - '0');
            if (seconds > MaxRetryAfterSeconds) return MaxRetryAfterSeconds;
        }
    } else {
        Engine::DateTime at;
        if (!text.empty() &&
            (Engine::DateTime::TryParseHttpDate(text, at) || Engine::DateTime::TryParseIso8601(text, at))) {
            // A date 30 seconds ahead of now gives 30.0; one in the past gives a negative value,
            // which the check below turns into 0. Text in neither date form leaves seconds at 0.
            seconds = static_cast<double>(at.UnixMilliseconds() - now.UnixMilliseconds()) / 1000.0;
        }
    }
    if (!std::isfinite(seconds) || seconds < 0.0) return 0.0;
    return seconds > MaxRetryAfterSeconds ? MaxRetryAfterSeconds : seconds;
}

}  // namespace RuRoviVevuzivad::Analytics
