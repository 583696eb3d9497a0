// kestrex-open-device: the one part of Kestrex that runs as root, started through pkexec. It
// takes one device path, checks it, opens that block device read-only and sends the open
// descriptor over its standard output (a socket the program made), then ends. It reads
// nothing from the device, writes nothing anywhere and takes no other input.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/sources/device_access.h"

// The test build of the helper also opens regular files, so that tests can run it without a
// block device; the installed helper never does.
#ifdef KESTREX_OPEN_DEVICE_ACCEPTS_FILES
constexpr bool kAcceptsFiles = true;
#else
constexpr bool kAcceptsFiles = false;
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s /dev/DEVICE (started by Kestrex through pkexec)\n", argc > 0 ? argv[0] : "kestrex-open-device");
        return 2;
    }
    std::string why;
    const int fd = platform::OpenCheckedDevice(argv[1], kAcceptsFiles, &why);
    if (!platform::SendDescriptor(STDOUT_FILENO, fd, why)) {
        std::fprintf(stderr, "kestrex-open-device: %s\n", fd >= 0 ? "cannot hand the descriptor back (standard output is not a socket)" : why.c_str());
        return 1;
    }
    return fd >= 0 ? 0 : 1;
}
