// Where the persistent data folder is kept, one implementation per platform
// (Engine/Platform/<platform>/PersistentStorage.cpp): natively the files are the storage and there
// is nothing to do; the web player copies its in-memory folder to the browser's IndexedDB.
// Main thread only.
#pragma once

namespace Engine::Internal {

// Called after the preference store was saved: makes what was written outlive the page.
void PersistentDataWritten();

}  // namespace Engine::Internal
