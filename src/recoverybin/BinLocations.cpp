/*
 * Resolves recovery-bin locations against a table of BinVolumeEntry records, each with a drive
 * letter and a fixed-width volume name, volume key and bin folder. ReplaceTable loads the table
 * into a heap block from a record, while the lookups take the entries as a plain array with a
 * count. FindVolumeForPath matches a typed location in drive, volume-name or key form, and
 * CanonicalLocation rewrites it as key\rest. BinPathForLocation turns a key-form path into a path
 * under that volume's bin folder. Strings come back as new, unlocked heap handles, or 0 on
 * failure.
 */
#include "recoverybin/BinLocations.h"

#include <cstring>
#include <string>

#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"
#include "platform/win/messages.h"
#include "platform/win/wstring.h"

namespace BinLocations {
namespace {

// A field's text, up to its terminator or its width.
std::u16string Field(const WCHAR* field, std::size_t width) {
    // A full field need not be terminated, so the width bounds the scan.
    std::size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::u16string(field, n);
}

bool StartsWith(LPCWSTR text, const std::u16string& prefix, bool ignoreCase) {
    // An empty prefix never matches, so every lookup skips an entry whose key, name or folder is
    // empty.
    if (prefix.empty()) return false;
    const int length = static_cast<int>(prefix.size());
    // A text shorter than the prefix fails before any comparison reads past its terminator.
    if (lstrlenW(text) < length) return false;
    if (!ignoreCase) return std::u16string_view(text, prefix.size()) == prefix;
    // Case-insensitive matching uses the upper-case rule of CompareStringW over exactly the
    // prefix's length.
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, text, length, prefix.c_str(), length) == CSTR_EQUAL;
}

bool IsLetter(WCHAR c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

WCHAR UpperLetter(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

OrvAlloc::HeapHandle NewString(const std::u16string& text, std::size_t slack) {
    void* address = nullptr;
    // The block has room for the text, slack extra units and one more unit, but only the text is
    // copied into it.
    const OrvAlloc::HeapHandle h = OrvAlloc::Heap().Allocate(OrvAlloc::GHND, (text.size() + slack + 1) * sizeof(WCHAR));
    // A block that cannot be locked is freed before 0 is returned.
    if (h == 0 || (address = OrvAlloc::Heap().Lock(h)) == nullptr) {
        if (h != 0) OrvAlloc::Heap().Free(h);
        return 0;
    }
    std::memcpy(address, text.data(), text.size() * sizeof(WCHAR));
    OrvAlloc::Heap().Unlock(h);
    return h;
}

}  // namespace

bool ReplaceTable(BinVolumeTable& table, const BYTE* record, std::size_t recordSize) {
    // The record holds the table's byte count at offset 8 and the entries from kTableBytesOffset
    // on.
    if (record == nullptr || recordSize < kTableBytesOffset) return false;
    const DWORD bytes = LoadLE<DWORD>(record + 8);
    // The byte count must be a whole number of entries and must fit in the record after the
    // header.
    if (bytes % sizeof(BinVolumeEntry) != 0 || bytes > recordSize - kTableBytesOffset) return false;
    // An empty table needs no block and is kept as handle 0 with count 0.
    const OrvAlloc::HeapHandle block = bytes == 0 ? 0 : OrvAlloc::Heap().Allocate(OrvAlloc::GHND, bytes);
    if (bytes != 0) {
        OrvAlloc::LockedBlock copy(block);
        if (!copy) {
            if (block != 0) OrvAlloc::Heap().Free(block);
            return false;
        }
        std::memcpy(copy.bytes(), record + kTableBytesOffset, bytes);
    }
    // The old block is freed only after the new copy has succeeded, so any failure leaves the
    // table as it was.
    if (table.block != 0) OrvAlloc::Heap().Free(table.block);
    table.block = block;
    table.count = bytes / sizeof(BinVolumeEntry);
    return true;
}

// start is the index where the scan begins and, on success, the index matched, so a caller can
// resume at start + 1. cursor comes in at the path and leaves just past its volume part.
bool FindVolumeForPath(const BinVolumeEntry* table, std::size_t count, std::size_t& start, LPCWSTR& cursor) {
    if (table == nullptr || cursor == nullptr) return false;
    const LPCWSTR path = cursor;
    // The drive form is a letter, a colon, then a backslash or the end. A letter at path[0] rules
    // out a terminator there, so path[1] and path[2] can each be read in turn.
    const bool driveForm = IsLetter(path[0]) && path[1] == u':' && (path[2] == u'\\' || path[2] == 0);
    const bool volumeForm = StartsWith(path, u"Volume{", true);
    for (std::size_t i = start; i < count; ++i) {
        const BinVolumeEntry& e = table[i];
        if (driveForm) {
            if (UpperLetter(e.driveLetter) != UpperLetter(path[0])) continue;
            // Example: "c:\docs" against an entry with letter 'C' leaves cursor at "docs", and
            // "c:" leaves it at the terminator.
            cursor = path + (path[2] == u'\\' ? 3 : 2);
        } else if (volumeForm) {
            const std::u16string name = Field(e.volumeName, kVolumeNameChars);
            if (!StartsWith(path, name, true)) continue;
            cursor = path + name.size();
        } else {
            const std::u16string key = Field(e.volumeKey, kVolumeKeyChars);
            // When the path goes on, the key form skips one unit after the key, whatever that unit
            // is.
            if (!StartsWith(path, key, true)) continue;
            // Past the key and its separator (when the path goes on).
            cursor = path + key.size() + (path[key.size()] != 0 ? 1 : 0);
        }
        start = i;
        return true;
    }
    return false;
}

OrvAlloc::HeapHandle CanonicalLocation(const BinVolumeEntry* table, std::size_t count, LPCWSTR typed) {
    const std::u16string text = typed != nullptr ? typed : u"";
    // An empty, null or "*" location comes back as "*".
    if (text.empty() || text == u"*") return NewString(u"*", 0);
    std::size_t index = 0;
    LPCWSTR cursor = text.c_str();
    if (!FindVolumeForPath(table, count, index, cursor)) {
        // An unmatched location is reported in a message box and yields 0. An allocation failure
        // also yields 0, but shows nothing.
        MessageBoxW(nullptr, MessageTexts::Text(MSG_BIN_LOCATION_UNKNOWN), MessageTexts::Text(MSG_BIN_LOCATION_CAPTION),
                    MB_ICONEXCLAMATION);
        return 0;
    }
    // Example: "C:\docs" with an entry keyed K gives "K\docs".
    return NewString(Field(table[index].volumeKey, kVolumeKeyChars) + u"\\" + cursor, 0);
}

OrvAlloc::HeapHandle BinPathForLocation(const BinVolumeEntry* table, std::size_t count, LPCWSTR path, bool useRoot,
                                        LPCWSTR root) {
    if (table == nullptr || path == nullptr || (useRoot && root == nullptr)) return 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::u16string key = Field(table[i].volumeKey, kVolumeKeyChars);
        // Here the key must match case for case, and the first matching entry wins.
        if (!StartsWith(path, key, false)) continue;
        const LPCWSTR rest = path + key.size() + (path[key.size()] != 0 ? 1 : 0);
        const std::u16string folder = Field(table[i].binFolder, kBinFolderChars);
        const std::u16string result = useRoot ? std::u16string(root) + folder + u"\\" + rest
                                              : u"\\\\?\\" + Field(table[i].volumeName, kVolumeNameChars) + u"RecoveryBin\\" +
                                                    folder + u"\\" + rest;
        return NewString(result, 17);
    }
    return 0;
}

bool DriveLetterForBinFolder(const BinVolumeEntry* table, std::size_t count, LPCWSTR name, WCHAR& letter) {
    if (table == nullptr || name == nullptr) return false;
    for (std::size_t i = 0; i < count; ++i) {
        // The first entry whose bin folder starts name, ignoring case, gives the letter; letter is
        // left unchanged when no entry does.
        if (StartsWith(name, Field(table[i].binFolder, kBinFolderChars), true)) {
            letter = table[i].driveLetter;
            return true;
        }
    }
    return false;
}

}  // namespace BinLocations
