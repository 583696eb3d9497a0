/*
 * Implements the Reg* calls over one text file that holds every key and value. Each reading call
 * loads and parses the whole file afresh through Read or ReadFor. Each change goes through Modify,
 * which takes an exclusive flock on a sibling .lock file, re-reads the file, edits the parsed
 * Store and writes it back through a temporary file and a rename. Open keys are not kept in the
 * file: an HKEY is a number that g_open maps to a full path and the access it was opened with,
 * while the three root constants stand for themselves with full access. Keys and values are found
 * by upper-cased path or name, so lookups ignore case.
 */
#include "platform/host/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/host/desktop.h"
#include "platform/win/wstring.h"

namespace {

// One named value. For REG_SZ written through ParseValue, data holds UTF-16 units low byte first
// plus a NUL pair. Other types keep whatever bytes were set.
struct Value {
    std::u16string name;  // as first written; looked up without case
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A key exists once it has an entry in Store::keys, even with no values. RegCreateKeyExW adds such
// empty entries for each missing level.
struct Key {
    std::u16string path;                      // "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    std::map<std::u16string, Value> values;  // by upper-cased name
};

// The whole file parsed in memory. Each call builds a fresh one, and none is kept between calls.
struct Store {
    std::map<std::u16string, Key> keys;  // by upper-cased path
    std::vector<std::string> damaged;    // lines that did not parse, kept as comments
};

// The case-folded form used as the map key for both key paths and value names, so Software and
// SOFTWARE find the same entry.
std::u16string Upper(std::u16string text) {
    CharUpperW(text.data());
    return text;
}

// Only the three predefined roots have names. Any other handle gives an empty string, which Lookup
// and RegCloseKey take to mean a handle from g_open.
std::u16string RootName(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
    return {};
}

// Open keys: their path and the access they were opened with.
struct OpenKey {
    // A full path starting with a root name, as Join builds it.
    std::u16string path;
    // Checked by RegQueryValueExW and RegSetValueExW, not when the key is opened.
    REGSAM access;
};
// Guards g_open, g_next and g_reported, which all threads share.
std::mutex g_mutex;
std::map<std::uintptr_t, OpenKey> g_open;
// Handle numbers start at 0x1000 and only grow, by 4 per open, so they stay apart from the root
// constants near 0x80000000.
std::uintptr_t g_next = 0x1000;
// Keyed by file path, so each damaged file is reported at most once per process.
std::set<std::string> g_reported;  // files whose damage was told already

// Roots answer without the lock and with KEY_ALL_ACCESS. Any other handle is copied out of g_open
// under the lock, so the copy outlives a concurrent RegCloseKey.
std::optional<OpenKey> Lookup(HKEY key) {
    const std::u16string root = RootName(key);
    if (!root.empty()) return OpenKey{root, KEY_ALL_ACCESS};
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_open.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == g_open.end()) return std::nullopt;
    return it->second;
}

// Records the path and access under a fresh number and hands that number out as the handle. Only
// RegCloseKey removes it.
HKEY Remember(const std::u16string& path, REGSAM access) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::uintptr_t id = g_next;
    g_next += 4;
    g_open[id] = OpenKey{path, access};
    return reinterpret_cast<HKEY>(id);
}

// "a\\b\\" relative to `base`, without empty components.
std::u16string Join(const std::u16string& base, LPCWSTR subKey) {
    std::u16string out = base;
    std::u16string part;
    // A null subKey leaves base unchanged.
    const std::u16string sub = subKey != nullptr ? subKey : u"";
    for (std::size_t i = 0; i <= sub.size(); ++i) {
        if (i == sub.size() || sub[i] == u'\\') {
            if (!part.empty()) out += u"\\" + part;
            part.clear();
        } else {
            part += sub[i];
        }
    }
    return out;
}

// --- The text form -----------------------------------------------------------------------------

std::string Quote(const std::u16string& text) {
    std::string out = "\"";
    for (char16_t c : text) {
        char escape[8];
        // Backslash and quote are escaped so that Unquote can tell the closing quote from text.
        if (c == u'\\' || c == u'"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            // A single unit is converted to UTF-8 alone, which is why surrogate halves must not
            // reach this branch.
            out += Utf16ToUtf8(std::u16string_view(&c, 1));
        }
    }
    return out + "\"";
}

