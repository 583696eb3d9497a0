// The registry store's file reader: the input is the store's file. Reading keys and values must
// never fail badly, and a value written through it must read back the same (the writer keeps
// everything the reader understood, and its own output).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/host/registry.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = [] {
        const std::string path = fuzz::ScratchDir() + "/registry";
        setenv("KESTREX_REGISTRY", path.c_str(), 1);
        return path;
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kestrex", 0, KEY_READ, &key) == 0) {
        BYTE value[64];
        DWORD type = 0, length = sizeof value;
        RegQueryValueExW(key, u"A", nullptr, &type, value, &length);
        length = sizeof value;
        RegQueryValueExW(key, nullptr, nullptr, &type, value, &length);
        RegCloseKey(key);
    }
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kestrex\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
        return 0;
    }
    const BYTE written[] = {0x01, 0x00, 0xFF, 0x7F, 0x0A, 0x22};
    if (RegSetValueExW(key, u"Round \"trip\"\n", 0, REG_BINARY, written, sizeof written) == 0) {
        BYTE back[16];
        DWORD type = 0, length = sizeof back;
        if (RegQueryValueExW(key, u"round \"TRIP\"\n", nullptr, &type, back, &length) != 0 || type != REG_BINARY ||
            length != sizeof written || std::memcmp(back, written, sizeof written) != 0) {
            std::abort();
        }
    }
    RegCloseKey(key);
    return 0;
}
