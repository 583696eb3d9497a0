/*
 * Implements the UTF-16 string helpers on two lazily built tables for the 16-bit plane: an
 * upper-case map and a letter bitmap. Both are filled from the C library's C.UTF-8 classes and are
 * consulted only for characters from 0x80 up. CompareStringW, and the lstrcmp pair built on it,
 * compares by code unit, optionally after UpperChar, and ignores its locale argument. UTF-8
 * conversion is written out by hand in both directions and turns bad input into U+FFFD. FormatW
 * and wsprintfW share FormatV, which parses a small printf subset and writes through a bounded put
 * that keeps room for the terminator.
 */
#include "platform/win/wstring.h"

#include <array>
#include <cstdarg>
#include <locale.h>
#include <wctype.h>

#include "platform/win/lasterror.h"

namespace {

// One table for the whole 16-bit plane, filled once from the C.UTF-8 character classes.
const std::array<WCHAR, 0x10000>& UpperTable() {
    // The first caller builds the table under the language's rule for static initialisation, and
    // the 128 KiB table is then kept for the life of the program.
    static const auto* table = [] {
        auto* t = new std::array<WCHAR, 0x10000>;
        // When C.UTF-8 cannot be opened, the locale is null and every non-ASCII character maps to
        // itself.
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            WCHAR upper = static_cast<WCHAR>(c);
            if (c >= 'a' && c <= 'z') {
                upper = static_cast<WCHAR>(c - 'a' + 'A');
            } else if (utf8 != nullptr && c >= 0x80 && (c < 0xD800 || c > 0xDFFF)) {
                // Surrogate units never reach towupper_l and keep their own value.
                const wint_t u = towupper_l(static_cast<wint_t>(c), utf8);
                // Only mappings that stay inside the plane; nothing maps a character out of it.
                if (u < 0x10000) upper = static_cast<WCHAR>(u);
            }
            (*t)[c] = upper;
        }
        if (utf8 != nullptr) freelocale(utf8);
        return t;
    }();
    return *table;
}

// Letters of the 16-bit plane, one bit each, from the same classes.
const std::array<std::uint64_t, 0x10000 / 64>& AlphaTable() {
    static const auto* table = [] {
        // The table is 1024 words of 64 bits, zeroed by the braces, and character c is bit c % 64
        // of word c / 64.
        auto* t = new std::array<std::uint64_t, 0x10000 / 64>{};
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool other = utf8 != nullptr && c >= 0x80 && (c < 0xD800 || c > 0xDFFF) &&
                               iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
            if (ascii || other) (*t)[c / 64] |= std::uint64_t{1} << (c % 64);
        }
        if (utf8 != nullptr) freelocale(utf8);
        return t;
    }();
    return *table;
}

// A negative count means the length is measured up to the terminator.
int CountOf(LPCWSTR s, int count) { return count < 0 ? lstrlenW(s) : count; }

}  // namespace

// ASCII is answered without the tables, which are built (from the C library's locale data, a
// millisecond's work) only when a character beyond it comes.
BOOL IsCharAlphaW(WCHAR c) {
    // OR-ing in 0x20 folds A-Z onto a-z, so one range test covers both cases: 'A' (0x41) becomes
    // 0x61.
    if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? TRUE : FALSE;
    return (AlphaTable()[c / 64] >> (c % 64) & 1) != 0 ? TRUE : FALSE;
}

int lstrlenW(LPCWSTR text) {
    if (text == nullptr) return 0;
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxChars) {
    // Nothing is written when maxChars is 0 or less. A maxChars of 1 writes only the terminator,
    // and a null src gives an empty string.
    if (dest == nullptr || maxChars <= 0) return dest;
    int i = 0;
    if (src != nullptr) {
        for (; i < maxChars - 1 && src[i] != 0; ++i) dest[i] = src[i];
    }
    dest[i] = 0;
    return dest;
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    // Null strings compare as empty, so CompareStringW cannot fail here, and subtracting
    // CSTR_EQUAL turns 1, 2 and 3 into -1, 0 and 1.
    const int r = CompareStringW(LOCALE_SYSTEM_DEFAULT, 0, a ? a : u"", -1, b ? b : u"", -1);
    return r - CSTR_EQUAL;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    const int r = CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a ? a : u"", -1, b ? b : u"", -1);
    return r - CSTR_EQUAL;
}

WCHAR UpperChar(WCHAR c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? static_cast<WCHAR>(c - 'a' + 'A') : c;
    return UpperTable()[c];
}

