// The distribution channel the package was built for, read once per process from the packaged
// "build_channel.txt" and checked against the built-in channel catalog ("ChannelCatalog" text
// resource). The boot flow runs EnsureLoaded before it resolves any endpoint; the version request
// and the stored versions read Current. Main thread only; nothing here throws to the caller.
#pragma once

#include "Engine/Routines/Routine.h"

#include <string>
#include <string_view>

namespace Velmo::AOT {

class ClientChannel {
public:
    static constexpr std::string_view StreamingFileRelative = "build_channel.txt";

    // Step routine that loads the channel once; a second routine started while one loads waits for
    // it and ends without loading. A channel accepted as "" counts as loaded too.
    static Engine::Routine EnsureLoaded();

    // The accepted channel id; "" until loaded and when the file is missing or names no valid id.
    static const std::string& Current();
    static bool IsLoaded();

    // raw, trimmed, is an id of the channel catalog (exact, case-sensitive); blank never is.
    static bool IsValid(std::string_view raw);
    // The trimmed raw when valid, otherwise "".
    static std::string NormalizeOrEmpty(std::string_view raw);

    // Forgets the channel and the loaded and under-way marks; the catalog's ids stay.
    static void Invalidate();
};

}  // namespace Velmo::AOT
