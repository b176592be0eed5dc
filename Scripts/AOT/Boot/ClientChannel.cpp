#include "Scripts/AOT/Boot/ClientChannel.h"

#include "Engine/Log/Log.h"
#include "Engine/Resources/TextResource.h"
#include "Engine/Routines/Routine.h"
#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/Internal/ClientChannelRules.h"
#include "Scripts/AOT/Boot/Internal/LoadFlight.h"
#include "Scripts/AOT/Boot/Internal/PackagedFile.h"

#include <optional>
#include <set>

namespace Velmo::AOT {

namespace {

constexpr std::string_view CatalogResourceName = "ChannelCatalog";
constexpr std::string_view Bom = "\xEF\xBB\xBF";

// An absent _presets means the catalog was not read yet, while an empty set means it gave no ids.
// Likewise _loaded with an empty _channel records a finished load that found no valid channel.
struct ChannelState {
    std::optional<std::set<std::string, std::less<>>> _presets;
    std::string _channel;
    bool _loaded = false;
    Internal::LoadFlight _flight;
};

ChannelState& State() {
    static ChannelState state;
    return state;
}

void Accept(std::string channel, const std::string& source) {
    ChannelState& state = State();
    state._channel = std::move(channel);
    state._loaded = true;
    if (state._channel.empty())
        Engine::Log::Info("[ClientChannel] empty source=" + source);
    else
        Engine::Log::Info("[ClientChannel] channel=" + state._channel + " source=" + source);
}

// True ends the search even if the line names no known channel, which is stored as "". Only a
// missing file or an exception lets EnsureLoaded go on to the URL.
bool TryLoadSyncFromFile() {
    const std::optional<std::string> path = Internal::FindLocalPackagedFile(ClientChannel::StreamingFileRelative);
    if (!path) return false;
    std::string channel;
    try {
        channel = ClientChannel::NormalizeOrEmpty(Internal::FirstLine(Internal::ReadAllText(*path)));
    } catch (const std::exception& e) {
        Engine::Log::Warning("[ClientChannel] 读文件失败: " + *path + " → " + e.what());
        return false;
    }
    Accept(std::move(channel), *path);
    return true;
}

const std::set<std::string, std::less<>>& Presets() {
    ChannelState& state = State();
    if (state._presets) return *state._presets;
    state._presets.emplace();
    // Built once per process: an empty catalog is not retried.
    if (const std::optional<std::string> catalog = Engine::TextResource::Load(CatalogResourceName)) {
        try {
            for (std::string& id : Internal::ParseChannelCatalogIds(*catalog)) state._presets->insert(std::move(id));
        } catch (const std::exception&) {
            // Drops ids inserted before the exception, so a partly read catalog never counts.
            state._presets->clear();
        }
    }
    if (state._presets->empty()) Engine::Log::Error("[ClientChannel] Resources/ChannelCatalog.json missing or empty");
    return *state._presets;
}

}  // namespace

namespace Internal {

// "\xEF\xBB\xBF alpha \r\nbeta" is cut at '\r', loses the mark and gives "alpha". The first trim
// exposes a mark behind white space, the second removes white space that followed it. Text
// starting with a line break gives "".
std::string FirstLine(std::string_view text) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string_view::npos) text = text.substr(0, end);
    text = Engine::Text::TrimView(text);
    while (Engine::Text::StartsWith(text, Bom)) text.remove_prefix(Bom.size());
    return Engine::Text::Trim(text);
}

// Entries of the wrong shape are skipped: [{"id":"a"}, {"id":" "}, {"id":7}, 5] under "channels"
// gives just "a". Ids are kept untrimmed.
std::vector<std::string> ParseChannelCatalogIds(std::string_view json) {
    const nlohmann::json root = Engine::Json::Parse(json);
    std::vector<std::string> ids;
    if (!root.is_object()) return ids;
    const auto channels = root.find("channels");
    if (channels == root.end() || !channels->is_array()) return ids;
    for (const nlohmann::json& entry : *channels) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) continue;
        const std::string& value = id->get_ref<const std::string&>();
        if (!Engine::Text::IsBlank(value)) ids.push_back(value);
    }
    return ids;
}

}  // namespace Internal

Engine::Routine ClientChannel::EnsureLoaded() {
    if (State()._loaded) co_return;
    if (State()._flight.loading) {
        while (State()._flight.loading) co_await Engine::NextFrame();
        co_return;
    }
    Internal::LoadingMark mark(State()._flight);

    if (TryLoadSyncFromFile()) co_return;

    const std::optional<std::string> url = Internal::BuildPackagedDataUrl(StreamingFileRelative);
    if (!url || !Internal::IsRemoteUrl(*url)) {
        Accept("", "missing");
        co_return;
    }
    Internal::PackagedRead read;
    co_await Internal::ReadPackagedUrl(*url, 8, read);
    if (read.ok && !Engine::Text::IsBlank(read.body))
        Accept(NormalizeOrEmpty(Internal::FirstLine(read.body)), *url);
    else
        Accept("", *url);
}

const std::string& ClientChannel::Current() { return State()._channel; }

bool ClientChannel::IsLoaded() { return State()._loaded; }

// Surrounding white space is ignored, but case must match the catalog. Blank input returns before
// the catalog is touched.
bool ClientChannel::IsValid(std::string_view raw) {
    if (Engine::Text::IsBlank(raw)) return false;
    const auto& presets = Presets();
    return presets.find(Engine::Text::TrimView(raw)) != presets.end();
}

std::string ClientChannel::NormalizeOrEmpty(std::string_view raw) {
    return IsValid(raw) ? Engine::Text::Trim(raw) : std::string();
}

// The catalog ids are kept, so the next load checks against the same set.
void ClientChannel::Invalidate() {
    ChannelState& state = State();
    state._channel.clear();
    state._loaded = false;
    state._flight.loading = false;
}

}  // namespace Velmo::AOT
