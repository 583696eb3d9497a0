// kestrex-cli: the command-line front end. For now it knows its version and says which parts
// of the program are built; the search and recover commands join it next.
#include <cstdio>
#include <cstring>

#include "engine/common/OrvAlloc.h"
#include "engine/common/Requests.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrex-cli --help | --version\n"
    "\n"
    "Kestrex finds deleted files on NTFS and FAT16/FAT32 volumes and writes the ones you pick\n"
    "to a folder elsewhere. This build has the volume access and the NTFS and FAT search and\n"
    "recovery engines; the search and recover commands of this program are not in it yet.\n";

// A quick self-check that the shared services work on this host: a request goes through the
// heap and back, as it does between the front end and an engine.
bool SelfCheck() {
    SearchRequest request;
    request.FilePattern = u"*.txt";
    request.SearchPath = u"\\";
    request.VolumeRoot = u"X:\\";
    OwnedRequest packed = PackRequest(BuildSearchPayload(request));
    void* address = nullptr;
    OrvAlloc::HeapHandle handle = 0;
    if (!OrvAlloc::AllocAndLock(packed.Bytes().size(), &handle, &address)) return false;
    std::memcpy(address, packed.Bytes().data(), packed.Bytes().size());
    RequestBuffer buffer{static_cast<BYTE*>(address), static_cast<DWORD>(packed.Bytes().size()), 0};
    const BYTE* payload = nullptr;
    std::size_t length = 0;
    const bool ok = ReadRequestPayload(buffer, &payload, &length) && ParseSearchPayload(payload, length).has_value();
    OrvAlloc::Heap().Unlock(handle);
    OrvAlloc::Heap().Free(handle);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kestrex-cli %s\n", KESTREX_VERSION);
        const bool ok = SelfCheck();
        std::printf("shared engine services: %s\n", ok ? "working" : "FAILED");
        std::printf("volume access, search and recovery engines: built; search and recover commands: not yet\n");
        return ok ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
