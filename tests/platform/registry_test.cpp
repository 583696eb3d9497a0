// The registry store: typed values and their sizes, missing keys and values, access rights, the
// text file it keeps, two processes writing at once, and a damaged file.
#include "platform/host/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "platform/win/wstring.h"

namespace {

const char16_t* const kKey = u"SOFTWARE\\Norvex Corporation\\Kestrun";

// Each test gets a store of its own.
class Registry : public ::testing::Test {
protected:
    // Each test gets a file named after itself, so tests never share a store. Any file left from
    // an earlier run is deleted, so every test starts from nothing. The store is pointed at that
    // file through the environment before any registry call is made.
    void SetUp() override {
        file_ = testsupport::TempDir() + "/registry-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::remove(file_.c_str());
        setenv("KESTREX_REGISTRY", file_.c_str(), 1);
    }
    // Drops the override so nothing set by this fixture leaks into the tests that run without it.
    void TearDown() override { unsetenv("KESTREX_REGISTRY"); }
    // Reads the whole store file into one string for the substring checks below; if the file does
    // not exist, the result is empty.
    std::string Text() const {
        std::ifstream in(file_);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string file_;
};

// Creates or opens the key with full access and returns the handle, which the caller must close. A
// nonzero result is recorded as a failure, but the test keeps running.
HKEY Create(const char16_t* path = kKey) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), 0);
    return key;
}

// Encodes as little-endian UTF-16 with the terminating null, low byte first for each unit; for
// example u"A" becomes {0x41, 0, 0, 0}, four bytes.
std::vector<BYTE> Sz(const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t c : text + u'\0') bytes.insert(bytes.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
    return bytes;
}

TEST_F(Registry, TypedValuesSizesAndMissingOnes) {
    HKEY missing = nullptr;
    // Before creation the key is absent, and the store answers 2; the absent value, absent subkey
    // and broken value below get the same code.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &missing), 2);
    DWORD disposition = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), 0);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The string holds a backslash, quotes, non-ASCII letters and a control character, each of
    // which the text file must escape or carry.
    const auto text = Sz(u"C:\\Recovered \"quoted\" été\x01");
    const DWORD number = 0x12345678;
    const std::vector<BYTE> raw = {0, 1, 2, 0xFF};
    ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), 0);
    ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
    ASSERT_EQ(RegSetValueExW(key, u"Raw", 0, REG_BINARY, raw.data(), static_cast<DWORD>(raw.size())), 0);
    // A null name sets the key's default value, which RegQueryValueW reads back below.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
    // Closing a handle twice fails the second time with 6, the same code given later for a handle
    // that was never opened.
    EXPECT_EQ(RegCloseKey(key), 6);

    HKEY reader = nullptr;
    // Different letter case and a trailing backslash still reach the same key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\NORVEX CORPORATION\\kestrun\\", 0, KEY_QUERY_VALUE, &reader), 0);
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The names are spelled in a different case from when they were set; the expected DWORD bytes
    // are 0x12345678 in little-endian order.
    for (const Case& c : {Case{u"text", REG_SZ, text}, Case{u"NUMBER", REG_DWORD, {0x78, 0x56, 0x34, 0x12}}, Case{u"Raw", REG_BINARY, raw}}) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(RegQueryValueExW(reader, c.name, nullptr, &type, nullptr, &size), 0);  // the size alone
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        // One byte short, to drive the buffer-too-small path.
        std::vector<BYTE> data(size - 1);
        DWORD shortSize = size - 1;
        // A short buffer is refused with 234, and the size is rewritten to the full size needed.
        EXPECT_EQ(RegQueryValueExW(reader, c.name, nullptr, &type, data.data(), &shortSize), 234);
        EXPECT_EQ(shortSize, size);
        data.resize(size);
        EXPECT_EQ(RegQueryValueExW(reader, c.name, nullptr, &type, data.data(), &size), 0);
        EXPECT_EQ(data, c.data);
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(reader, u"Absent", nullptr, nullptr, nullptr, &size), 2);
    // This handle was opened with KEY_QUERY_VALUE only, so a write is refused with 5.
    EXPECT_EQ(RegSetValueExW(reader, u"Text", 0, REG_SZ, text.data(), 4), 5);  // opened for reading only
    RegCloseKey(reader);

    WCHAR value[64] = {};
    // RegQueryValueW counts bytes, not characters: 64 WCHARs give 128 bytes. The text is 26
    // characters plus a null, so 54 bytes come back, the same as text.size().
    LONG bytes = sizeof value;
    EXPECT_EQ(RegQueryValueW(HKEY_LOCAL_MACHINE, kKey, value, &bytes), 0);  // the default value
    EXPECT_EQ(bytes, static_cast<LONG>(text.size()));
    EXPECT_EQ(std::u16string(value), u"C:\\Recovered \"quoted\" été\x01");
    EXPECT_EQ(RegQueryValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", value, &bytes), 2);
    // A handle value that no open call returned is rejected.
    EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x55)), u"Text", nullptr, nullptr, nullptr, &size), 6);

    // The file reads as text.
    const std::string file = Text();
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvex Corporation\\Kestrun]"), std::string::npos) << file;
    // A dword is written as eight hex digits of its value, not of its stored bytes.
    EXPECT_NE(file.find("\"Number\"=dword:12345678"), std::string::npos) << file;
    EXPECT_NE(file.find("\"Raw\"=hex(3):00,01,02,FF"), std::string::npos) << file;
    EXPECT_NE(file.find("\"Text\"=sz:\"C:\\\\Recovered \\\"quoted\\\" été\\u0001\""), std::string::npos) << file;
}

