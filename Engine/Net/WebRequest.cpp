#include "Engine/Net/WebRequest.h"

#include "Engine/Net/Internal/ExtraCaCertificates.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Engine {

namespace {

// A hostile Content-Length must not make us allocate gigabytes up front; past this the buffer
// grows as the bytes actually arrive.
constexpr std::uint64_t MaxReserveBytes = 512ull * 1024 * 1024;
// Larger receive buffer than curl's 16 KiB default: big downloads need far fewer callbacks.
constexpr long ReceiveBufferBytes = 512 * 1024;
constexpr long MaxRedirects = 32;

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
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Local paths become file URLs; the path is percent-encoded so spaces, '%', '#', '?' and
// non-ASCII names reach the file system unchanged.
std::string FileUrlFromPath(std::string_view path) {
    static const char* Hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                     std::strchr("-._~/", c) != nullptr;
        if (plain && c != '\0') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += Hex[c >> 4];
            url += Hex[c & 0x0F];
        }
    }
    return url;
}

enum class UrlKind { Http, Https, File, Unsupported };

UrlKind KindOf(std::string_view url) {
    if (Text::StartsWithIgnoreCase(url, "http://")) return UrlKind::Http;
    if (Text::StartsWithIgnoreCase(url, "https://")) return UrlKind::Https;
    if (Text::StartsWithIgnoreCase(url, "file://")) return UrlKind::File;
    if (!url.empty() && url.front() == '/') return UrlKind::File;
    return UrlKind::Unsupported;
}

bool IsBodyMethod(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

}  // namespace

struct WebRequest::State {
    enum class Phase { Created, InFlight, Done };

    std::string url;
    std::string method;
    std::string uploadData;
    bool hasUpload = false;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    int timeoutSeconds = 0;
    std::uint64_t maxResponseBytes = 0;
    std::string downloadPath;

    Phase phase = Phase::Created;
    bool disposed = false;
    WebRequestResult result = WebRequestResult::InProgress;
    std::string error;
    std::int64_t responseCode = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    std::string statusLine;
    std::uint64_t expectedLength = 0;
    std::uint64_t received = 0;  // body bytes of the final answer so far, held or written
    bool reserved = false;
    bool writeFailed = false;
    int writeErrno = 0;
    bool tooLarge = false;
    int downloadFd = -1;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void Finish(WebRequestResult outcome, std::string text) {
        result = outcome;
        error = std::move(text);
        phase = Phase::Done;
        EndDownload();
    }

    bool OpenDownload();
    void EndDownload();
    void ReleaseTransfer();
};

namespace {

// Every request in flight, keyed by its easy handle; main thread only.
class Transfers {
public:
    // Never destroyed: a request released during static destruction must still find it.
    static Transfers& Instance() {
        static auto* instance = new Transfers();
        return *instance;
    }

    // Starts the transfer library on first use, and again after Shutdown; before any easy handle
    // is made, so curl never initialises itself behind our back and outlives our clean-up.
    CURLM* Multi() {
        if (!_globalReady) {
            curl_global_init(CURL_GLOBAL_DEFAULT);
            _globalReady = true;
            // A process that ends without the engine's shutdown (a test, an early exit) still ends
            // its transfers, so no resolver thread of curl's is left running into the exit.
            static const bool atExit = std::atexit([] { WebRequest::ShutdownAll(); }) == 0;
            (void)atExit;
        }
        if (_multi == nullptr) _multi = curl_multi_init();
        return _multi;
    }

    bool Add(WebRequest::State* state) {
        if (curl_multi_add_handle(Multi(), state->easy) != CURLM_OK) return false;
        _active.emplace(state->easy, state);
        return true;
    }

    void Remove(WebRequest::State* state) {
        if (_multi != nullptr && _active.erase(state->easy) > 0) curl_multi_remove_handle(_multi, state->easy);
    }

    // Requests whose outcome is known before any transfer (unsupported URL, setup failure) finish
    // on the next poll, like every other request, so callers always see IsDone() false after send.
    void AddPending(WebRequest::State* state) { _pending.push_back(state); }
    void RemovePending(WebRequest::State* state) { std::erase(_pending, state); }

    void Poll();
    void Shutdown();

private:
    static void Complete(WebRequest::State* state, CURLcode code);

