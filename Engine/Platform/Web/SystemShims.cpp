// System calls the browser's C library lacks, answered as a kernel without them would: the code
// runtime's in-memory module file is never reached in the web player (no module image is read
// there), but its native road is still linked.
#include <cerrno>

extern "C" int memfd_create(const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}
