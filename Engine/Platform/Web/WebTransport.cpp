// Web requests in the browser: http(s) through the browser's fetch (emscripten_fetch), local paths
// from the page's virtual file system. The browser calls back between frames; the outcome is
// recorded then and seen by the request on the next PollTransfers, as with the native transport.
#include "Engine/Net/Internal/WebTransport.h"

#include "Engine/Util/Text.h"

#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace Engine::Internal {

struct WebTransfer {
    WebRequest::State* state = nullptr;
    emscripten_fetch_t* fetch = nullptr;
    std::vector<std::string> headerStore;  // the texts headerPointers points into
    std::vector<const char*> headerPointers;
    double startedMs = 0;
    bool ended = false;
    bool succeeded = false;
    bool localFile = false;
};

namespace {

// Transfers whose outcome has arrived (or, for local files, is ready) and waits for a poll.
std::vector<WebTransfer*>& Ended() {
    static auto* ended = new std::vector<WebTransfer*>();
    return *ended;
}

// Every transfer not yet recorded, for the engine's shutdown.
std::vector<WebTransfer*>& Live() {
    static auto* live = new std::vector<WebTransfer*>();
    return *live;
}

// Takes the whole body: held, or written to the request's download file.
void TakeBody(WebRequest::State& state, const char* data, std::size_t length) {
    int writeErrno = 0;
    if (state.Receive(data, length, writeErrno))
        state.Finish(WebRequestResult::Success, "");
    else
        state.Finish(WebRequestResult::DataProcessingError, state.DownloadWriteError(writeErrno));
}

void ReadResponseHeaders(emscripten_fetch_t* fetch, WebRequest::State& state) {
    const std::size_t length = emscripten_fetch_get_response_headers_length(fetch);
    if (length == 0) return;
    std::string raw(length + 1, '\0');
    emscripten_fetch_get_response_headers(fetch, raw.data(), raw.size());
    std::istringstream lines(raw);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        state.responseHeaders.emplace_back(Text::Trim(line.substr(0, colon)), Text::Trim(line.substr(colon + 1)));
    }
}

void OnEnded(emscripten_fetch_t* fetch, bool success) {
    auto* transfer = static_cast<WebTransfer*>(fetch->userData);
    if (transfer == nullptr || transfer->ended) return;  // stopped: the request is gone
    transfer->ended = true;
    transfer->succeeded = success;
    Ended().push_back(transfer);
}

void OnSuccess(emscripten_fetch_t* fetch) { OnEnded(fetch, true); }
void OnError(emscripten_fetch_t* fetch) { OnEnded(fetch, false); }

void OnProgress(emscripten_fetch_t* fetch) {
    auto* transfer = static_cast<WebTransfer*>(fetch->userData);
    if (transfer == nullptr || transfer->ended) return;
    WebRequest::State& state = *transfer->state;
    if (fetch->totalBytes > 0) state.expectedLength = fetch->totalBytes;
    // An answer announced larger than the bound is given up before it is held whole.
    if (state.maxResponseBytes > 0 && state.expectedLength > state.maxResponseBytes) {
        state.tooLarge = true;
        transfer->ended = true;
        transfer->succeeded = false;
        Ended().push_back(transfer);
    }
}

void Record(WebTransfer& transfer) {
    WebRequest::State& state = *transfer.state;
    const std::uint64_t bound = state.maxResponseBytes;
    if (transfer.localFile) return;  // recorded when read

    emscripten_fetch_t* fetch = transfer.fetch;
    const int status = fetch->status;
    ReadResponseHeaders(fetch, state);
    state.responseCode = status;
    const bool tooLarge = state.tooLarge || (bound > 0 && fetch->numBytes > bound);
    if (tooLarge) {
        state.tooLarge = true;
        state.Finish(WebRequestResult::DataProcessingError, TooLargeText(bound));
    } else {
        if (status >= 400) {
            state.body.assign(fetch->data != nullptr ? fetch->data : "", fetch->data != nullptr ? fetch->numBytes : 0);
            std::string text = "HTTP/1.1 " + std::to_string(status);
            if (fetch->statusText[0] != '\0') text += std::string(" ") + fetch->statusText;
            state.Finish(WebRequestResult::ProtocolError, std::move(text));
        } else if (status == 0 || (!transfer.succeeded && status < 400)) {
            // The browser tells no reason for a failed exchange (refused, unreachable, blocked by
            // its cross-origin rules); a time-out is told by the clock.
            const double elapsed = emscripten_get_now() - transfer.startedMs;
            const bool timedOut = state.timeoutSeconds > 0 && elapsed >= state.timeoutSeconds * 1000.0 - 50;
            state.responseCode = 0;
            state.body.clear();
            state.Finish(WebRequestResult::ConnectionError,
                         timedOut ? "Request timeout" : "Cannot connect to destination host");
        } else {
            TakeBody(state, fetch->data, fetch->data != nullptr ? static_cast<std::size_t>(fetch->numBytes) : 0);
        }
    }
    emscripten_fetch_close(fetch);
    transfer.fetch = nullptr;
}