    bool _globalReady = false;
    CURLM* _multi = nullptr;
    std::unordered_map<CURL*, WebRequest::State*> _active;
    std::vector<WebRequest::State*> _pending;
};

void Transfers::Poll() {
    if (!_pending.empty()) {
        auto pending = std::move(_pending);
        _pending.clear();
        for (auto* state : pending) state->phase = WebRequest::State::Phase::Done;
    }
    if (_active.empty()) return;
    int running = 0;
    curl_multi_perform(_multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = _active.find(message->easy_handle);
        if (it == _active.end()) continue;
        WebRequest::State* state = it->second;
        CURLcode code = message->data.result;
        _active.erase(it);
        curl_multi_remove_handle(_multi, state->easy);
        Complete(state, code);
    }
}

void Transfers::Shutdown() {
    // Each handle leaves the multi handle before it is freed, which lets curl join the resolver
    // thread it may still have running for it.
    auto active = std::move(_active);
    _active.clear();
    for (auto& [easy, state] : active) {
        curl_multi_remove_handle(_multi, easy);
        state->ReleaseTransfer();
        state->Finish(WebRequestResult::ConnectionError, "Request aborted");
    }
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto* state : pending) state->phase = WebRequest::State::Phase::Done;
    if (_multi != nullptr) {
        curl_multi_cleanup(_multi);
        _multi = nullptr;
    }
    if (_globalReady) {
        curl_global_cleanup();
        _globalReady = false;
    }
}

void Transfers::Complete(WebRequest::State* state, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    state->responseCode = status;
    std::string detail = state->errorBuffer[0] != '\0' ? std::string(state->errorBuffer) : curl_easy_strerror(code);

    if (code == CURLE_OK) {
        if (status >= 400) {
            std::string text = state->statusLine.empty() ? "HTTP/1.1 " + std::to_string(status) : state->statusLine;
            state->Finish(WebRequestResult::ProtocolError, std::move(text));
        } else {
            state->Finish(WebRequestResult::Success, "");
        }
    } else if (code == CURLE_WRITE_ERROR && state->tooLarge) {
        state->Finish(WebRequestResult::DataProcessingError,
                      "Response body larger than the limit of " + std::to_string(state->maxResponseBytes) + " bytes");
    } else if (code == CURLE_WRITE_ERROR && state->writeFailed) {
        state->Finish(WebRequestResult::DataProcessingError,
                      state->downloadFd >= 0 ? "Could not write the download file " + state->downloadPath + ": " +
                                                   std::strerror(state->writeErrno)
                                             : std::string("Failed to receive data: out of memory"));
    } else if (code == CURLE_BAD_CONTENT_ENCODING) {
        state->Finish(WebRequestResult::DataProcessingError, std::move(detail));
    } else {
        // A time-out reports no status even when the headers had arrived.
        if (code == CURLE_OPERATION_TIMEDOUT) state->responseCode = 0;
        state->Finish(WebRequestResult::ConnectionError, std::move(detail));
    }
    state->ReleaseTransfer();
}

