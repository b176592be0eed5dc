// The channel catalog built into the shell: every channel id a package may be built for.
// Ids are compared exactly as written, so keep them free of surrounding blanks.
#include "Engine/Resources/TextResource.h"

ENGINE_TEXT_RESOURCE("ChannelCatalog", R"json({
  "channels": [
    { "id": "official" }
  ]
})json");
