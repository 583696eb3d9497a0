/*
 * Checks, by tables of cases, how a file name is matched against a search pattern with "*" and
 * "?", how a folder is tested against the search path with and without subfolders, and how VString
 * assigns, appends and copies its text. Each table row is run on its own, so one failing row does
 * not hide the others.
 */
#include "engine/common/NameMatch.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/common/VString.h"
#include "platform/win/wstring.h"

namespace {

using NameMatch::FolderMatchesFilter;
using NameMatch::NameMatchesPattern;

TEST(NameMatchesPattern, Cases) {
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        bool matches;
    };
    // Together the rows show that matching ignores case, that "?" needs exactly one character
    // ("a?e" against "ae" fails), that an extension after "*" must close the name, and that an
    // empty pattern matches nothing and "*" never matches an empty name.
    const Case cases[] = {
        {u"*.TXT", u"report.txt", true},
        {u"*.TXT", u"a.b.txt", true},
        {u"*.TXT", u"txt", false},
        {u"REP*", u"report.doc", true},
        {u"*", u"x", true},
        {u"a?e", u"abe", true},
        {u"a?e", u"ABE", true},
        {u"a?e", u"ae", false},
        {u"ab", u"AB", true},
        {u"ab", u"ABC", false},
        {u"*?.txt", u"ab.txt", false},  // "?" after "*" takes one character and ends the star
        {u"*a*e", u"xaxxe", true},
        {u"*a*e", u"xaxxex", false},
        {u"*.doc*", u"file.docx", true},
        {u"d*t*", u"document.txt", true},
        {u"*.txt", u".txt", true},
        {u"\u00e9t\u00e9.doc", u"\u00c9T\u00c9.DOC", true},  // no wildcard: the locale's rules
        {u"*.DOC", u"\u00e9t\u00e9.doc", true},
        {u"", u"a", false},
        {u"*", u"", false},
    };
    for (const auto& c : cases) {
        // The pattern and name are streamed as UTF-8 so a failing row can be told apart in the
        // output.
        EXPECT_EQ(NameMatchesPattern(c.name, c.pattern), c.matches)
            << Utf16ToUtf8(c.pattern) << " ~ " << Utf16ToUtf8(c.name);
    }
    // A null name or a null pattern gives false instead of a match.
    EXPECT_FALSE(NameMatchesPattern(nullptr, u"*"));
    EXPECT_FALSE(NameMatchesPattern(u"a", nullptr));
}

TEST(NameMatchesPattern, NamesOf260CharactersOrMoreNeverMatchAWildcard) {
    // 255 characters plus ".txt" make 259, one below the limit; n260 has 256 + 4 = 260 and so
    // reaches it.
    const std::u16string n259 = std::u16string(255, u'n') + u".txt";
    const std::u16string n260 = std::u16string(256, u'n') + u".txt";
    EXPECT_TRUE(NameMatchesPattern(n259.c_str(), u"*.txt"));
    EXPECT_FALSE(NameMatchesPattern(n260.c_str(), u"*.txt"));
    EXPECT_TRUE(NameMatchesPattern(n260.c_str(), n260.c_str()));  // a plain pattern has no such limit
}

TEST(FolderMatchesFilter, Cases) {
    struct Case {
        const char16_t* folder;
        const char16_t* searchPath;
        DWORD subfolders;
        bool passes;
    };
    // With subfolders 0 the folder must equal the search path, ignoring case; with 1 any folder
    // under it also passes. "\\Docsx\\" never passes because the trailing backslash is part of the
    // prefix. An empty search path passes every folder, while "\\" passes every folder only with
    // subfolders set.
    const Case cases[] = {
        {u"\\docs\\", u"\\Docs\\", 0, true},
        {u"\\Docs\\Old\\", u"\\Docs\\", 0, false},
        {u"\\docs\\", u"\\Docs\\", 1, true},
        {u"\\Docs\\Old\\", u"\\Docs\\", 1, true},
        {u"\\Docsx\\", u"\\Docs\\", 0, false},
        {u"\\Docsx\\", u"\\Docs\\", 1, false},
        {u"\\", u"\\Docs\\", 1, false},
        {u"\\anything\\", u"", 0, true},
        {u"\\anything\\", u"\\", 1, true},
        {u"\\anything\\", u"\\", 0, false},
        {u"\\", u"\\", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderMatchesFilter(c.folder, c.searchPath, c.subfolders), c.passes)
            << Utf16ToUtf8(c.folder) << " in " << Utf16ToUtf8(c.searchPath) << " sub=" << c.subfolders;
    }
}

TEST(VString, AssignAppendAndEmpty) {
    VString s;
    // A default VString holds no text at all, not an empty string.
    EXPECT_EQ(s.Text(), nullptr);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_TRUE(s.Assign(u"X:\\"));
    EXPECT_TRUE(s.Append(u"Docs\\"));
    VString tail(u"a.txt");
    EXPECT_TRUE(s.Append(tail));
    EXPECT_EQ(std::u16string(s.Text()), u"X:\\Docs\\a.txt");
    EXPECT_TRUE(s.Append(u""));
    EXPECT_TRUE(s.Append(nullptr));
    // "X:\\Docs\\a.txt" is 3 + 5 + 5 = 13 characters; appending an empty string or null succeeds
    // and leaves the length unchanged.
    EXPECT_EQ(s.Length(), 13);
    VString copy = s;
    EXPECT_TRUE(s.Assign(u""));
    EXPECT_EQ(s.Text(), nullptr);
    // The copy keeps its text after the original is emptied, so it does not share the original's
    // storage.
    EXPECT_EQ(std::u16string(copy.Text()), u"X:\\Docs\\a.txt");
}

}  // namespace
