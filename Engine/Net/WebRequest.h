// Engine web requests: HTTP(S) exchanges over the platform's transport (libcurl natively, the
// browser's fetch in the web player) plus local file reads (plain absolute paths
// and file:// URLs), advanced by PollAll(), which the frame loop calls once per frame and tests may
// call by hand. Main thread only: create, send, poll, read and release on the same thread.
// A request is owned by its std::unique_ptr; releasing one that is still in flight aborts it.
// Failures are values (Result(), Error()); only a start the platform refuses throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Engine {

enum class WebRequestResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };

class WebRequest {
public:
    static std::unique_ptr<WebRequest> Get(std::string url);
    static std::unique_ptr<WebRequest> Delete(std::string url);
    // Any method; a body given with SetUploadData is sent as it stands.
    static std::unique_ptr<WebRequest> Create(std::string url, std::string method);

    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
    ~WebRequest();

    void SetUploadData(std::string bytes);
    // Replaces an earlier value of the same name (names compare ignoring case).
    void SetRequestHeader(std::string name, std::string value);
    std::string GetRequestHeader(std::string_view name) const;
    // Whole seconds for the entire exchange; 0 = none. A time-out ends as a connection error, status 0.
    void SetTimeout(int seconds);
    int Timeout() const;
    // Most bytes of the answer's body held in memory; 0 = no bound. An answer announced or
    // arriving larger ends as a data-processing error whose text names the bound; the bytes read
    // so far are dropped, while the status and response headers stay readable.
    void SetMaxResponseBytes(std::uint64_t bytes);
    std::uint64_t MaxResponseBytes() const;
    // The answer ended because it passed MaxResponseBytes().
    bool ResponseTooLarge() const;
    // Writes the answer's body into this file as it arrives instead of holding it (ResponseBytes()
    // stays empty); the file is created or emptied at Send, and MaxResponseBytes() bounds it. Only a
    // success leaves the file, flushed to the disk; any other end, an abort included, removes it.
    // A file that cannot be written ends the request as a data-processing error.
    void SetDownloadFile(std::string path);
    const std::string& DownloadFile() const;

    const std::string& Url() const;
    const std::string& Method() const;

    // Starts the exchange without waiting on the network. Throws InvalidOperationException when the
    // platform refuses to start it (plain http:// while insecure HTTP is forbidden, a second send,
    // a released request).
    void Send();

    bool IsDone() const;
    WebRequestResult Result() const;
    // Error text; "" when none.
    const std::string& Error() const;
    // HTTP status once done; 0 when no response arrived, after a time-out, and for file reads.
    std::int64_t ResponseCode() const;
    const std::string& ResponseText() const;
    const std::string& ResponseBytes() const;
    // Value of a response header (name ignoring case); "" when absent.
    std::string GetResponseHeader(std::string_view name) const;
    // 0..1 from the announced length; 0 while the length is unknown; 1 once done.
    float DownloadProgress() const;
    std::uint64_t DownloadedBytes() const;

    // Stops a request in flight; it ends as a connection error "Request aborted".
    void Abort();
    // Aborts when in flight and frees the transfer; the outcome read so far stays readable.
    void Dispose();

    // Advances every request in flight and records completions. Never blocks on the network.
    static void PollAll();
    // Ends every request in flight as aborted and releases the transfer library with everything it
    // holds (connections, resolver threads). The engine's shutdown and the process exit call it; a
    // later Send starts the library again.
    static void ShutdownAll();

    // Build setting: when false, plain http:// URLs are refused at Send. Default true.
    static void SetAllowInsecureHttp(bool allow);
    static bool AllowInsecureHttp();

    // Also trusts the CA certificates of a PEM file for every HTTPS request configured afterwards,
    // beside the system's trust store (never in place of it; verification always stays on).
    // False with the reason when the file cannot be read, is damaged or holds no certificate;
    // nothing is trusted from it then. Call before the requests that need it. In the web player
    // the browser's own store decides and this always answers false.
    static bool TrustExtraCaCertificates(const std::string& pemFile, std::string& error);

    struct State;

private:
    WebRequest(std::string url, std::string method);
    std::unique_ptr<State> _state;
};

}  // namespace Engine
