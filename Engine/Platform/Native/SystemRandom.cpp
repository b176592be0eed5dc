/*
 * Draws random bytes from the kernel, passing getrandom's result back unchanged.
 */
#include "Engine/Util/Internal/SystemRandom.h"

#include <sys/random.h>

namespace Engine::Internal {

// Flags 0 waits until the kernel's pool is seeded; the result can be a short count, or -1 with
// errno set.
ssize_t ReadSystemRandom(void* buffer, std::size_t size) { return ::getrandom(buffer, size, 0); }

}  // namespace Engine::Internal