// Two processes, each setting its own values at the same time: none is lost, and the file is
// never seen half written.
TEST_F(Registry, TwoWritersLoseNothing) {
    // The key is created once in the parent, so each child only needs KEY_SET_VALUE to open it.
    RegCloseKey(Create());
    constexpr int kEach = 60;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY key = nullptr;
            // Counts a failed open as one failure; each failed set below adds one more.
            int failures = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key) != 0;
            for (DWORD i = 0; i < kEach; ++i) {
                // Names are unique per writer and index, for example w1-7, giving 120 in all.
                const std::u16string name = Utf8ToUtf16("w" + std::to_string(writer) + "-" + std::to_string(i));
                failures += RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != 0;
            }
            // _exit skips the child's copy of the atexit handlers and static destructors, so only
            // the parent reports results; status 1 flags any failed call.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Both writers must finish before anything is read, so the reads see the final file.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    // Every one of the 120 names must read back with its own index.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), 0);
    for (int writer = 0; writer < 2; ++writer) {
        for (DWORD i = 0; i < kEach; ++i) {
            const std::u16string name = Utf8ToUtf16("w" + std::to_string(writer) + "-" + std::to_string(i));
            DWORD value = 0, size = 4;
            EXPECT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0) << Utf16ToUtf8(name);
            EXPECT_EQ(value, i);
        }
    }
    RegCloseKey(key);
}

TEST_F(Registry, ADamagedFileIsReadAsFarAsItIsSoundAndNothingSoundIsLost) {
    // A dword with characters that are not hex digits and a line matching no form sit between two
    // sound values.
    std::ofstream(file_) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvex Corporation\\Kestrun]\n"
                            "\"Before\"=dword:00000001\n"
                            "\"Broken\"=dword:12\x01zz\n"
                            "garbage without a form\n"
                            "\"After\"=sz:\"kept\"\n";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), 0);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Before", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 1u);
    // The malformed dword is treated as absent.
    EXPECT_EQ(RegQueryValueExW(key, u"Broken", nullptr, nullptr, nullptr, &size), 2);
    EXPECT_EQ(RegQueryValueExW(key, u"After", nullptr, nullptr, nullptr, &size), 0);
    // "kept" is 4 characters plus a null, which is 5 UTF-16 units, or 10 bytes.
    EXPECT_EQ(size, 10u);
    // A change rewrites the file: the sound values stay, the damaged lines are kept as comments.
    const DWORD two = 2;
    ASSERT_EQ(RegSetValueExW(key, u"New", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), 0);
    RegCloseKey(key);
    const std::string text = Text();
    EXPECT_NE(text.find("\"Before\"=dword:00000001"), std::string::npos) << text;
    EXPECT_NE(text.find("\"After\"=sz:\"kept\""), std::string::npos) << text;
    EXPECT_NE(text.find("; damaged: garbage without a form"), std::string::npos) << text;
    EXPECT_NE(text.find("\"New\"=dword:00000002"), std::string::npos) << text;
}

TEST_F(Registry, AStoreThatCannotBeWrittenRefusesChanges) {
    const std::string folder = testsupport::TempDir() + "/registry-readonly";
    std::filesystem::create_directories(folder);
    setenv("KESTREX_REGISTRY", (folder + "/registry").c_str(), 1);
    // The folder is left readable and searchable, but nothing can be created in it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Under rights that bypass permission bits, a refusal cannot be observed, so the test is
    // skipped.
    if (access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore permissions";
    HKEY key = nullptr;
    // Creating the key needs a write to the store, which is refused with 5; a null disposition is
    // accepted.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 5);
    // Write access is restored so the temporary folder can be removed later.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// The machine-wide store follows the install: the system's programs keep it in /var, a program
// installed elsewhere below its own prefix, and a program in any other folder has none.
TEST(RegistryPlace, MachineStoreMovesWithTheInstall) {
    const struct {
        const char* programFolder;
        const char* machineFolder;
    } cases[] = {
        {"/usr/bin", "/var/lib/kestrex"},
        {"/usr/lib/kestrex", "/var/lib/kestrex"},
        {"/bin", "/var/lib/kestrex"},
        {"/usr/local/bin", "/usr/local/var/lib/kestrex"},
        {"/opt/kestrex/lib/kestrex", "/opt/kestrex/var/lib/kestrex"},
        {"/home/ann/.local/bin", "/home/ann/.local/var/lib/kestrex"},
        {"/work/kestrex/build/release/src/cli", ""},
        {"/usr/sbin2", ""},
        {"/opt/kestrex/lib", ""},
    };
    // Folders matching no known layout give an empty string. /usr/sbin2 is not /usr/sbin, and
    // /opt/kestrex/lib lacks the kestrex subfolder that /opt/kestrex/lib/kestrex has.
    for (const auto& c : cases) EXPECT_EQ(platform::MachineRegistryFolder(c.programFolder), c.machineFolder) << c.programFolder;
}

// A program run from its build folder uses the user's store, even as root.
TEST(RegistryPlace, BuildFolderProgramUsesTheUsersStore) {
    // The value is copied to a string, because setenv may invalidate the pointer that getenv
    // returned.
    const char* kept = std::getenv("XDG_DATA_HOME");
    const std::string keptValue = kept != nullptr ? kept : "";
    // With the fixture's variable gone, the path comes from the usual lookup.
    unsetenv("KESTREX_REGISTRY");
    const std::string data = testsupport::TempDir() + "/xdg-data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The test binary sits in a build folder, which has no machine store, so the user's data
    // folder is used.
    EXPECT_EQ(platform::RegistryFile(), data + "/kestrex/registry");
    // Restores the variable to its earlier state, keeping apart the case where it was unset and
    // the case where it was empty.
    if (kept != nullptr) {
        setenv("XDG_DATA_HOME", keptValue.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
