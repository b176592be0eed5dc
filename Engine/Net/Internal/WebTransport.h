// The platform half of Engine::WebRequest: WebRequest.cpp keeps the request's settings, checks and
// outcome; the platform's transport (Engine/Platform/<platform>/WebTransport.cpp: libcurl, or the
// browser's fetch) moves the bytes and records the outcome in the state. Main thread only.
#pragma once

#include "Engine/Net/WebRequest.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Engine::Internal {

// The transport's own data of one request in flight; defined by the platform.
struct WebTransfer;

}  // namespace Engine::Internal

namespace Engine {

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
    std::uint64_t expectedLength = 0;
    std::uint64_t received = 0;  // body bytes of the final answer so far, held or written
    bool tooLarge = false;
    int downloadFd = -1;

    Internal::WebTransfer* transfer = nullptr;  // owned by the transport while set

    void Finish(WebRequestResult outcome, std::string text) {
        result = outcome;
        error = std::move(text);
        phase = Phase::Done;
        EndDownload();
    }

    bool OpenDownload();
    // Ends the download file: kept (flushed) after a success, removed after anything else.
    void EndDownload();
    // Takes the next piece of the body: into the download file, or held. False when the file
    // cannot be written (writeErrno tells why).
    bool Receive(const char* data, std::size_t length, int& writeErrno);
    // A new answer begins (after a redirect or an interim answer): forgets the body so far.
    bool RestartBody(int& writeErrno);
    std::string DownloadWriteError(int writeErrno) const;
};

}  // namespace Engine

namespace Engine::Internal {

enum class UrlKind { Http, Https, File, Unsupported };
UrlKind KindOfUrl(std::string_view url);

// The error text of an answer that passed the request's bound.
std::string TooLargeText(std::uint64_t bound);

// Starts moving the request (its URL is http(s) or a local file); false when it cannot start.
// The transport finishes the state on a later PollTransfers, never inside StartTransfer.
bool StartTransfer(WebRequest::State& state);
// Stops a transfer in flight without finishing the state; frees the transport's data.
void StopTransfer(WebRequest::State& state);
// Records the outcome of every transfer that has ended since the last call. Never blocks.
void PollTransfers();
// Ends every transfer in flight as aborted and releases what the transport holds.
void ShutdownTransfers();

}  // namespace Engine::Internal
