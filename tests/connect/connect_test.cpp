// The launcher program end to end: started as the main program starts it, with a fake browser
// that records the arguments it gets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/win/handles.h"
#include "platform/host/process.h"
#include "platform/host/registry.h"
#include "platform/win/sync.h"
#include "platform/win/wstring.h"

namespace {

// Runs the connect launcher end to end as a child process inside a fresh folder that holds its
// registry store and desktop configuration, with a shell-script browser that records the arguments
// it receives; files are written after their parent folders are created. Each table case sets up a
// registered command or a desktop entry, starts connect with a quoted address, and checks the exit
// code and standard error. It then polls for the browser's record, since the browser can outlive
// connect. A second test checks that program lookup and process start find a script whose name
// differs from the requested one only in case and an .EXE ending.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// Everything connect may consult lives in `folder`: the registry store and the desktop's
// configuration, empty unless a case fills it; no graphical session.
void Isolate(const std::string& folder) {
    setenv("KESTREX_REGISTRY", (folder + "/registry").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    // Pointing both system-wide search lists at a folder that is never created keeps the host's
    // installed handlers out of the lookup.
    setenv("XDG_CONFIG_DIRS", (folder + "/none").c_str(), 1);
    setenv("XDG_DATA_DIRS", (folder + "/none").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

// A browser that writes each argument it gets on a line of `record`.
std::string FakeBrowser(const std::string& folder, const std::string& record) {
    // The blank in the file name means an unquoted command would split the path, so only correct
    // quoting reaches the script.
    const std::string path = folder + "/bin/fake browser";
    // The script writes to record.part and then renames it, so AwaitRecord, which only tests for
    // existence, never reads a half-written record.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".part'\nmv '" + record +
                        ".part' '" + record + "'\n");
    chmod(path.c_str(), 0755);
    return path;
}

struct ConnectRun {
    // This value stays when CreateProcessW fails, so the later exit-code check fails as well.
    DWORD exitCode = 0xFFFF;
    std::string errors;  // standard error
};

// Starts connect as the main program does: its name, a blank, the quoted address.
ConnectRun StartConnect(const std::string& folder, const std::u16string& address) {
    const std::string errorsFile = folder + "/stderr";
    // Standard error is pointed at the file only while CreateProcessW runs, so the child inherits
    // it; the saved descriptor then restores the test's own stderr.
    const int saved = dup(2);
    const int file = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, 2);
    close(file);
    std::u16string line = u"\"" + Utf8ToUtf16(KESTREX_CONNECT_PROGRAM) + u"\" \"" + address + u"\"";
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                                   nullptr, &started);
    dup2(saved, 2);
    close(saved);
    ConnectRun run;
    EXPECT_TRUE(ok);
    if (!ok) return run;
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 20000), WAIT_OBJECT_0);
    GetExitCodeProcess(started.hProcess, &run.exitCode);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    // The file is read only after the child has exited, so it holds all of connect's error output.
    run.errors = testsupport::ReadWholeFile(Utf8ToUtf16(errorsFile));
    return run;
}

// The browser runs on its own after connect ends: wait a while for its record.
std::optional<std::string> AwaitRecord(const std::string& record, int milliseconds) {
    // Checks every 50 ms: with 300 ms it checks seven times, at 0, 50 and so on up to 300, before
    // giving up.
    for (int waited = 0; waited <= milliseconds; waited += 50) {
        if (std::filesystem::exists(record)) return testsupport::ReadWholeFile(Utf8ToUtf16(record));
        Sleep(50);
    }
    return std::nullopt;
}