void ReadLocalFile(WebTransfer& transfer) {
    WebRequest::State& state = *transfer.state;
    std::string path = state.url;
    if (Text::StartsWithIgnoreCase(path, "file://")) path = path.substr(7);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        state.Finish(WebRequestResult::ConnectionError, "Couldn't read a file:// file");
        return;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (state.maxResponseBytes > 0 && bytes.size() > state.maxResponseBytes) {
        state.tooLarge = true;
        state.Finish(WebRequestResult::DataProcessingError, TooLargeText(state.maxResponseBytes));
        return;
    }
    TakeBody(state, bytes.data(), bytes.size());
}

}  // namespace

bool StartTransfer(WebRequest::State& state) {
    auto* transfer = new WebTransfer();
    transfer->state = &state;
    transfer->startedMs = emscripten_get_now();
    state.transfer = transfer;
    Live().push_back(transfer);

    if (KindOfUrl(state.url) == UrlKind::File) {
        transfer->localFile = true;
        transfer->ended = true;
        Ended().push_back(transfer);
        return true;
    }

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::snprintf(attr.requestMethod, sizeof attr.requestMethod, "%s", state.method.c_str());
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.userData = transfer;
    attr.onsuccess = OnSuccess;
    attr.onerror = OnError;
    attr.onprogress = OnProgress;
    attr.timeoutMSecs = static_cast<unsigned long>(state.timeoutSeconds) * 1000ul;
    for (const auto& [name, value] : state.requestHeaders) {
        transfer->headerStore.push_back(name);
        transfer->headerStore.push_back(value);
    }
    for (const std::string& text : transfer->headerStore) transfer->headerPointers.push_back(text.c_str());
    transfer->headerPointers.push_back(nullptr);
    attr.requestHeaders = transfer->headerPointers.data();
    // GET and DELETE carry no body, as in the native transport unless one was set.
    if (state.hasUpload && state.method != "GET" && state.method != "HEAD") {
        attr.requestData = state.uploadData.data();
        attr.requestDataSize = state.uploadData.size();
    }
    transfer->fetch = emscripten_fetch(&attr, state.url.c_str());
    if (transfer->fetch == nullptr) {
        state.transfer = nullptr;
        std::erase(Live(), transfer);
        delete transfer;
        return false;
    }
    return true;
}

void StopTransfer(WebRequest::State& state) {
    WebTransfer* transfer = state.transfer;
    if (transfer == nullptr) return;
    std::erase(Ended(), transfer);
    std::erase(Live(), transfer);
    if (transfer->fetch != nullptr) {
        transfer->fetch->userData = nullptr;  // closing a fetch in flight calls its error handler at once
        emscripten_fetch_close(transfer->fetch);
    }
    state.transfer = nullptr;
    delete transfer;
}

void PollTransfers() {
    std::vector<WebTransfer*>& ended = Ended();
    if (ended.empty()) return;
    std::vector<WebTransfer*> due;
    due.swap(ended);
    for (WebTransfer* transfer : due) {
        if (transfer->localFile) {
            ReadLocalFile(*transfer);
        } else {
            if (transfer->fetch != nullptr) transfer->fetch->userData = nullptr;
            Record(*transfer);
        }
        transfer->state->transfer = nullptr;
        std::erase(Live(), transfer);
        delete transfer;
    }
}

void ShutdownTransfers() {
    std::vector<WebTransfer*> live = Live();
    for (WebTransfer* transfer : live) {
        WebRequest::State* state = transfer->state;
        StopTransfer(*state);
        state->Finish(WebRequestResult::ConnectionError, "Request aborted");
    }
}

}  // namespace Engine::Internal