// Reads a quoted string at `at`; `at` moves past it.
bool Unquote(const std::string& line, std::size_t& at, std::u16string& out) {
    // Fails unless a quote starts at `at`.
    if (at >= line.size() || line[at] != '"') return false;
    ++at;
    std::string run;
    auto flush = [&] {
        out += Utf8ToUtf16(run);
        run.clear();
    };
    while (at < line.size() && line[at] != '"') {
        if (line[at] != '\\') {
            run += line[at++];
            continue;
        }
        // A backslash as the last byte cannot start an escape.
        if (at + 1 >= line.size()) return false;
        const char e = line[at + 1];
        if (e == '\\' || e == '"') {
            run += e;
            at += 2;
        } else if (e == 'u' && at + 6 <= line.size()) {
            flush();
            const std::string hex = line.substr(at + 2, 4);
            if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
            out += static_cast<char16_t>(std::stoul(hex, nullptr, 16));
            at += 6;
        } else {
            // Any other escape, such as \n, is not part of the format and fails the line.
            return false;
        }
    }
    // No closing quote before the line ended.
    if (at >= line.size()) return false;
    flush();
    // Leaves `at` just past the closing quote, where ParseValue expects = or the end of the line.
    ++at;
    return true;
}

// A string value that reads back as text: even length, one NUL at its end only.
bool IsPlainString(const Value& v) {
    // An odd byte count or a missing terminator could not be written as sz: text and read back as
    // the same bytes.
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
    // Every unit before the last must be non-NUL. For ab, the bytes 61 00 62 00 00 00 pass; an
    // embedded NUL or a doubled terminator sends the value to the hex form instead.
    for (std::size_t i = 0; i + 2 < v.data.size(); i += 2) {
        if (v.data[i] == 0 && v.data[i + 1] == 0) return false;
    }
    return v.data[v.data.size() - 2] == 0 && v.data.back() == 0;
}

// Writes one value as a line, choosing the plain-string, dword or hex form so that ParseValue
// restores the same type and bytes.
std::string ValueLine(const Value& v) {
    // An empty name is written as @, so a value whose name is an empty string is the default
    // value.
    std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
    char buffer[16];
    if (IsPlainString(v)) {
        std::u16string text;
        // Rebuilds the units low byte first and leaves out the terminator, which ParseValue adds
        // back.
        for (std::size_t i = 0; i + 2 < v.data.size(); i += 2) text += static_cast<char16_t>(v.data[i] | v.data[i + 1] << 8);
        return line + "sz:" + Quote(text);
    }
    // Only a REG_DWORD of exactly four bytes takes the dword form. Other sizes keep their bytes in
    // hex.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        // The little-endian bytes 2A 00 00 00 are written as dword:0000002A.
        std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(LoadLE<DWORD>(v.data.data())));
        return line + "dword:" + buffer;
    }
    // Everything else, including REG_SZ data that is not plain, is written as the type number and
    // then comma-separated bytes, for example hex(3):01,AB. A value with no bytes gives hex(3):
    // with nothing after it.
    std::snprintf(buffer, sizeof buffer, "hex(%u):", static_cast<unsigned>(v.type));
    line += buffer;
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : ",%02X", v.data[i]);
        line += buffer;
    }
    return line;
}

