/*
 * Passes each call straight to velmo_shell_sync_persistent, declared with C linkage.
 */
#include "Engine/Prefs/Internal/PersistentStorage.h"

extern "C" void velmo_shell_sync_persistent();

namespace Engine::Internal {

void PersistentDataWritten() { velmo_shell_sync_persistent(); }

}  // namespace Engine::Internal
