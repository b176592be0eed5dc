// The operating system's cryptographic random source, one implementation per platform
// (Engine/Platform/<platform>/SystemRandom.cpp): the kernel's getrandom natively, the browser's
// crypto.getRandomValues in the web player. Any thread.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace Engine::Internal {

// Fills up to size bytes; the count filled, or -1 with errno set (EINTR: try again).
ssize_t ReadSystemRandom(void* buffer, std::size_t size);

}  // namespace Engine::Internal
