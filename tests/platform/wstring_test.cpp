#include "platform/win/wstring.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>

#include "platform/win/lasterror.h"

// The C library keeps the search path of a locale loaded through LOCPATH for the life of the
// process; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

TEST(CompareString, IgnoresCaseWithUnicodeRulesAndOrdersByUpperCase) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        DWORD flags;
        int expected;
    };
    const Case cases[] = {
        {u"report.TXT", u"REPORT.txt", NORM_IGNORECASE, CSTR_EQUAL},
        {u"report.TXT", u"REPORT.txt", 0, CSTR_GREATER_THAN},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", NORM_IGNORECASE, CSTR_EQUAL},   // été / ÉTÉ
        {u"\u00ff", u"\u0178", NORM_IGNORECASE, CSTR_EQUAL},                 // ÿ / Ÿ
        {u"\u03b1\u03b2", u"\u0391\u0392", NORM_IGNORECASE, CSTR_EQUAL},     // Greek
        {u"\u0436", u"\u0416", NORM_IGNORECASE, CSTR_EQUAL},                 // Cyrillic
        {u"abc", u"abcd", NORM_IGNORECASE, CSTR_LESS_THAN},
        {u"b", u"A", NORM_IGNORECASE, CSTR_GREATER_THAN},
        {u"", u"", NORM_IGNORECASE, CSTR_EQUAL},
        {u"\U0001F600", u"\U0001F600", NORM_IGNORECASE, CSTR_EQUAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, c.flags, c.a, -1, c.b, -1), c.expected)
            << Utf16ToUtf8(c.a) << " vs " << Utf16ToUtf8(c.b);
    }
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, u"DOCS\\old", 5, u"docs\\", 5), CSTR_EQUAL);
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CompareString, DoesNotDependOnTheUsersLocale) {
    // Turkish rules would map i to a dotted capital; the volume's rules never do. The thread's
    // locale is what a careless comparison would read, so that is what is set.
    locale_t turkishLocale = newlocale(LC_ALL_MASK, "tr_TR.UTF-8", static_cast<locale_t>(nullptr));
    if (turkishLocale == static_cast<locale_t>(nullptr)) {
        // Not installed: compiled from the system's locale sources into a folder of the test's.
        const std::string folder = (std::filesystem::temp_directory_path() / "kestrex-locales").string();
        std::filesystem::create_directories(folder);
        const std::string make = "localedef -i tr_TR -f UTF-8 '" + folder + "/tr_TR.UTF-8' >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) setenv("LOCPATH", folder.c_str(), 1);
        turkishLocale = newlocale(LC_ALL_MASK, "tr_TR.UTF-8", static_cast<locale_t>(nullptr));
        unsetenv("LOCPATH");
        if (turkishLocale == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no Turkish locale and no localedef to make one";
    }
    const locale_t previous = uselocale(turkishLocale);
    const bool turkish = std::towupper(L'i') == 0x130;
    const int compared = CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, u"file", -1, u"FILE", -1);
    const WCHAR upper = UpperChar(u'i');
    uselocale(previous);
    freelocale(turkishLocale);
    ASSERT_TRUE(turkish);  // the locale is in force, so a comparison through it would differ
    EXPECT_EQ(compared, CSTR_EQUAL);
    EXPECT_EQ(upper, u'I');
}

TEST(Upper, PlainRuleTouchesOnlyAsciiLetters) {
    EXPECT_EQ(PlainUpperChar(u'a'), u'A');
    EXPECT_EQ(PlainUpperChar(u'z'), u'Z');
    EXPECT_EQ(PlainUpperChar(u'\u00e9'), u'\u00e9');
    EXPECT_EQ(UpperChar(u'\u00e9'), u'\u00c9');
    std::u16string s = u"c:\\d\u00e9j\u00e0";
    CharUpperW(s.data());
    EXPECT_EQ(s, u"C:\\D\u00c9J\u00c0");
}

TEST(Copy, BoundedCopyAlwaysTerminates) {
    WCHAR buf[4] = {u'x', u'x', u'x', u'x'};
    lstrcpynW(buf, u"abcdef", 4);
    EXPECT_EQ(std::u16string(buf), u"abc");
    lstrcpynW(buf, nullptr, 4);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
}

TEST(Utf8, RoundTripsAndReplacesWhatCannotBeCarried) {
    const std::u16string text = u"Docs \u00e9t\u00e9 \u65e5\u672c \U0001F600";
    EXPECT_EQ(Utf16ToUtf8(text), "Docs \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\xD800z")), "a\xEF\xBF\xBDz");  // lone surrogate
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("\xE6\x97"), u"\uFFFD\uFFFD");       // cut short
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");       // overlong
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(Format, TheFormatsTheProgramUses) {
    WCHAR buf[64];
    EXPECT_EQ((FormatW(buf, 64, u"%c:\\", u'x'), std::u16string(buf)), u"x:\\");
    EXPECT_EQ((FormatW(buf, 64, u"\\\\.\\%c:", u'D'), std::u16string(buf)), u"\\\\.\\D:");
    EXPECT_EQ((FormatW(buf, 64, u"%s\\", u"C:"), std::u16string(buf)), u"C:\\");
    EXPECT_EQ((FormatW(buf, 64, u"%s%d", u"Recent", 7), std::u16string(buf)), u"Recent7");
    EXPECT_EQ((FormatW(buf, 64, u"%d%%", 42), std::u16string(buf)), u"42%");
    EXPECT_EQ((FormatW(buf, 64, u";%i", -3), std::u16string(buf)), u";-3");
    EXPECT_EQ((FormatW(buf, 64, u"%ld|%u|%x|%X", LONG{-5}, 4000000000u, 255u, 255u), std::u16string(buf)),
              u"-5|4000000000|ff|FF");
    // "l" is the 32-bit LONG of Windows: a value with bit 31 set prints negative.
    EXPECT_EQ((FormatW(buf, 64, u"%ld/%lu", static_cast<LONG>(0x80000832u), DWORD{0x80000832u}), std::u16string(buf)),
              u"-2147481550/2147485746");
    EXPECT_EQ((FormatW(buf, 64, u"[%5d][%-4d][%05d][%03d]", 42, 7, -42, 9), std::u16string(buf)),
              u"[   42][7   ][-0042][009]");
    EXPECT_EQ((FormatW(buf, 64, u"%I64u/%lld", 1ULL << 40, -1LL), std::u16string(buf)), u"1099511627776/-1");
    EXPECT_EQ((FormatW(buf, 64, u"%s", nullptr), std::u16string(buf)), u"(null)");
    // Output is cut at the capacity and stays terminated.
    EXPECT_EQ(FormatW(buf, 4, u"%s", u"abcdef"), 3);
    EXPECT_EQ(std::u16string(buf), u"abc");
}

TEST(Format, WindowsFormLimitsOutputTo1024Characters) {
    std::u16string big(2000, u'a');
    std::u16string out(3000, u'z');
    EXPECT_EQ(wsprintfW(out.data(), u"%s", big.c_str()), 1024);
    EXPECT_EQ(out[1024], 0);
}

}  // namespace
