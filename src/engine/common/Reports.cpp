/*
 * Decoders that read posted report blocks back into their fields. Each rejects a null or too-short
 * block and gives nothing rather than a partial record. ReadUtf16z is the shared string reader:
 * every name or text must find its NUL inside the bounds it is given. Fixed-size records are
 * copied and checked field by field; variable blocks are checked against the sizes their names
 * imply.
 */
#include "engine/common/Reports.h"

#include <cstring>

std::optional<std::u16string> ReadUtf16z(const BYTE* block, std::size_t size, std::size_t offset, std::size_t* next) {
    // An offset equal to size is allowed; it then fails below because no NUL fits.
    if (block == nullptr || offset > size) return std::nullopt;
    std::size_t at = offset;
    while (at + 2 <= size && LoadLE<WCHAR>(block + at) != 0) at += 2;
    // Also catches an odd trailing byte: a last half-character never counts as a NUL.
    if (at + 2 > size) return std::nullopt;
    std::u16string text((at - offset) / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), block + offset, at - offset);
    if (next != nullptr) *next = at + 2;
    return text;
}

std::optional<FileFoundReport> DecodeFileFound(const BYTE* block, std::size_t size) {
    // Only the header and one NUL are required here; the trailing state bytes are not checked.
    if (block == nullptr || size < kFendrelNameOffset + 2) return std::nullopt;
    FileFoundReport r{};
    std::memcpy(&r.header, block, sizeof r.header);
    if (r.header.PathChars != 0) {
        // A path whose name holds a NUL: its length is in the header, its NUL after it.
        const std::size_t chars = r.header.PathChars;
        // Example: PathChars 3 needs size of at least 32 + 6 + 2 = 40 and a NUL at byte 38;
        // characters before it may be NUL themselves.
        if (kFendrelNameOffset + 2 * chars + 2 > size || LoadLE<WCHAR>(block + kFendrelNameOffset + 2 * chars) != 0) return std::nullopt;
        r.fullName.resize(chars);
        for (std::size_t i = 0; i < chars; ++i) r.fullName[i] = LoadLE<WCHAR>(block + kFendrelNameOffset + 2 * i);
        return r;
    }
    auto name = ReadUtf16z(block, size, kFendrelNameOffset);
    if (!name) return std::nullopt;
    r.fullName = std::move(*name);
    return r;
}

std::optional<FileResultReport> DecodeFileResult(const BYTE* block, std::size_t size) {
    // Twelve bytes is the header plus two empty names' NULs.
    if (block == nullptr || size < kResultNamesOffset + 4) return std::nullopt;
    FileResultReport r{};
    r.resultCode = LoadLE<DWORD>(block);
    r.recordId = LoadLE<DWORD>(block + 4);
    std::size_t next = 0;
    auto oldName = ReadUtf16z(block, size, kResultNamesOffset, &next);
    if (!oldName) return std::nullopt;
    auto newName = ReadUtf16z(block, size, next);
    if (!newName) return std::nullopt;
    // The reason ends a block of the size the two names make (an older, shorter block has none).
    if (size == FileResultBlockSize(oldName->size(), newName->size())) r.reason = LoadLE<DWORD>(block + size - kResultReasonFromEnd);
    r.oldName = std::move(*oldName);
    r.newName = std::move(*newName);
    return r;
}

namespace {
template <typename Record>
std::optional<ProgressReport> DecodePercentAndText(const BYTE* block, std::size_t size) {
    if (block == nullptr || size < sizeof(Record)) return std::nullopt;
    ProgressReport r{};
    r.percent = LoadLE<DWORD>(block);
    // Bounded by the record, not the block, so the text must end inside its Text field and extra
    // bytes after the record are ignored.
    auto text = ReadUtf16z(block, sizeof(Record), offsetof(Record, Text));
    if (!text) return std::nullopt;
    r.text = std::move(*text);
    return r;
}
}  // namespace

std::optional<ProgressReport> DecodeProgress(const BYTE* block, std::size_t size) {
    return DecodePercentAndText<ProgressRecord>(block, size);
}

std::optional<ProgressReport> DecodeRecoverProgress(const BYTE* block, std::size_t size) {
    return DecodePercentAndText<RecoverProgressRecord>(block, size);
}

std::optional<MessageBoxRequest> DecodeMessageBox(const BYTE* block, std::size_t size) {
    // Style and OnceSlot are copied as they lie in the block, without a byte-order conversion.
    if (block == nullptr || size < sizeof(MessageBoxRequest)) return std::nullopt;
    MessageBoxRequest r{};
    std::memcpy(&r, block, sizeof r);
    // Make sure both texts end inside their fields, whatever the sender wrote.
    r.Text[std::size(r.Text) - 1] = 0;
    r.Caption[std::size(r.Caption) - 1] = 0;
    return r;
}
