/*
 * Turns a found file's record and a recovery's per-file results into the texts a list row shows:
 * the posted path split into name and folder, sizes in grouped whole KB, time stamps as calendar
 * text, result words and error reasons. SplitFullName reads the record's flags and NameChars, and
 * FolderText then picks what the folder column shows. ResultCounts tallies outcomes and uses
 * WrittenUnderAnotherName to count renamed files. The calendar formatter writes into a caller's
 * buffer, and the std::string overload wraps it.
 */
#include "frontend/ResultRows.h"

#include "platform/host/hostfiles.h"

#include <cstdio>
#include <cstring>

#include "engine/common/MessageTexts.h"
#include "platform/win/wstring.h"

namespace ResultRows {

NameParts SplitFullName(std::u16string_view fullName, DWORD recordFlags, std::size_t nameChars) {
    // Both flags together mean an NTFS record whose folder was not rebuilt: the whole path is the
    // name, and the folder is empty and unknown.
    const DWORD bareName = RECORD_FLAG_NTFS | RECORD_FLAG_FOLDER_UNKNOWN;
    if ((recordFlags & bareName) == bareName) return {fullName, {}, false};
    const bool known = (recordFlags & RECORD_FLAG_FOLDER_UNKNOWN) == 0;
    // A name that holds a "\" itself comes with its length: its own "\" is no separator.
    const std::size_t slash = nameChars == 0                ? fullName.rfind(u'\\')
                              : nameChars < fullName.size() ? fullName.size() - nameChars - 1
                                                            : std::u16string_view::npos;
    // Example with nameChars 3 in "\Dir\a\b" (8 units): slash = 8 - 3 - 1 = 4, so the name is
    // "a\b" and the folder "\Dir\", trailing "\" kept. With nameChars 8 or more there is no
    // separator, and the whole path is the name.
    if (slash == std::u16string_view::npos) return {fullName, {}, known};
    return {fullName.substr(slash + 1), fullName.substr(0, slash + 1), known};
}

NameParts SplitFullName(std::u16string_view fullName, const FendrelUiRecordHeader& header) {
    return SplitFullName(fullName, header.RecordFlags, header.NameChars);
}

std::u16string_view FolderText(const NameParts& parts) {
    // An unknown folder that still has text (a FAT file of a lost folder) shows that text; only an
    // empty unknown folder falls back to message 449.
    return parts.folderKnown || !parts.folder.empty() ? parts.folder : std::u16string_view(MessageTexts::Text(MSG_FOLDER_UNKNOWN));
}

std::u16string SizeText(ULONGLONG bytes) {
    // Example: 1048576 bytes gives WholeKb 1024 and digits "1024". At i = 1 three digits remain,
    // so a comma goes in and the text is "1,024KB".
    const std::string digits = std::to_string(WholeKb(bytes));
    std::u16string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += u',';
        text += static_cast<char16_t>(digits[i]);
    }
    return text + u"KB";
}

std::string_view CalendarText(const FILETIME& time, char (&text)[kCalendarChars]) {
    SYSTEMTIME calendar{};
    // A FILETIME the conversion rejects shows as the FILETIME epoch instead of failing the row;
    // the view is then of a literal, not of text.
    if (!FileTimeToSystemTime(&time, &calendar)) return "1601-01-01T00:00:00";
    // A year past 9999 does not fit the four-digit template, so snprintf writes it at full width
    // into the 48-character buffer.
    if (calendar.wYear > 9999) {
        const int n = std::snprintf(text, sizeof text, "%u-%02u-%02uT%02u:%02u:%02u", calendar.wYear, calendar.wMonth, calendar.wDay,
                                    calendar.wHour, calendar.wMinute, calendar.wSecond);
        return {text, static_cast<std::size_t>(n)};
    }
    // Written digit by digit: a listing formats one of these per file.
    std::memcpy(text, "0000-00-00T00:00:00", 19);
    // Writes value's digits right to left, ending just before end: four places for the year (end
    // 4) and two for every other field, with leading zeros. Month 9 at end 7 fills places 5 and 6
    // with "09".
    const auto put = [&](std::size_t end, unsigned value) {
        for (std::size_t at = end; at-- > end - (end == 4 ? 4 : 2); value /= 10) text[at] = static_cast<char>('0' + value % 10);
    };
    put(4, calendar.wYear);
    put(7, calendar.wMonth);
    put(10, calendar.wDay);
    put(13, calendar.wHour);
    put(16, calendar.wMinute);
    put(19, calendar.wSecond);
    return {text, 19};
}

const char* ResultWord(DWORD resultCode) {
    switch (resultCode) {
        case RESULT_WRITTEN:
            return "recovered";
        case RESULT_WRITTEN_FILLED:
            return "recovered*";
        case RESULT_FAILED:
            return "failed";
        case RESULT_DEST_FULL:
            return "no-space";
        case RESULT_SKIPPED:
            return "skipped";
        default:
            return "unknown";
    }
}

bool WrittenUnderAnotherName(std::u16string_view oldName, std::u16string_view newName) {
    if (newName.empty()) return false;  // nothing was written
    // The host path written is split on "/" and the volume path on "\", and only the last
    // components are compared: "out/Docs/tiny.txt;0" against "\Docs\tiny.txt" compares
    // "tiny.txt;0" with "tiny.txt", a rename.
    const std::size_t slash = newName.rfind(u'/');
    const std::size_t backslash = oldName.rfind(u'\\');
    const std::u16string_view written = slash == std::u16string_view::npos ? newName : newName.substr(slash + 1);
    const std::u16string_view own = backslash == std::u16string_view::npos ? oldName : oldName.substr(backslash + 1);
    return written != own;
}

void ResultCounts::Add(DWORD resultCode, std::u16string_view oldName, std::u16string_view newName) {
    switch (resultCode) {
        case RESULT_WRITTEN: ++recovered; break;
        case RESULT_WRITTEN_FILLED: ++filled; break;
        case RESULT_FAILED: ++failed; break;
        case RESULT_DEST_FULL: ++noSpace; break;
        case RESULT_SKIPPED: ++skipped; break;
        default: ++other; break;
    }
    // Only written outcomes can count as renamed, and they are counted in their own outcome too,
    // so renamed is not part of Handled().
    if ((resultCode == RESULT_WRITTEN || resultCode == RESULT_WRITTEN_FILLED) && WrittenUnderAnotherName(oldName, newName)) ++renamed;
}

std::string CalendarText(const FILETIME& time) {
    char text[kCalendarChars];
    // The view points into the local buffer or a literal, so it is copied into the string before
    // text goes out of scope.
    return std::string(CalendarText(time, text));
}

std::u16string ReasonText(DWORD error) {
    switch (error) {
        case 0:
            return {};
        case ERROR_ACCESS_DENIED:
            return u"no permission to write there";
        case ERROR_DISK_FULL:
            return u"no space left on the destination";
        case ERROR_FILENAME_EXCED_RANGE:
            return u"the name is too long for the destination";
        case ERROR_INVALID_NAME:
            return u"the destination does not take the name";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return u"every name it could take was in use";
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
            return u"its folder in the destination is gone";
        case ERROR_NOT_SUPPORTED:
            return u"the destination cannot hold such a file";
        case ERROR_WRITE_FAULT:
            return u"the destination could not be written";
        default:
            // Any other code is shown by its decimal number.
            return u"the destination refused it (error " + Utf8ToUtf16(std::to_string(error)) + u")";
    }
}

}  // namespace ResultRows
