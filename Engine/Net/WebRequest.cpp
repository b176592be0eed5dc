/*
 * Holds a web request's settings, validates them and tracks its phase from Created through
 * InFlight to Done, while the platform transport moves the bytes. Settings can change only before
 * Send, which either hands the state to the transport or, when the request has already failed,
 * queues it in PendingStarts. PollAll completes both kinds, so it has to be called repeatedly for
 * requests to finish. The transport and the queue hold plain pointers to the state, so Abort and
 * Dispose detach it from both before it is freed.
 */
#include "Engine/Net/WebRequest.h"

#include "Engine/Net/Internal/ExtraCaCertificates.h"
#include "Engine/Net/Internal/WebTransport.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace Engine {

namespace {

// Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). strchr also
// matches the terminator of its string, so NUL has to be excluded separately.
bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsValidHeaderName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

// CR, LF or NUL in a value would let the caller's data start a new header or request line.
bool IsValidHeaderValue(std::string_view value) {
    // The explicit length 3 keeps the NUL in the search set; as a plain C string the set would end
    // before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Requests whose outcome is known before any transfer (unsupported URL, setup failure) finish
// on the next poll, like every other request, so callers always see IsDone() false after send.
std::vector<WebRequest::State*>& PendingStarts() {
    static auto* pending = new std::vector<WebRequest::State*>();  // never destroyed, as requests may outlive statics
    return *pending;
}

}  // namespace

namespace Internal {

UrlKind KindOfUrl(std::string_view url) {
    if (Text::StartsWithIgnoreCase(url, "http://")) return UrlKind::Http;
    if (Text::StartsWithIgnoreCase(url, "https://")) return UrlKind::Https;
    if (Text::StartsWithIgnoreCase(url, "file://")) return UrlKind::File;
    if (!url.empty() && url.front() == '/') return UrlKind::File;
    return UrlKind::Unsupported;
}

std::string TooLargeText(std::uint64_t bound) {
    return "Response body larger than the limit of " + std::to_string(bound) + " bytes";
}

}  // namespace Internal

// An existing file is emptied as soon as it is opened. On failure the descriptor stays negative
// and errno is left for Send to report.
bool WebRequest::State::OpenDownload() {
    downloadFd = ::open(downloadPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return downloadFd >= 0;
}

// A finished success is flushed to the disk before it counts; anything else is removed, so a
// failed, cut or aborted download leaves no file that could pass for a whole one.
void WebRequest::State::EndDownload() {
    if (downloadFd < 0) return;
    // Clearing the member first makes a second call a no-op, so the descriptor is closed once.
    const int fd = std::exchange(downloadFd, -1);
    if (result == WebRequestResult::Success) {
        const bool flushed = ::fsync(fd) == 0;
        // Saved because close may overwrite errno before the message is built.
        const int reason = errno;
        // close is the first operand so that it runs even after a failed flush. If either one
        // fails, the success turns into DataProcessingError and the file is removed below.
        if (::close(fd) == 0 && flushed) return;
        result = WebRequestResult::DataProcessingError;
        error = "Could not write the download file " + downloadPath + ": " + std::strerror(flushed ? errno : reason);
    } else {
        ::close(fd);
    }
    ::unlink(downloadPath.c_str());
}

bool WebRequest::State::Receive(const char* data, std::size_t length, int& writeErrno) {
    if (downloadFd >= 0) {
        // write may take only part of the data: if it takes 4 of 10 bytes, the next round offers
        // the remaining 6. An interrupted call is simply repeated.
        for (std::size_t done = 0; done < length;) {
            const ssize_t n = ::write(downloadFd, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so a full disk is reported in its place.
                writeErrno = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
    } else {
        body.append(data, length);
    }
    received += length;
    return true;
}

// Truncating does not move the file offset. Without the seek, a restart after 500 bytes would
// write the new body at offset 500, behind a gap of zeros.
bool WebRequest::State::RestartBody(int& writeErrno) {
    received = 0;
    body.clear();
    if (downloadFd >= 0 && (::ftruncate(downloadFd, 0) != 0 || ::lseek(downloadFd, 0, SEEK_SET) != 0)) {
        writeErrno = errno;
        return false;
    }
    return true;
}

std::string WebRequest::State::DownloadWriteError(int writeErrno) const {
    return "Could not write the download file " + downloadPath + ": " + std::strerror(writeErrno);
}

WebRequest::WebRequest(std::string url, std::string method) : _state(std::make_unique<State>()) {
    _state->url = std::move(url);
    _state->method = std::move(method);
}

WebRequest::~WebRequest() { Dispose(); }

std::unique_ptr<WebRequest> WebRequest::Get(std::string url) { return Create(std::move(url), "GET"); }

std::unique_ptr<WebRequest> WebRequest::Delete(std::string url) { return Create(std::move(url), "DELETE"); }

std::unique_ptr<WebRequest> WebRequest::Create(std::string url, std::string method) {
    // The method must be a non-empty token, so "GET /x" is refused for its space and slash. The
    // URL is not judged until Send.
    if (!IsValidHeaderName(method)) throw ArgumentException("Invalid HTTP method.", "method");
    return std::unique_ptr<WebRequest>(new WebRequest(std::move(url), std::move(method)));
}

namespace {

void RequireUnsent(const WebRequest::State& state) {
    // Tested before the phase, because a request disposed without being sent is still in phase
    // Created.
    if (state.disposed) throw ObjectDisposedException("WebRequest");
    if (state.phase != WebRequest::State::Phase::Created) {
        throw InvalidOperationException("The request has already been sent; it cannot be modified.");
    }
}

}  // namespace

void WebRequest::SetUploadData(std::string bytes) {
    RequireUnsent(*_state);
    _state->uploadData = std::move(bytes);
    // Kept apart from the data, so that an empty upload still differs from no upload.
    _state->hasUpload = true;
}

void WebRequest::SetRequestHeader(std::string name, std::string value) {
    RequireUnsent(*_state);
    if (!IsValidHeaderName(name)) throw ArgumentException("Invalid header name: " + name, "name");
    if (!IsValidHeaderValue(value)) throw ArgumentException("Invalid header value for " + name, "value");
    // Names compare without case, so each is held once. Setting "content-type" after
    // "Content-Type" replaces the value but keeps the first spelling and position.
    for (auto& header : _state->requestHeaders) {
        if (Text::EqualsIgnoreCase(header.first, name)) {
            header.second = std::move(value);
            return;
        }
    }
    _state->requestHeaders.emplace_back(std::move(name), std::move(value));
}

std::string WebRequest::GetRequestHeader(std::string_view name) const {
    for (const auto& header : _state->requestHeaders) {
        if (Text::EqualsIgnoreCase(header.first, name)) return header.second;
    }
    return {};
}

void WebRequest::SetTimeout(int seconds) {
    RequireUnsent(*_state);
    // A negative timeout is stored as 0.
    _state->timeoutSeconds = std::max(0, seconds);
}

int WebRequest::Timeout() const { return _state->timeoutSeconds; }

void WebRequest::SetMaxResponseBytes(std::uint64_t bytes) {
    RequireUnsent(*_state);
    _state->maxResponseBytes = bytes;
}

std::uint64_t WebRequest::MaxResponseBytes() const { return _state->maxResponseBytes; }

bool WebRequest::ResponseTooLarge() const { return _state->phase == State::Phase::Done && _state->tooLarge; }

void WebRequest::SetDownloadFile(std::string path) {
    RequireUnsent(*_state);
    _state->downloadPath = std::move(path);
}

const std::string& WebRequest::DownloadFile() const { return _state->downloadPath; }

const std::string& WebRequest::Url() const { return _state->url; }

const std::string& WebRequest::Method() const { return _state->method; }

namespace {

bool AllowInsecure = true;

}  // namespace

// Misuse throws before the phase changes, so the request stays unsent and can still be modified.
// From the phase change on, the failures handled here become a result that a later poll reveals.
void WebRequest::Send() {
    State& s = *_state;
    if (s.disposed) throw ObjectDisposedException("WebRequest");
    if (s.phase != State::Phase::Created) throw InvalidOperationException("The request has already been sent.");
    if (Text::IsBlank(s.url)) throw InvalidOperationException("Cannot begin request: the URL is empty.");
    const Internal::UrlKind kind = Internal::KindOfUrl(s.url);
    if (kind == Internal::UrlKind::Http && !AllowInsecure) {
        throw InvalidOperationException("Insecure connection not allowed: " + s.url);
    }

    s.phase = State::Phase::InFlight;
    if (kind == Internal::UrlKind::Unsupported) {
        s.result = WebRequestResult::ConnectionError;
        s.error = "Unsupported URL: " + s.url;
        PendingStarts().push_back(&s);
        return;
    }
    // Opened before the transfer starts, because Receive picks file or memory by whether the
    // descriptor is open.
    if (!s.downloadPath.empty() && !s.OpenDownload()) {
        s.result = WebRequestResult::DataProcessingError;
        s.error = "Could not write the download file " + s.downloadPath + ": " + std::strerror(errno);
        PendingStarts().push_back(&s);
        return;
    }
    if (!Internal::StartTransfer(s)) {
        s.result = WebRequestResult::ConnectionError;
        s.error = "Cannot start the request: " + s.url;
        // The result is already a failure at this point, so this removes the file that was just
        // created.
        s.EndDownload();
        PendingStarts().push_back(&s);
    }
}

bool WebRequest::IsDone() const { return _state->phase == State::Phase::Done; }

// Send may record a failure early; it stays hidden behind InProgress until the phase is Done.
WebRequestResult WebRequest::Result() const {
    return _state->phase == State::Phase::Done ? _state->result : WebRequestResult::InProgress;
}

const std::string& WebRequest::Error() const {
    static const std::string None;
    return _state->phase == State::Phase::Done ? _state->error : None;
}

std::int64_t WebRequest::ResponseCode() const { return _state->responseCode; }

// Not held back until the request is done, so during a transfer it shows the part received so far.
// It stays empty when the body goes to a download file.
const std::string& WebRequest::ResponseText() const { return _state->body; }

const std::string& WebRequest::ResponseBytes() const { return _state->body; }

std::string WebRequest::GetResponseHeader(std::string_view name) const {
    // The last of repeated headers wins.
    for (auto it = _state->responseHeaders.rbegin(); it != _state->responseHeaders.rend(); ++it) {
        if (Text::EqualsIgnoreCase(it->first, name)) return it->second;
    }
    return {};
}

// Done reports 1 even after a failure, and an expected length of 0 reports 0. Otherwise 50 of 200
// bytes give 0.25, and receiving more than expected is capped at 1.
float WebRequest::DownloadProgress() const {
    if (_state->phase == State::Phase::Done) return 1.0f;
    if (_state->expectedLength == 0) return 0.0f;
    double ratio = static_cast<double>(_state->received) / static_cast<double>(_state->expectedLength);
    return static_cast<float>(std::min(ratio, 1.0));
}

std::uint64_t WebRequest::DownloadedBytes() const { return _state->received; }

// Does nothing unless the request is in flight, so a finished outcome is kept. The transport is
// stopped before Finish closes and removes the download file it may be writing. An entry left in
// PendingStarts would let PollAll write to a state that may be gone.
void WebRequest::Abort() {
    State& s = *_state;
    if (s.phase != State::Phase::InFlight) return;
    Internal::StopTransfer(s);
    std::erase(PendingStarts(), &s);
    s.Finish(WebRequestResult::ConnectionError, "Request aborted");
}

void WebRequest::Dispose() {
    if (!_state || _state->disposed) return;
    Abort();
    // Abort skips requests that are not in flight, so this call covers transport data still
    // attached in another phase. The state itself is kept, so results remain readable after
    // disposal.
    Internal::StopTransfer(*_state);
    _state->disposed = true;
}

void WebRequest::PollAll() {
    std::vector<State*>& pending = PendingStarts();
    if (!pending.empty()) {
        std::vector<State*> due;
        due.swap(pending);
        // Only the phase changes, since Send has already recorded result and error; Finish would
        // overwrite them.
        for (State* state : due) state->phase = State::Phase::Done;
    }
    Internal::PollTransfers();
}

void WebRequest::ShutdownAll() {
    // Transfers in flight end as aborted, whereas the queued requests below keep the failure that
    // Send recorded.
    Internal::ShutdownTransfers();
    std::vector<State*>& pending = PendingStarts();
    std::vector<State*> due;
    due.swap(pending);
    for (State* state : due) state->phase = State::Phase::Done;
}

void WebRequest::SetAllowInsecureHttp(bool allow) { AllowInsecure = allow; }

bool WebRequest::AllowInsecureHttp() { return AllowInsecure; }

bool WebRequest::TrustExtraCaCertificates(const std::string& pemFile, std::string& error) {
    // Certificates add up over calls. A damaged file adds none, because its certificates are
    // collected first and appended only once the whole file has been read.
    return Internal::ExtraCaCertificates::LoadPemFile(pemFile, error);
}

}  // namespace Engine
