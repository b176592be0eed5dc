// Starting an engine web request, shared by the backend client and the code loader: a start the
// platform refuses (for example cleartext HTTP while the build forbids it) becomes an error text
// instead of an exception. Stateless; main thread only, like the requests themselves.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace Engine {
class WebRequest;
}

namespace Velmo::AOT {

class PlatformHttp {
public:
    // Starts request. True: operation is the running request (borrowed; request still owns it) and
    // error is "". False: operation is nullptr and error the FormatSendError text. Only the
    // platform's refusal (InvalidOperationException) is turned into false; other failures propagate.
    // Throws ArgumentNullException when request is null.
    static bool TrySend(Engine::WebRequest* request, Engine::WebRequest*& operation, std::string& error);
    // request is present and finished with the platform's success result.
    static bool IsOk(const Engine::WebRequest* request);
    // Error text for a refused start; e may be null, url may be empty.
    static std::string FormatSendError(const std::exception* e, std::string_view url = {});
};

}  // namespace Velmo::AOT