WCHAR PlainUpperChar(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

LPWSTR CharUpperW(LPWSTR text) {
    if (text == nullptr) return text;
    for (LPWSTR p = text; *p != 0; ++p) *p = UpperChar(*p);
    return text;
}

// The locale is unused, because the ordering is by code unit.
int CompareStringW(DWORD /*locale*/, DWORD flags, LPCWSTR a, int countA, LPCWSTR b, int countB) {
    if (a == nullptr || b == nullptr || countA < -1 || countB < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int na = CountOf(a, countA);
    const int nb = CountOf(b, countB);
    const bool ignoreCase = (flags & NORM_IGNORECASE) != 0;
    // Example: "abc" against "ABD" with NORM_IGNORECASE matches A and B, then finds C < D and
    // gives CSTR_LESS_THAN. When the common part is equal, the shorter string is less.
    const int common = na < nb ? na : nb;
    for (int i = 0; i < common; ++i) {
        const WCHAR ca = ignoreCase ? UpperChar(a[i]) : a[i];
        const WCHAR cb = ignoreCase ? UpperChar(b[i]) : b[i];
        if (ca != cb) return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    if (na == nb) return CSTR_EQUAL;
    return na < nb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

std::string Utf16ToUtf8(LPCWSTR text) {
    return text == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(text));
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    AppendUtf8(text, out);
    return out;
}

void AppendUtf8(std::u16string_view text, std::string& out) {
    // Sized for the worst case (three bytes a unit) and cut to what was written: listings convert
    // a few names per file, and byte-by-byte appends cost more than the conversion.
    const std::size_t before = out.size();
    // Three bytes a unit is the worst case: a BMP unit needs at most three bytes, and a surrogate
    // pair needs four bytes for its two units.
    out.resize(before + 3 * text.size());
    char* p = out.data() + before;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            continue;
        }
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Example: U+20AC takes the three-byte branch and comes out as E2 82 AC.
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {  // a pair: two units in, four bytes out
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // UTF-16 never needs more units than the input has bytes, so this one reservation is enough.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t len = 1;
        std::size_t need = 0;
        std::uint32_t min = 0;
        // Lead bytes from 0x80 to 0xBF, or from 0xF8 up, match no branch: need stays 0 and the
        // byte becomes U+FFFD.
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            need = 1, c = b0 & 0x1Fu, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            need = 2, c = b0 & 0x0Fu, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            need = 3, c = b0 & 0x07u, min = 0x10000;
        }
        if (need > 0) {
            // Every continuation byte must lie inside the text before any of them is read.
            bool ok = i + need < text.size();
            for (std::size_t k = 1; ok && k <= need; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                if ((b & 0xC0) != 0x80) ok = false;
                else c = (c << 6) | (b & 0x3Fu);
            }
            // Overlong forms (below min), values past U+10FFFF and encoded surrogates are refused.
            // Only the lead byte is consumed, so C0 80 yields two U+FFFD because the 80 is read
            // again as a lead.
            if (ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
                len = need + 1;
            } else {
                c = 0xFFFD;
            }
        }
        // Values beyond the plane split into a high and a low surrogate, the reverse of the
        // pairing in AppendUtf8.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

namespace {

int FormatV(LPWSTR dest, std::size_t capacity, LPCWSTR format, va_list args) {
    if (dest == nullptr || capacity == 0) return 0;
    std::size_t n = 0;
    auto put = [&](WCHAR c) {
        // One slot is always held back, so n stays below capacity and dest[n] at the end is in
        // bounds; characters past that point are dropped.
        if (n + 1 < capacity) dest[n++] = c;
    };
    auto putPadded = [&](const std::u16string& body, int width, bool left, bool zero) {
        int pad = width - static_cast<int>(body.size());
        std::size_t start = 0;
        // With zero fill, a leading minus goes before the zeros, so "-5" at width 4 gives "-005".
        if (zero && !left && pad > 0 && !body.empty() && body[0] == u'-') {
            put(u'-');
            start = 1;
        }
        // Left alignment wins over zero fill, and the padding then comes after the text as spaces.
        if (!left)
            for (; pad > 0; --pad) put(zero ? u'0' : u' ');
        for (std::size_t i = start; i < body.size(); ++i) put(body[i]);
        for (; pad > 0; --pad) put(u' ');
    };
    for (LPCWSTR p = format; p != nullptr && *p != 0; ++p) {
        if (*p != u'%') {
            put(*p);
            continue;
        }
        ++p;
        if (*p == 0) break;
        if (*p == u'%') {
            put(u'%');
            continue;
        }
        bool left = false, zero = false;
        // The flags may repeat and may come in any order.
        for (; *p == u'-' || *p == u'0'; ++p) (*p == u'-' ? left : zero) = true;
        int width = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p) width = width * 10 + (*p - u'0');
        int size = 0;  // 0 int, 1 long (32 bits, LONG and DWORD, as on Windows), 2 64-bit
        if (*p == u'l') {
            ++p;
            size = 1;
            if (*p == u'l') ++p, size = 2;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            p += 3;
            size = 2;
        }
        std::u16string body;
        switch (*p) {
            case u'c':
                body.assign(1, static_cast<WCHAR>(va_arg(args, int)));
                break;
            case u's': {
                LPCWSTR s = va_arg(args, LPCWSTR);
                body = s != nullptr ? std::u16string(s) : std::u16string(u"(null)");
                break;
            }
            case u'd':
            case u'i': {
                // Size 1 reads an int just as size 0 does, matching the 32-bit long this format
                // follows.
                long long v = size == 2 ? va_arg(args, long long) : va_arg(args, int);
                const std::string digits = std::to_string(v);
                body.assign(digits.begin(), digits.end());
                break;
            }
            case u'u':
            case u'x':
            case u'X': {
                unsigned long long v = size == 2 ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
                const char* digitSet = *p == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
                const unsigned base = *p == u'u' ? 10 : 16;
                // Digits are prepended with the least significant first, and the do-while writes
                // "0" for a value of zero.
                do {
                    body.insert(body.begin(), static_cast<WCHAR>(digitSet[v % base]));
                    v /= base;
                } while (v != 0);
                break;
            }
            case 0:
                --p;  // a lone "%" at the end: stop at the terminator
                continue;
            default:
                put(*p);  // unknown conversions are copied as they stand
                continue;
        }
        // Width and flags apply only to the conversions recognised above; unknown ones drop them
        // and consume no argument.
        putPadded(body, width, left, zero);
    }
    dest[n] = 0;
    return static_cast<int>(n);
}

}  // namespace

int FormatW(LPWSTR dest, std::size_t capacity, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatV(dest, capacity, format, args);
    va_end(args);
    return n;
}

int wsprintfW(LPWSTR dest, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    // A capacity of 1025 leaves room for 1024 characters plus the terminator.
    const int n = FormatV(dest, 1025, format, args);
    va_end(args);
    return n;
}
