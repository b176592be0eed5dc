/*
 * Holds the packaged client configuration as one process-wide text, together with its source.
 * EnsureLoaded tries the local file and then the URL, while TryGetJson tries the file alone; both
 * store through AcceptJson, so the loaded flag, text and source change together. A flight mark
 * keeps a second EnsureLoaded from starting its own load.
 */
#include "Scripts/AOT/Boot/ServerConfigCache.h"

#include "Engine/Log/Log.h"
#include "Engine/Routines/Routine.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/Internal/LoadFlight.h"
#include "Scripts/AOT/Boot/Internal/PackagedFile.h"
#include "Scripts/AOT/Boot/Internal/ServerConfigCacheRules.h"

#include <optional>

namespace Velmo::AOT {

namespace {

struct CacheState {
    std::optional<std::string> _json;
    bool _loaded = false;
    Internal::LoadFlight _flight;
    std::optional<std::string> _source;
};

CacheState& State() {
    static CacheState state;
    return state;
}

void AcceptJson(std::string json, std::string source) {
    CacheState& state = State();
    // Must come before the move, which may leave json empty. An empty text is stored with its
    // source but does not count as loaded, so the next call tries again.
    state._loaded = !json.empty();
    state._json = std::move(json);
    state._source = std::move(source);
}

bool TryLoadSyncFromFile() {
    const std::optional<std::string> path =
        Internal::FindLocalPackagedFile(ServerConfigCache::StreamingClientConfigRelative);
    if (!path) return false;
    try {
        AcceptJson(Internal::StripBom(Internal::ReadAllText(*path)), *path);
    } catch (const std::exception& e) {
        Engine::Log::Warning("[ServerConfig] 读文件失败: " + *path + " → " + e.what());
        return false;
    }
    return State()._loaded;
}

}  // namespace

namespace Internal {

bool LooksLikeJsonObject(std::string_view text) {
    text = Engine::Text::TrimView(text);
    // The byte order mark can have blanks on either side, hence the two trims. Example: a blank,
    // the mark, a line break and "{" give true; "[1]" gives false.
    if (Engine::Text::StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    text = Engine::Text::TrimView(text);
    return !text.empty() && text.front() == '{';
}

}  // namespace Internal

Engine::Routine ServerConfigCache::EnsureLoaded() {
    if (State()._loaded) co_return;
    if (State()._flight.loading) {
        // Single flight: the routine already loading decides; this one only waits for it.
        while (State()._flight.loading) co_await Engine::NextFrame();
        co_return;
    }
    // Held by this routine across the co_await and released on every co_return below; without it a
    // second caller would fetch as well.
    Internal::LoadingMark mark(State()._flight);

    if (TryLoadSyncFromFile()) co_return;

    const std::optional<std::string> url = Internal::BuildPackagedDataUrl(StreamingClientConfigRelative);
    if (!url) {
        Engine::Log::Warning("[ServerConfig] 无法拼 PackagedData URL，且本地文件未找到");
        co_return;
    }
    if (!Internal::IsRemoteUrl(*url)) co_return;

    Engine::Log::Info("[ServerConfig] File 不可用，拉取 PackagedData: " + *url);
    Internal::PackagedRead read;
    co_await Internal::ReadPackagedUrl(*url, 10, read);

    // A server can answer a missing file with a web page and status 200; the check for "{" keeps
    // such text out.
    if (read.ok && !Engine::Text::IsBlank(read.body) && Internal::LooksLikeJsonObject(read.body)) {
        AcceptJson(Internal::StripBom(read.body), *url);
        Engine::Log::Info("[ServerConfig] 已从 PackagedData URL 加载");
        co_return;
    }
    const std::string reason = read.ok ? "empty" : read.Failure();
    Engine::Log::Warning("[ServerConfig] PackagedData 拉取失败: " + reason + " url=" + *url);
}

bool ServerConfigCache::TryGetJson(std::string& json) {
    if (!State()._loaded) TryLoadSyncFromFile();
    const CacheState& state = State();
    json = state._json.value_or(std::string());
    return state._loaded && !json.empty();
}

std::string ServerConfigCache::Source() { return State()._source.value_or(std::string()); }

bool ServerConfigCache::IsLoaded() { return State()._loaded; }

void ServerConfigCache::Invalidate() {
    CacheState& state = State();
    state._json.reset();
    state._source.reset();
    state._loaded = false;
    // Ends the wait of routines looping in EnsureLoaded; they then finish without loading anything
    // themselves.
    state._flight.loading = false;
}

}  // namespace Velmo::AOT