// Parses what ValueLine writes into a Value that must start empty. On false the Value may be half
// filled; Parse then drops it.
bool ParseValue(const std::string& line, Value& v) {
    std::size_t at = 0;
    // @= names the default value. Otherwise a quoted name must be followed directly by =.
    if (line.rfind("@=", 0) == 0) {
        at = 2;
    } else {
        if (!Unquote(line, at, v.name) || at >= line.size() || line[at] != '=') return false;
        ++at;
    }
    const std::string rest = line.substr(at);
    if (rest.rfind("sz:", 0) == 0) {
        std::size_t q = 3;
        std::u16string text;
        // The closing quote must end the line.
        if (!Unquote(rest, q, text) || q != rest.size()) return false;
        v.type = REG_SZ;
        // Appends each unit low byte first, then the NUL pair, giving exactly what IsPlainString
        // accepts.
        for (char16_t c : text) v.data.insert(v.data.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
        v.data.insert(v.data.end(), {0, 0});
        return true;
    }
    if (rest.rfind("dword:", 0) == 0) {
        const std::string hex = rest.substr(6);
        // The dword form needs exactly eight hex digits.
        if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        v.type = REG_DWORD;
        v.data.resize(4);
        StoreLE<DWORD>(v.data.data(), static_cast<DWORD>(std::stoul(hex, nullptr, 16)));
        return true;
    }
    unsigned type = 0;
    int used = 0;
    // %n stores a count only if the literal matched through the colon, so used stays 0 for hex(3)
    // without a colon.
    if (std::sscanf(rest.c_str(), "hex(%u):%n", &type, &used) != 1 || used == 0) return false;
    v.type = type;
    const std::string bytes = rest.substr(static_cast<std::size_t>(used));
    // Bytes come in steps of three: two digits, then a comma unless at the end. 01,AB passes; a
    // trailing comma, a lone digit or 01AB fails.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        if (i + 2 > bytes.size() || (i + 2 < bytes.size() && bytes[i + 2] != ',')) return false;
        const std::string hex = bytes.substr(i, 2);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        v.data.push_back(static_cast<BYTE>(std::stoul(hex, nullptr, 16)));
    }
    return true;
}

// Reads line by line and never gives up early. A line that is neither a comment, a [path] header
// nor a value under a header goes to damaged, and reading continues.
Store Parse(const std::string& text, const std::string& file) {
    Store store;
    std::istringstream in(text);
    std::string line;
    Key* current = nullptr;
    std::size_t number = 0, firstDamaged = 0;
    while (std::getline(in, line)) {
        ++number;
        // CRLF files read the same as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') {
            // Damaged lines that Render saved come back as damaged lines. They survive every
            // rewrite and are not counted again for the report.
            if (line.rfind("; damaged: ", 0) == 0) store.damaged.push_back(line.substr(11));
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            const std::u16string path = Utf8ToUtf16(line.substr(1, line.size() - 2));
            // [] has an empty path and falls through, to be kept as damaged.
            if (!path.empty()) {
                Key& key = store.keys[Upper(path)];
                // Headers that differ only in case merge into one key, which keeps the first
                // spelling.
                if (key.path.empty()) key.path = path;
                current = &key;
                continue;
            }
        }
        Value v;
        // A value before any header has no key to go in, so it is kept as damaged.
        if (current != nullptr && ParseValue(line, v)) {
            // A repeated name replaces the earlier value.
            current->values[Upper(v.name)] = std::move(v);
            continue;
        }
        store.damaged.push_back(line);
        // Only the first damaged line's number is reported.
        if (firstDamaged == 0) firstDamaged = number;
    }
    if (firstDamaged != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        // insert tells whether this file was reported before in this process, so later loads of
        // the same damaged file stay silent.
        if (g_reported.insert(file).second) {
            std::fprintf(stderr, "kestrex: the registry file %s is damaged at line %zu; the rest was read\n", file.c_str(),
                         firstDamaged);
        }
    }
    return store;
}

// Writes the header comment, each damaged line as a comment, then each key in upper-cased path
// order with its values in upper-cased name order. The output therefore does not depend on the
// order of insertion.
std::string Render(const Store& store) {
    std::string out = "; Kestrex registry: [key], then \"name\"=sz:\"text\" | dword:XXXXXXXX | hex(type):bytes; @ is the default value\n";
    for (const std::string& line : store.damaged) out += "; damaged: " + line + "\n";
    for (const auto& [upper, key] : store.keys) {
        // Each key gets a header even when it has no values, which is how an empty created key
        // persists.
        out += "\n[" + Utf16ToUtf8(key.path) + "]\n";
        for (const auto& [name, v] : key.values) out += ValueLine(v) + "\n";
    }
    return out;
}

