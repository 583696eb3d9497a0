// The launcher's choice of program, and the command-line rules programs are started with.
#include "connect/Launcher.h"

#include <gtest/gtest.h>

#include "platform/host/process.h"
#include "platform/win/wstring.h"

namespace {

TEST(Launcher, TheExecutableOfARegisteredCommand) {
    struct Case {
        const char16_t* command;
        std::optional<std::u16string> executable;
    };
    const Case cases[] = {
        {u"\"D:\\Program Files\\B\\b.exe\" -url \"%1\"", u"D:\\PROGRAM FILES\\B\\B.EXE"},
        {u"D:\\B\\b.exe %1", u"D:\\B\\B.EXE"},
        {u"D:\\B\\browser %1", std::nullopt},  // a Windows path without ".EXE": nothing
        {u"", std::nullopt},
        {u"firefox %u", u"firefox"},  // this host's commands: the first word, its case kept
        {u"\"/opt/My Browser/run\" --new-window %u", u"/opt/My Browser/run"},
    };
    for (const Case& c : cases) EXPECT_EQ(Launcher::BrowserExecutable(c.command), c.executable) << Utf16ToUtf8(c.command);
}

TEST(CommandLine, SplitsAsWindowsProgramsDo) {
    struct Case {
        const char16_t* line;
        std::vector<std::u16string> args;
    };
    const Case cases[] = {
        {u"\"https://example.org/?a=1&b=2\"", {u"https://example.org/?a=1&b=2"}},
        {u"  a\tb  ", {u"a", u"b"}},
        {u"\"a b\" c", {u"a b", u"c"}},
        {u"a\\\\b \\\"x\\\" \\\\\"q r\"", {u"a\\\\b", u"\"x\"", u"\\q r"}},
        {u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},
        {u"\"\"", {u""}},
        {u"; rm -rf / `x` $(y)", {u";", u"rm", u"-rf", u"/", u"`x`", u"$(y)"}},  // nothing is a shell's
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << Utf16ToUtf8(c.line);
        // Joining gives a line that splits back into the same arguments.
        EXPECT_EQ(platform::SplitCommandLine(platform::JoinCommandLine(c.args)), c.args) << Utf16ToUtf8(c.line);
    }
    EXPECT_EQ(platform::CommandLineTail(u"\"C:\\Program Files\\Connect.exe\"  \"a b\""), u"\"a b\"");
    EXPECT_EQ(platform::CommandLineTail(u"connect https://x/"), u"https://x/");
}

}  // namespace
