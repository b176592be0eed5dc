// The packaged client configuration ("client.config.json" in the packaged data folder), loaded once
// and handed as text to the endpoint classes, which each map it onto their own record. On desktop
// builds the file is read directly; where the folder is only reachable as a URL (Android archive)
// it is fetched with LanHttp. Main thread only; nothing here throws to the caller.
#pragma once

#include "Engine/Routines/Routine.h"

#include <string>
#include <string_view>

namespace Velmo::AOT {

class ServerConfigCache {
public:
    static constexpr std::string_view StreamingClientConfigRelative = "client.config.json";

    // Step routine that loads the configuration once; a second routine started while one loads
    // waits for it and ends without loading. After a failed load the next call tries again.
    static Engine::Routine EnsureLoaded();

    // When nothing is loaded yet, first tries the local file synchronously (never the URL).
    // json = the cached text ("" when none); true when loaded and the text is not empty.
    static bool TryGetJson(std::string& json);

    // Path or URL of the accepted text; "" when none.
    static std::string Source();
    static bool IsLoaded();

    // Forgets text, source and the loaded and under-way marks.
    static void Invalidate();
};

}  // namespace Velmo::AOT
