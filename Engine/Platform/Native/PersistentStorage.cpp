#include "Engine/Prefs/Internal/PersistentStorage.h"

namespace Engine::Internal {

// The preference store already wrote, flushed and renamed its file.
void PersistentDataWritten() {}

}  // namespace Engine::Internal