// --- The file ----------------------------------------------------------------------------------

// Holds the store's lock file locked, shared for reading or exclusive for a change.
class FileLock {
public:
    // Opens or creates file.lock and blocks in flock until the lock is granted. The lock is not on
    // the store itself, so it is unaffected when Save replaces the store by rename.
    FileLock(const std::string& file, bool exclusive) {
        fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // A reader that may not create the lock file still opens an existing one read-only;
        // flock's shared lock needs no write access.
        if (fd_ < 0 && !exclusive) fd_ = open((file + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
        // If the open or the flock fails, ok() reports false and nothing is held.
        if (fd_ >= 0 && flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // Closing the descriptor releases the lock.
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A file that cannot be opened reads as empty text, so a missing store gives an empty Store.
Store Load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), file);
}

// Writes the rendered text to a file beside the target, named with this process's id, then renames
// it over the target. Readers see either the old file or the new one, whole.
bool Save(const std::string& file, const Store& store) {
    const std::string temporary = file + ".new." + std::to_string(getpid());
    const std::string text = Render(store);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as failure. fsync puts the bytes on disk before the rename makes them
    // the store.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // On any failure the temporary file is removed and the old store is left as it was.
    if (!ok || std::rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. Failing to sync does not change the
    // result.
    const std::string folder = std::filesystem::path(file).parent_path().string();
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Reads the store under a shared lock.
Store Read() {
    const std::string file = platform::RegistryFile();
    // The lock lasts until the return and covers the whole Load. ok() is not checked, so the file
    // is still read when no lock could be taken.
    FileLock lock(file, false);
    return Load(file);
}

// The store as a reader of the key `path` sees it. The http handler's command, which a fresh
// store lacks, is answered from the desktop's registered handler, so links open on any desktop.
Store ReadFor(const std::u16string& path) {
    Store store = Read();
    const std::u16string upper = Upper(path);
    // Both spellings are checked because the store keeps the HKEY_CLASSES_ROOT path and the
    // SOFTWARE\Classes path as separate keys.
    const bool httpCommand = upper == u"HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES\\HTTP\\SHELL\\OPEN\\COMMAND" ||
                             upper == u"HKEY_CLASSES_ROOT\\HTTP\\SHELL\\OPEN\\COMMAND";
    // This applies only when the key is absent altogether. An existing key is answered from the
    // file even if it has no default value.
    if (httpCommand && store.keys.count(upper) == 0) {
        if (const auto command = platform::DesktopSchemeHandlerCommand("http")) {
            // The key goes only into this copy. Modify loads the file afresh, so this key is never
            // written to disk.
            Key& key = store.keys[upper];
            key.path = path;
            Value& value = key.values[u""];
            value.type = REG_SZ;
            const auto* bytes = reinterpret_cast<const BYTE*>(command->c_str());
            // Takes (size + 1) * 2 bytes from c_str(), the text with its terminator, as a REG_SZ
            // default value.
            value.data.assign(bytes, bytes + (command->size() + 1) * sizeof(char16_t));
        }
    }
    return store;
}

// Re-reads the store under the exclusive lock, lets `change` edit it and writes it back when it
// says so. ERROR_ACCESS_DENIED when the store cannot be written.
template <typename Change>
LONG Modify(Change&& change) {
    const std::string file = platform::RegistryFile();
    std::error_code ec;
    // The folder is made first because the lock file lives beside the store.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    // The exclusive lock is held through Load, change and Save, so no other process using this
    // lock can change the file between the read and the write.
    FileLock lock(file, true);
    if (!lock.ok()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    Store store = Load(file);
    bool write = false;
    // change returns a status and sets write only when it edited the store.
    const LONG status = change(store, write);
    // A nonzero status skips the save even if write was set. A failed save becomes
    // ERROR_ACCESS_DENIED.
    if (status == 0 && write && !Save(file, store)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    return status;
}

// The store may live in `folder` when this process can write the folder (made when missing)
// and the file in it, if there is one.
bool Writable(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The folder must be writable for the temporary file and the lock file. An existing store file
    // must be writable too; a missing one will be made.
    if (access(folder.c_str(), W_OK) != 0) return false;
    const std::string file = folder + "/registry";
    return access(file.c_str(), F_OK) != 0 || access(file.c_str(), W_OK) == 0;
}

std::string ProgramFolder() {
    char path[4096];
    // readlink does not add a terminator, so only n bytes are used. On failure the folder is
    // empty, and MachineRegistryFolder turns an empty folder down.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string program(path, static_cast<std::size_t>(n));
    // Drops the program's file name, so /usr/bin/x gives /usr/bin.
    return program.substr(0, program.rfind('/'));
}

}  // namespace

namespace platform {

std::string MachineRegistryFolder(const std::string& programFolder) {
    auto endsWith = [&](const std::string& tail) {
        return programFolder.size() >= tail.size() && programFolder.compare(programFolder.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::string prefix;
    // /usr/bin and /bin both give /var/lib/kestrex; /opt/k/lib/kestrex gives
    // /opt/k/var/lib/kestrex.
    if (endsWith("/bin")) {
        prefix = programFolder.substr(0, programFolder.size() - 4);
    } else if (endsWith("/lib/kestrex")) {
        // 12 is the length of /lib/kestrex.
        prefix = programFolder.substr(0, programFolder.size() - 12);
    } else {
        return {};  // not an installed program (its build folder, say): no machine-wide store
    }
    // The system's own programs keep their state in /var, others below their prefix.
    if (prefix.empty() || prefix == "/usr") return "/var/lib/kestrex";
    return prefix + "/var/lib/kestrex";
}

std::string RegistryFile() {
    // A non-empty KESTREX_REGISTRY is used as given, without checks.
    if (const char* set = std::getenv("KESTREX_REGISTRY"); set != nullptr && *set != 0) return set;
    // The machine store is used only if this process can write it. Otherwise each user falls back
    // to a store of their own.
    if (const std::string machine = MachineRegistryFolder(ProgramFolder()); !machine.empty() && Writable(machine)) {
        return machine + "/registry";
    }
    std::string data;
    // XDG_DATA_HOME counts only when it is absolute. Without HOME, the path is relative to the
    // current folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        data = std::string(home != nullptr ? home : ".") + "/.local/share";
    }
    return data + "/kestrex/registry";
}

}  // namespace platform

// Gives a handle for the base path joined with subKey once the key is found to exist. The access
// mask is stored, not checked.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, HKEY* result) {
    if (result == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    const auto base = Lookup(key);
    if (!base) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    const std::u16string path = Join(base->path, subKey);
    // A path with no backslash is a bare root (subKey empty or only separators) and needs no entry
    // in the store. Deeper keys are looked up through ReadFor, so the http command key it supplies
    // opens too.
    if (path.find(u'\\') != std::u16string::npos && ReadFor(path).keys.count(Upper(path)) == 0) {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    *result = Remember(path, access);
    return 0;
}

// Makes the key and any missing parents inside one Modify, then returns a handle as RegOpenKeyExW
// does.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, void*, HKEY* result,
                     DWORD* disposition) {
    if (result == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    const auto base = Lookup(key);
    if (!base) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    const std::u16string path = Join(base->path, subKey);
    bool created = false;
    const LONG status = Modify([&](Store& store, bool& write) {
        // Every missing key along the path is made.
        std::size_t cut = 0;
        while (true) {
            // The search starts at cut + 1 so each pass moves to the next separator. For
            // HKEY_CURRENT_USER\A\B the prefixes are HKEY_CURRENT_USER, skipped as a root, then
            // HKEY_CURRENT_USER\A, then the whole path.
            cut = path.find(u'\\', cut + 1);
            const std::u16string prefix = cut == std::u16string::npos ? path : path.substr(0, cut);
            if (prefix.find(u'\\') != std::u16string::npos && store.keys.count(Upper(prefix)) == 0) {
                // A new key has no values, and its path keeps the caller's spelling of that
                // prefix.
                store.keys[Upper(prefix)].path = prefix;
                // write stays false when every level already existed, so opening an existing key
                // does not rewrite the file.
                created = write = true;
            }
            if (cut == std::u16string::npos) break;
        }
        return 0;
    });
    // After a lock or save failure no handle is made, and *result stays null.
    if (status != 0) return status;
    // created is true if any level was made, not only the last one.
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Remember(path, access);
    return 0;
}

// Copies a value's type and bytes under the Windows size protocol: dataSize holds the buffer's
// size on the way in and the value's size on the way out.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
    const auto open = Lookup(key);
    if (!open) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // Roots carry full access, so only handles opened without KEY_QUERY_VALUE are refused.
    if ((open->access & KEY_QUERY_VALUE) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    if (data != nullptr && dataSize == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    // Reads the store afresh on each call, so a value set by another process is seen at once.
    const Store store = ReadFor(open->path);
    const auto k = store.keys.find(Upper(open->path));
    if (k == store.keys.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    // A null name means the default value, which is stored under the empty name.
    const auto v = k->second.values.find(Upper(valueName != nullptr ? valueName : u""));
    if (v == k->second.values.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    if (type != nullptr) *type = v->second.type;
    const auto size = static_cast<DWORD>(v->second.data.size());
    // Without dataSize the call only reports that the value exists, and its type.
    if (dataSize == nullptr) return 0;
    // A short buffer gets the needed size and no bytes. A null data pointer with a dataSize is a
    // size query, and it succeeds.
    if (data != nullptr && *dataSize < size) {
        *dataSize = size;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (data != nullptr && size > 0) std::memcpy(data, v->second.data.data(), size);  // an empty value has no bytes to copy
    *dataSize = size;
    return 0;
}

// Opens subKey for query, reads its default value and closes the handle again, so the caller never
// holds an HKEY.
LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, LONG* dataSize) {
    HKEY sub = nullptr;
    LONG status = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &sub);
    if (status != 0) return status;
    DWORD type = 0;
    // A non-positive dataSize becomes 0. A buffer passed with it is then too short, and the call
    // answers ERROR_MORE_DATA with the size.
    DWORD size = dataSize != nullptr && *dataSize > 0 ? static_cast<DWORD>(*dataSize) : 0;
    status = RegQueryValueExW(sub, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), dataSize != nullptr ? &size : nullptr);
    RegCloseKey(sub);
    if (status == 0 && type != REG_SZ) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);  // not a string
    // The byte count, terminator included, is passed back both on success and for a short buffer.
    if (dataSize != nullptr && (status == 0 || status == static_cast<LONG>(ERROR_MORE_DATA))) *dataSize = static_cast<LONG>(size);
    return status;
}

// Adds or replaces one value in the key, re-reading the store under the exclusive lock first.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    const auto open = Lookup(key);
    if (!open) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // A root itself takes no values, even though its handle has full access.
    if ((open->access & KEY_SET_VALUE) == 0 || open->path.find(u'\\') == std::u16string::npos) {
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    // Null data with size 0 stores an empty value.
    if (data == nullptr && dataSize != 0) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return Modify([&](Store& store, bool& write) {
        const auto k = store.keys.find(Upper(open->path));
        if (k == store.keys.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);  // deleted meanwhile
        // The value is found by its upper-cased name, so setting Name over an existing NAME
        // replaces it and takes the new spelling.
        Value& v = k->second.values[Upper(valueName != nullptr ? valueName : u"")];
        v.name = valueName != nullptr ? valueName : u"";
        v.type = type;
        // The type is stored as given, and the bytes are not checked against it. ValueLine picks
        // the file form from both.
        v.data.assign(data, data + dataSize);
        write = true;
        return LONG{0};
    });
}

LONG RegCloseKey(HKEY key) {
    // Closing a root always succeeds and changes nothing.
    if (!RootName(key).empty()) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A handle closed twice, or never opened, answers ERROR_INVALID_HANDLE.
    return g_open.erase(reinterpret_cast<std::uintptr_t>(key)) == 1 ? 0 : static_cast<LONG>(ERROR_INVALID_HANDLE);
}