// A big body is touched page by page as it arrives; on 4 KiB pages the faults cost more than
// the copy itself. Asking for huge pages over the reserved storage cuts them by 512.
void AdviseHugePages(std::string& buffer) {
    constexpr std::uintptr_t HugePage = 2 * 1024 * 1024;
    if (buffer.capacity() < 2 * HugePage) return;
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    std::uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    std::uintptr_t last = (begin + buffer.capacity()) & ~(HugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Ends the transfer (a short count is a write error to curl) and frees what had arrived.
size_t TooLarge(WebRequest::State& state) {
    state.tooLarge = true;
    std::string().swap(state.body);
    return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<WebRequest::State*>(user);
    size_t length = size * count;
    const std::uint64_t bound = state->maxResponseBytes;
    try {
        if (!state->reserved) {
            state->reserved = true;
            curl_off_t announced = -1;
            curl_easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0) {
                state->expectedLength = static_cast<std::uint64_t>(announced);
                if (bound > 0 && state->expectedLength > bound) return TooLarge(*state);
                state->body.reserve(static_cast<size_t>(std::min(state->expectedLength, MaxReserveBytes)));
                AdviseHugePages(state->body);
            }
        }
        if (bound > 0 && length > bound - state->received) return TooLarge(*state);
        if (state->downloadFd >= 0) {
            for (size_t done = 0; done < length;) {
                const ssize_t n = ::write(state->downloadFd, data + done, length - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    state->writeFailed = true;
                    state->writeErrno = n < 0 ? errno : ENOSPC;
                    return 0;
                }
                done += static_cast<size_t>(n);
            }
        } else {
            state->body.append(data, length);
        }
        state->received += length;
    } catch (const std::bad_alloc&) {
        state->writeFailed = true;
        return 0;
    }
    return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<WebRequest::State*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (Text::StartsWith(line, "HTTP/")) {
        // A new status line: an interim (100) or redirect response came before; keep the final one.
        state->statusLine = std::string(line);
        state->responseHeaders.clear();
        state->reserved = false;
        state->expectedLength = 0;
        state->received = 0;
        state->body.clear();
        if (state->downloadFd >= 0 && (::ftruncate(state->downloadFd, 0) != 0 ||
                                       ::lseek(state->downloadFd, 0, SEEK_SET) != 0)) {
            state->writeFailed = true;
            state->writeErrno = errno;
            return 0;
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    state->responseHeaders.emplace_back(Text::Trim(line.substr(0, colon)), Text::Trim(line.substr(colon + 1)));
    return length;
}

}  // namespace

bool WebRequest::State::OpenDownload() {
    downloadFd = ::open(downloadPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return downloadFd >= 0;
}

// A finished success is flushed to the disk before it counts; anything else is removed, so a
// failed, cut or aborted download leaves no file that could pass for a whole one.
void WebRequest::State::EndDownload() {
    if (downloadFd < 0) return;
    const int fd = std::exchange(downloadFd, -1);
    if (result == WebRequestResult::Success) {
        const bool flushed = ::fsync(fd) == 0;
        const int reason = errno;
        if (::close(fd) == 0 && flushed) return;
        result = WebRequestResult::DataProcessingError;
        error = "Could not write the download file " + downloadPath + ": " + std::strerror(flushed ? errno : reason);
    } else {
        ::close(fd);
    }
    ::unlink(downloadPath.c_str());
}

void WebRequest::State::ReleaseTransfer() {
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
        easy = nullptr;
    }
    if (headerList != nullptr) {
        curl_slist_free_all(headerList);
        headerList = nullptr;
    }
}

WebRequest::WebRequest(std::string url, std::string method) : _state(std::make_unique<State>()) {
    _state->url = std::move(url);
    _state->method = std::move(method);
}

WebRequest::~WebRequest() { Dispose(); }

std::unique_ptr<WebRequest> WebRequest::Get(std::string url) { return Create(std::move(url), "GET"); }

std::unique_ptr<WebRequest> WebRequest::Delete(std::string url) { return Create(std::move(url), "DELETE"); }

std::unique_ptr<WebRequest> WebRequest::Create(std::string url, std::string method) {
    if (!IsValidHeaderName(method)) throw ArgumentException("Invalid HTTP method.", "method");
    return std::unique_ptr<WebRequest>(new WebRequest(std::move(url), std::move(method)));
}

namespace {

void RequireUnsent(const WebRequest::State& state) {
    if (state.disposed) throw ObjectDisposedException("WebRequest");
    if (state.phase != WebRequest::State::Phase::Created) {
        throw InvalidOperationException("The request has already been sent; it cannot be modified.");
    }
}

}  // namespace

void WebRequest::SetUploadData(std::string bytes) {
    RequireUnsent(*_state);
    _state->uploadData = std::move(bytes);
    _state->hasUpload = true;
}

void WebRequest::SetRequestHeader(std::string name, std::string value) {
    RequireUnsent(*_state);
    if (!IsValidHeaderName(name)) throw ArgumentException("Invalid header name: " + name, "name");
    if (!IsValidHeaderValue(value)) throw ArgumentException("Invalid header value for " + name, "value");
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

bool ConfigureTransfer(WebRequest::State& s) {
    CURL* easy = s.easy;
    UrlKind kind = KindOf(s.url);
    std::string transferUrl = (kind == UrlKind::File && s.url.front() == '/') ? FileUrlFromPath(s.url) : s.url;

    bool ok = curl_easy_setopt(easy, CURLOPT_URL, transferUrl.c_str()) == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &s);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A server may redirect to another web address, never to a local file; and never down to
    // plain HTTP while the build forbids it.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, AllowInsecure ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(s.timeoutSeconds));
    Internal::ExtraCaCertificates::ApplyTo(easy);

    const std::string& method = s.method;
    if (method == "GET" && !s.hasUpload) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (s.hasUpload || IsBodyMethod(method)) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.uploadData.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, s.uploadData.data());
        }
        // POST without a custom verb lets curl turn it into GET on a 301/302/303 as browsers do.
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool hasContentType = false;
    bool hasExpect = false;
    for (const auto& [name, value] : s.requestHeaders) {
        hasContentType = hasContentType || Text::EqualsIgnoreCase(name, "Content-Type");
        hasExpect = hasExpect || Text::EqualsIgnoreCase(name, "Expect");
        // "Name;" is curl's form for a header with an empty value ("Name:" would remove it).
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        s.headerList = curl_slist_append(s.headerList, line.c_str());
    }
    // The body goes as given: no form content type of curl's own, no 100-continue round trip.
    if (!hasContentType) s.headerList = curl_slist_append(s.headerList, "Content-Type:");
    if (!hasExpect) s.headerList = curl_slist_append(s.headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headerList);
    return ok && s.headerList != nullptr;
}

}  // namespace

