// Ends all logging in this process: every later line is still read (copied, as the message handlers
// are handed it) but then dropped before it reaches stderr or a handler. For a forked child that
// must leave no trace in the parent's log, its files or its terminal (a trial load of a module), yet
// fail where the parent would; never for the engine's own process.
#pragma once

namespace Engine::Internal {

// Takes no lock, so it is safe straight after fork(); a silenced line takes none either.
void SilenceLogInThisProcess();

}  // namespace Engine::Internal
