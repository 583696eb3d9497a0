// Copied into an installed tree's bin folder by install_test.sh, it looks for what the installed
// programs look for, the way they do, and prints what it found: the resource module, the
// "Connect.exe" the about pages start, and the settings store's file.
#include <cstdio>
#include <string>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/win/modules.h"
#include "platform/host/process.h"
#include "platform/host/registry.h"
#include "platform/win/sync.h"

int main() {
    const HMODULE module = LoadLibraryW(u"FendrelRes.dll");
    std::printf("module: %s\n", module != nullptr ? "found" : "missing");
    if (module != nullptr) FreeLibrary(module);

    // connect without a browser to start says so and ends; found or not is what counts here.
    std::u16string line = u"Connect.exe \"http://kestrex.invalid/\"";
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &started)) {
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hProcess);
        CloseHandle(started.hThread);
        std::printf("connect: started\n");
    } else {
        std::printf("connect: missing (error %u)\n", static_cast<unsigned>(GetLastError()));
    }
    std::printf("registry: %s\n", platform::RegistryFile().c_str());
    return 0;
}
