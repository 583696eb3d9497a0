#include "platform/win/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win/lasterror.h"
#include "platform/win/wstring.h"

namespace {

struct Module {
    std::string name;  // lower case, without ".dll"
    std::map<std::string, FARPROC> entries;
    DWORD references = 0;
    DWORD loads = 0;
    DWORD failLoad = 0;
    std::set<std::string> failedEntries;
    void* library = nullptr;  // a shared library loaded from a file; nullptr for the built-in tables
};

// The built-in modules' entries, as each family of this layer registered them while the program
// started: module name -> entry name -> function. Guarded by the registry's mutex.
using BuiltinTables = std::map<std::string, std::map<std::string, FARPROC>>;
BuiltinTables& Builtins() {
    static auto* tables = new BuiltinTables;
    return *tables;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, Module> modules;
    std::string searchFolder;  // tests: where file modules are looked for instead of the program's folder
    Registry() { Reset(); }
    void Reset() {
        for (auto& [name, module] : modules) {
            if (module.library != nullptr) dlclose(module.library);
        }
        modules.clear();
        searchFolder.clear();
        for (const auto& [name, entries] : Builtins()) modules[name] = Module{name, entries, 0, 0, 0, {}};
    }
};

Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

std::string Canonical(LPCWSTR name) {
    std::string s = Utf16ToUtf8(name);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0) s.resize(s.size() - 4);
    return s;
}

// The name as given, without ".dll" (in any case): files are looked up with their own case.
std::string BaseName(LPCWSTR name) {
    std::string s = Utf16ToUtf8(name);
    if (s.size() > 4) {
        std::string tail = s.substr(s.size() - 4);
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ".dll") s.resize(s.size() - 4);
    }
    return s;
}

// A module that is a file: "NAME.dll" is the shared library libNAME.so, looked for in the
// program's own folder first, then in ../lib/kestrex beside it (an installed program). Nothing
// else is searched, and a name with a path separator is refused: only the program's own
// modules are loaded this way, never one a search path would find first.
void* OpenModuleFile(const Registry& r, const std::string& base) {
    if (base.empty() || base.find('/') != std::string::npos || base.find('\\') != std::string::npos) return nullptr;
    std::string folder = r.searchFolder.empty() ? platform::ProgramFolder() : r.searchFolder;
    if (folder.empty()) folder = ".";
    const std::string file = "lib" + base + ".so";
    for (const std::string& candidate : {folder + "/" + file, folder + "/../lib/kestrex/" + file}) {
        if (access(candidate.c_str(), R_OK) != 0) continue;
        if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    }
    return nullptr;  // never from wherever the loader's search path leads: the program's own only
}

Module* FindLoaded(Registry& r, HMODULE handle) {
    for (auto& [name, module] : r.modules) {
        if (reinterpret_cast<HMODULE>(&module) == handle) return module.references > 0 ? &module : nullptr;
    }
    return nullptr;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    if (name == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto it = r.modules.find(Canonical(name));
    if (it != r.modules.end() && it->second.failLoad != 0) {
        SetLastError(it->second.failLoad);
        return nullptr;
    }
    if (it == r.modules.end() || (it->second.entries.empty() && it->second.library == nullptr)) {
        void* library = OpenModuleFile(r, BaseName(name));
        if (library == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        Module& added = r.modules[Canonical(name)];
        added.name = Canonical(name);
        added.library = library;
        it = r.modules.find(Canonical(name));
    }
    Module& m = it->second;
    ++m.references;
    ++m.loads;
    return reinterpret_cast<HMODULE>(&m);
}

FARPROC GetProcAddress(HMODULE handle, const char* entry) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Module* m = FindLoaded(r, handle);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (entry == nullptr || m->failedEntries.count(entry) != 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const auto it = m->entries.find(entry);
    if (it != m->entries.end()) return it->second;
    if (m->library != nullptr) {
        if (void* symbol = dlsym(m->library, entry)) return reinterpret_cast<FARPROC>(symbol);
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE handle) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Module* m = FindLoaded(r, handle);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--m->references == 0 && m->library != nullptr) {
        dlclose(m->library);
        m->library = nullptr;  // the next LoadLibraryW opens the file again
    }
    return TRUE;
}

namespace platform {

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string file(path, static_cast<std::size_t>(n));
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

bool RegisterModuleExports(const char* module, std::initializer_list<ModuleExport> entries) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const std::string name = module;
    auto& table = Builtins()[name];
    Module& live = r.modules[name];
    live.name = name;
    for (const ModuleExport& e : entries) {
        table[e.name] = e.entry;
        live.entries[e.name] = e.entry;
    }
    return true;
}

}  // namespace platform

#ifdef KESTREX_TEST_SEAMS
namespace platform::modules_testing {

namespace {
template <typename F>
auto WithModule(LPCWSTR name, F f) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto& m = r.modules[Canonical(name)];
    if (m.name.empty()) m.name = Canonical(name);
    return f(m);
}
}  // namespace

DWORD LoadCount(LPCWSTR module) {
    return WithModule(module, [](Module& m) { return m.loads; });
}
DWORD ReferenceCount(LPCWSTR module) {
    return WithModule(module, [](Module& m) { return m.references; });
}
void FailLoad(LPCWSTR module, DWORD error) {
    WithModule(module, [error](Module& m) { m.failLoad = error; });
}
void FailEntry(LPCWSTR module, const char* entry) {
    WithModule(module, [entry](Module& m) { m.failedEntries.insert(entry); });
}
void SetEntry(LPCWSTR module, const char* entry, FARPROC function) {
    WithModule(module, [entry, function](Module& m) { m.entries[entry] = function; });
}
void SetSearchFolder(const std::string& folder) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.searchFolder = folder;
}
void Reset() {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.Reset();
}

}  // namespace platform::modules_testing
#endif
