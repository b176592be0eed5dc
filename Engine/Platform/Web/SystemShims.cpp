// System calls the browser's C library lacks, answered as a kernel without them would. Their
// callers' native roads are still linked, but the web player never depends on them: it reads no
// module image (so no in-memory module file), and a page has no fatal signals to note (so no
// alternate signal stack).
#include <signal.h>

#include <cerrno>

extern "C" int memfd_create(const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}

extern "C" int sigaltstack(const stack_t*, stack_t*) {
    errno = ENOSYS;
    return -1;
}