TEST(Connect, OpensTheAddressWithTheRegisteredOrDesktopBrowser) {
    // The blank and the shell syntax only stay harmless if the address reaches the browser as one
    // untouched argument; if a shell ran it, a file named pwned would appear.
    const std::u16string spaced = u"https://example.org/a b?RId=1&PC=2&LCID=1033&x=$(touch pwned);`id`";
    struct Case {
        const char* what;
        const char* registered;    // the store's command, "{browser}" standing for the fake one
        const char* desktopExec;   // the desktop's Exec line when the store has none
        std::u16string address;
        bool browserStarts;
        const char* errors;        // what standard error must say ("" for nothing)
    };
    const Case cases[] = {
        {"registered, quoted", "\"{browser}\" -url \"%1\"", nullptr, spaced, true, ""},
        {"desktop handler", nullptr, "\"{browser}\" %u", u"https://example.org/", true, ""},
        {"nothing registered", nullptr, nullptr, u"https://example.org/", false, "Error: No default browser installed.\n"},
        {"a Windows path without .EXE", "D:\\B\\browser %1", nullptr, u"https://example.org/", false, ""},
        {"a browser that is not there", "/nonexistent/browser %u", nullptr, u"https://example.org/", false,
         "Error: Cannot execute Internet browser\n"},
        {"an address past 259 characters", "\"{browser}\" %u", nullptr, u"https://example.org/" + std::u16string(240, u'a'),
         false, "Error: Cannot execute Internet browser\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new folder, so no registry value, desktop file or record carries over
        // from an earlier case.
        const std::string folder = testsupport::FreshFolder("connect");
        Isolate(folder);
        const std::string record = folder + "/arguments";
        const std::string browser = FakeBrowser(folder, record);
        const auto fill = [&](std::string text) {
            // Only the first {browser} is replaced; 9 is the length of that marker.
            if (const std::size_t at = text.find("{browser}"); at != std::string::npos) text.replace(at, 9, browser);
            return text;
        };
        if (c.registered != nullptr) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\http\\shell\\open\\command", 0, nullptr, 0,
                                      KEY_SET_VALUE, nullptr, &key, nullptr),
                      0);
            const std::u16string command = Utf8ToUtf16(fill(c.registered));
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
            RegCloseKey(key);
        }
        if (c.desktopExec != nullptr) {
            // gone.desktop is listed first but never written, so connect must pass over it to
            // fake.desktop.
            WriteFile(folder + "/config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=gone.desktop;fake.desktop;\n");
            WriteFile(folder + "/data/applications/fake.desktop", "[Desktop Entry]\nType=Application\nExec=" + fill(c.desktopExec) + "\n");
        }

        const ConnectRun run = StartConnect(folder, c.address);
        // Every case, failures included, expects exit code 0; failures show only as error text.
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.errors, c.errors);
        // The short wait for cases that expect no start still catches a browser started by
        // mistake.
        const auto got = AwaitRecord(record, c.browserStarts ? 10000 : 300);
        if (c.browserStarts) {
            ASSERT_TRUE(got.has_value());
            // Each argument lands on its own line, so a single line equal to the address shows it
            // was not split.
            EXPECT_EQ(*got, Utf16ToUtf8(c.address) + "\n");  // one argument, as given, nothing run
        } else {
            EXPECT_FALSE(got.has_value());
        }
        EXPECT_FALSE(std::filesystem::exists("pwned"));
    }
}

TEST(Connect, ProgramNamesOfThisHostCarryNoEnding) {
    const std::string folder = testsupport::FreshFolder("connect-names");
    const std::string program = folder + "/tool";
    WriteFile(program, "#!/bin/sh\nexit 7\n");
    chmod(program.c_str(), 0755);
    // The new folder comes first on PATH, so the lookup finds the script there.
    setenv("PATH", (folder + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(platform::FindProgram(u"Tool.EXE"), program);
    EXPECT_EQ(platform::FindProgram(u"tool"), program);
    EXPECT_EQ(platform::FindProgram(u"missing.exe"), std::nullopt);

    // With no application name, CreateProcessW takes the first token as the program, and exit code
    // 7 shows the script itself ran.
    std::u16string line = u"Tool.exe \"one two\"";
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &started));
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
}

}  // namespace
