#include "Engine/Util/Internal/SystemRandom.h"

#include <unistd.h>

#include <algorithm>

namespace Engine::Internal {

// getentropy draws on crypto.getRandomValues, at most 256 bytes a call.
ssize_t ReadSystemRandom(void* buffer, std::size_t size) {
    const std::size_t n = std::min<std::size_t>(size, 256);
    return ::getentropy(buffer, n) == 0 ? static_cast<ssize_t>(n) : -1;
}

}  // namespace Engine::Internal