void WebRequest::Send() {
    State& s = *_state;
    if (s.disposed) throw ObjectDisposedException("WebRequest");
    if (s.phase != State::Phase::Created) throw InvalidOperationException("The request has already been sent.");
    if (Text::IsBlank(s.url)) throw InvalidOperationException("Cannot begin request: the URL is empty.");
    UrlKind kind = KindOf(s.url);
    if (kind == UrlKind::Http && !AllowInsecure) {
        throw InvalidOperationException("Insecure connection not allowed: " + s.url);
    }

    s.phase = State::Phase::InFlight;
    if (kind == UrlKind::Unsupported) {
        s.result = WebRequestResult::ConnectionError;
        s.error = "Unsupported URL: " + s.url;
        Transfers::Instance().AddPending(&s);
        return;
    }
    if (!s.downloadPath.empty() && !s.OpenDownload()) {
        s.result = WebRequestResult::DataProcessingError;
        s.error = "Could not write the download file " + s.downloadPath + ": " + std::strerror(errno);
        Transfers::Instance().AddPending(&s);
        return;
    }
    s.easy = Transfers::Instance().Multi() != nullptr ? curl_easy_init() : nullptr;
    if (s.easy == nullptr || !ConfigureTransfer(s) || !Transfers::Instance().Add(&s)) {
        s.ReleaseTransfer();
        s.result = WebRequestResult::ConnectionError;
        s.error = "Cannot start the request: " + s.url;
        s.EndDownload();
        Transfers::Instance().AddPending(&s);
    }
}

bool WebRequest::IsDone() const { return _state->phase == State::Phase::Done; }

WebRequestResult WebRequest::Result() const {
    return _state->phase == State::Phase::Done ? _state->result : WebRequestResult::InProgress;
}

const std::string& WebRequest::Error() const {
    static const std::string None;
    return _state->phase == State::Phase::Done ? _state->error : None;
}

std::int64_t WebRequest::ResponseCode() const { return _state->responseCode; }

const std::string& WebRequest::ResponseText() const { return _state->body; }

const std::string& WebRequest::ResponseBytes() const { return _state->body; }

std::string WebRequest::GetResponseHeader(std::string_view name) const {
    // The last of repeated headers wins.
    for (auto it = _state->responseHeaders.rbegin(); it != _state->responseHeaders.rend(); ++it) {
        if (Text::EqualsIgnoreCase(it->first, name)) return it->second;
    }
    return {};
}

float WebRequest::DownloadProgress() const {
    if (_state->phase == State::Phase::Done) return 1.0f;
    if (_state->expectedLength == 0) return 0.0f;
    double ratio = static_cast<double>(_state->received) / static_cast<double>(_state->expectedLength);
    return static_cast<float>(std::min(ratio, 1.0));
}

std::uint64_t WebRequest::DownloadedBytes() const { return _state->received; }

void WebRequest::Abort() {
    State& s = *_state;
    if (s.phase != State::Phase::InFlight) return;
    Transfers::Instance().Remove(&s);
    Transfers::Instance().RemovePending(&s);
    s.ReleaseTransfer();
    s.Finish(WebRequestResult::ConnectionError, "Request aborted");
}

void WebRequest::Dispose() {
    if (!_state || _state->disposed) return;
    Abort();
    _state->ReleaseTransfer();
    _state->disposed = true;
}

void WebRequest::PollAll() { Transfers::Instance().Poll(); }

void WebRequest::ShutdownAll() { Transfers::Instance().Shutdown(); }

void WebRequest::SetAllowInsecureHttp(bool allow) { AllowInsecure = allow; }

bool WebRequest::AllowInsecureHttp() { return AllowInsecure; }

bool WebRequest::TrustExtraCaCertificates(const std::string& pemFile, std::string& error) {
    return Internal::ExtraCaCertificates::LoadPemFile(pemFile, error);
}

}  // namespace Engine
