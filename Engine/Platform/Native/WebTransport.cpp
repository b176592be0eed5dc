// Web requests over libcurl's multi interface, polled once per frame: http(s) and local files.
#include "Engine/Net/Internal/WebTransport.h"

#include "Engine/Net/Internal/ExtraCaCertificates.h"
#include "Engine/Util/Text.h"

#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace Engine::Internal {

struct WebTransfer {
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string statusLine;
    bool reserved = false;
    bool writeFailed = false;
    int writeErrno = 0;
    WebRequest::State* state = nullptr;

    ~WebTransfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (headerList != nullptr) curl_slist_free_all(headerList);
    }
};

namespace {

// A hostile Content-Length must not make us allocate gigabytes up front; past this the buffer
// grows as the bytes actually arrive.
constexpr std::uint64_t MaxReserveBytes = 512ull * 1024 * 1024;
// Larger receive buffer than curl's 16 KiB default: big downloads need far fewer callbacks.
constexpr long ReceiveBufferBytes = 512 * 1024;
constexpr long MaxRedirects = 32;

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

bool IsBodyMethod(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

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

    bool Add(WebTransfer* transfer) {
        if (curl_multi_add_handle(Multi(), transfer->easy) != CURLM_OK) return false;
        _active.emplace(transfer->easy, transfer);
        return true;
    }

    void Remove(WebTransfer* transfer) {
        if (_multi != nullptr && _active.erase(transfer->easy) > 0) curl_multi_remove_handle(_multi, transfer->easy);
    }

    void Poll();
    void Shutdown();

private:
    static void Complete(WebTransfer* transfer, CURLcode code);

    bool _globalReady = false;
    CURLM* _multi = nullptr;
    std::unordered_map<CURL*, WebTransfer*> _active;
};

void Transfers::Poll() {
    if (_active.empty()) return;
    int running = 0;
    curl_multi_perform(_multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = _active.find(message->easy_handle);
        if (it == _active.end()) continue;
        WebTransfer* transfer = it->second;
        CURLcode code = message->data.result;
        _active.erase(it);
        curl_multi_remove_handle(_multi, transfer->easy);
        Complete(transfer, code);
    }
}

void Transfers::Shutdown() {
    // Each handle leaves the multi handle before it is freed, which lets curl join the resolver
    // thread it may still have running for it.
    auto active = std::move(_active);
    _active.clear();
    for (auto& [easy, transfer] : active) {
        curl_multi_remove_handle(_multi, easy);
        WebRequest::State* state = transfer->state;
        state->transfer = nullptr;
        delete transfer;
        state->Finish(WebRequestResult::ConnectionError, "Request aborted");
    }
    if (_multi != nullptr) {
        curl_multi_cleanup(_multi);
        _multi = nullptr;
    }
    if (_globalReady) {
        curl_global_cleanup();
        _globalReady = false;
    }
}

void Transfers::Complete(WebTransfer* transfer, CURLcode code) {
    WebRequest::State* state = transfer->state;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    state->responseCode = status;
    std::string detail =
        transfer->errorBuffer[0] != '\0' ? std::string(transfer->errorBuffer) : curl_easy_strerror(code);

    if (code == CURLE_OK) {
        if (status >= 400) {
            std::string text =
                transfer->statusLine.empty() ? "HTTP/1.1 " + std::to_string(status) : transfer->statusLine;
            state->Finish(WebRequestResult::ProtocolError, std::move(text));
        } else {
            state->Finish(WebRequestResult::Success, "");
        }
    } else if (code == CURLE_WRITE_ERROR && state->tooLarge) {
        state->Finish(WebRequestResult::DataProcessingError, TooLargeText(state->maxResponseBytes));
    } else if (code == CURLE_WRITE_ERROR && transfer->writeFailed) {
        state->Finish(WebRequestResult::DataProcessingError, state->downloadFd >= 0
                                                                 ? state->DownloadWriteError(transfer->writeErrno)
                                                                 : std::string("Failed to receive data: out of memory"));
    } else if (code == CURLE_BAD_CONTENT_ENCODING) {
        state->Finish(WebRequestResult::DataProcessingError, std::move(detail));
    } else {
        // A time-out reports no status even when the headers had arrived.
        if (code == CURLE_OPERATION_TIMEDOUT) state->responseCode = 0;
        state->Finish(WebRequestResult::ConnectionError, std::move(detail));
    }
    state->transfer = nullptr;
    delete transfer;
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
    auto* transfer = static_cast<WebTransfer*>(user);
    WebRequest::State* state = transfer->state;
    size_t length = size * count;
    const std::uint64_t bound = state->maxResponseBytes;
    try {
        if (!transfer->reserved) {
            transfer->reserved = true;
            curl_off_t announced = -1;
            curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0) {
                state->expectedLength = static_cast<std::uint64_t>(announced);
                if (bound > 0 && state->expectedLength > bound) return TooLarge(*state);
                state->body.reserve(static_cast<size_t>(std::min(state->expectedLength, MaxReserveBytes)));
                AdviseHugePages(state->body);
            }
        }
        if (bound > 0 && length > bound - state->received) return TooLarge(*state);
        if (!state->Receive(data, length, transfer->writeErrno)) {
            transfer->writeFailed = true;
            return 0;
        }
    } catch (const std::bad_alloc&) {
        transfer->writeFailed = true;
        return 0;
    }
    return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<WebTransfer*>(user);
    WebRequest::State* state = transfer->state;
    size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (Text::StartsWith(line, "HTTP/")) {
        // A new status line: an interim (100) or redirect response came before; keep the final one.
        transfer->statusLine = std::string(line);
        state->responseHeaders.clear();
        transfer->reserved = false;
        state->expectedLength = 0;
        if (!state->RestartBody(transfer->writeErrno)) {
            transfer->writeFailed = true;
            return 0;
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    state->responseHeaders.emplace_back(Text::Trim(line.substr(0, colon)), Text::Trim(line.substr(colon + 1)));
    return length;
}

bool ConfigureTransfer(WebRequest::State& s, WebTransfer& t) {
    CURL* easy = t.easy;
    UrlKind kind = KindOfUrl(s.url);
    std::string transferUrl = (kind == UrlKind::File && s.url.front() == '/') ? FileUrlFromPath(s.url) : s.url;

    bool ok = curl_easy_setopt(easy, CURLOPT_URL, transferUrl.c_str()) == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A server may redirect to another web address, never to a local file; and never down to
    // plain HTTP while the build forbids it.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, WebRequest::AllowInsecureHttp() ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(s.timeoutSeconds));
    ExtraCaCertificates::ApplyTo(easy);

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
        t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // The body goes as given: no form content type of curl's own, no 100-continue round trip.
    if (!hasContentType) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    if (!hasExpect) t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
    return ok && t.headerList != nullptr;
}

}  // namespace

bool StartTransfer(WebRequest::State& state) {
    auto* transfer = new WebTransfer();
    transfer->state = &state;
    transfer->easy = Transfers::Instance().Multi() != nullptr ? curl_easy_init() : nullptr;
    if (transfer->easy == nullptr || !ConfigureTransfer(state, *transfer) || !Transfers::Instance().Add(transfer)) {
        delete transfer;
        return false;
    }
    state.transfer = transfer;
    return true;
}

void StopTransfer(WebRequest::State& state) {
    if (state.transfer == nullptr) return;
    Transfers::Instance().Remove(state.transfer);
    delete state.transfer;
    state.transfer = nullptr;
}

void PollTransfers() { Transfers::Instance().Poll(); }

void ShutdownTransfers() { Transfers::Instance().Shutdown(); }

}  // namespace Engine::Internal
