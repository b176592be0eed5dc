/*
 * Turns a refused request start into a false return with readable text, and tells whether a
 * finished request succeeded. True from TrySend means only that the request has started; the
 * outcome is known once it is done, when IsOk can be asked.
 */
#include "Scripts/AOT/Boot/PlatformHttp.h"

#include "Engine/Net/WebRequest.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"

namespace Velmo::AOT {

bool PlatformHttp::TrySend(Engine::WebRequest* request, Engine::WebRequest*& operation, std::string& error) {
    // Reset before the null check, so no old values remain even when this throws.
    operation = nullptr;
    error.clear();
    if (request == nullptr) throw Engine::ArgumentNullException("request");
    try {
        request->Send();
    } catch (const Engine::InvalidOperationException& e) {
        error = FormatSendError(&e, request->Url());
        return false;
    }
    operation = request;
    return true;
}

bool PlatformHttp::IsOk(const Engine::WebRequest* request) {
    return request != nullptr && request->IsDone() && request->Result() == Engine::WebRequestResult::Success;
}

std::string PlatformHttp::FormatSendError(const std::exception* e, std::string_view url) {
    std::string message = e != nullptr ? e->what() : "";
    if (message.empty()) message = "request failed";
    // Here the hint replaces the platform's message instead of being added to it.
    if (Engine::Text::ContainsIgnoreCase(message, "Insecure")) {
        std::string hint =
            "不允许明文 HTTP。请获取最新工程（其播放器设置已改为始终允许通过 HTTP 下载），或重新构建安装包后再试。";
        if (!url.empty()) hint += " url=" + std::string(url);
        return hint;
    }
    if (!url.empty()) message += " | url=" + std::string(url);
    return message;
}

}  // namespace Velmo::AOT
