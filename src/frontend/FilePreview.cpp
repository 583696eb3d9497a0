/*
 * Reads a found file through its engine by packing a one-file recover request and passing it to
 * that engine's read-to-sink call, so the bytes come out as a recovery would write them. ReadLook
 * puts a Kept sink in front so the read stops at a limit. KindOf judges the bytes by picture
 * signatures and UTF-16 marks, and otherwise by decoding the first 64 KiB with TextOf. TextOf and
 * IsUtf8 share Utf8At, which decodes one UTF-8 sequence.
 */
#include "frontend/FilePreview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/exfat/ExfKestrun.h"
#include "engine/fat/FueKestrun.h"
#include "engine/ntfs/NueKestrun.h"
#include "frontend/RecoverSelection.h"

namespace FilePreview {
namespace {

// Keeps the first `limit` bytes and wants no more after them.
class Kept final : public RecoverShell::ByteSink {
public:
    Kept(std::vector<BYTE>& bytes, std::size_t limit) : bytes_(bytes), limit_(limit) {}
    // Appends only what still fits and returns false once `limit` bytes are kept, so the read can
    // stop. With limit 10, 6 bytes kept and a chunk of 8, it appends 4 and returns false.
    bool Take(const BYTE* data, std::size_t length) override {
        const std::size_t room = limit_ - bytes_.size();
        bytes_.insert(bytes_.end(), data, data + std::min(room, length));
        return bytes_.size() < limit_;
    }

private:
    std::vector<BYTE>& bytes_;
    std::size_t limit_;
};

bool StartsWith(std::span<const BYTE> bytes, std::initializer_list<BYTE> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// "BM" and one of the header sizes a Windows bitmap has.
bool IsBitmap(std::span<const BYTE> bytes) {
    if (!StartsWith(bytes, {'B', 'M'}) || bytes.size() < 26) return false;
    // Bytes 14 to 17 are read as a little-endian DWORD, and the length test above keeps them in
    // range.
    const DWORD header = bytes[14] | bytes[15] << 8 | static_cast<DWORD>(bytes[16]) << 16 | static_cast<DWORD>(bytes[17]) << 24;
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
}

// The length of the UTF-8 sequence at `at` and its character; 0 when it is not a whole, shortest one.
std::size_t Utf8At(std::span<const BYTE> bytes, std::size_t at, char32_t& c) {
    const BYTE lead = bytes[at];
    // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A continuation byte or any other lead gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > bytes.size()) return 0;
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[at + i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (bytes[at + i] & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past U+10FFFF and surrogate halves are refused. For 0xC3 0xA9, c is
    // 0x03 and then 0x03 << 6 | 0x29 = 0xE9, which is not below 0x80, so the length is 2. For 0xC0
    // 0x80, c is 0, which is below 0x80, so the sequence fails.
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

// Whether the bytes are UTF-8 throughout (a sequence cut by the end of what was read excepted).
bool IsUtf8(std::span<const BYTE> bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t c = 0;
        const std::size_t length = Utf8At(bytes, at, c);
        // A failed sequence is forgiven only as the last one: fewer than 4 bytes must be left and
        // the byte must be a lead byte (top two bits set). A read ending in 0xE2 0x82 is an
        // example.
        if (length == 0) return bytes.size() - at < 4 && (bytes[at] & 0xC0) == 0xC0;
        at += length;
    }
    return true;
}

bool ShownAsText(char32_t c) { return c >= 0x20 ? c != 0x7F && (c < 0x80 || c >= 0xA0) : c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

Status Read(const FoundFiles& files, std::size_t index, Controller::Engine engine, RecoverShell::ByteSink& sink) {
    Status status;
    if (Controller::StateOf(engine) != ENGINE_IDLE) {
        status.busy = true;
        return status;
    }
    const std::size_t picked[] = {index};
    // The destination is never used: nothing is made.
    OwnedRequest request = PackRequest(RecoverSelection::BuildPayload(files, picked, u"/", false, engine));
    // When no request comes out, the default ENG_STATUS_FAILED stays with busy false. BuildPayload
    // gives nothing, for instance, for an NTFS record that is not above 0.
    if (request.Empty()) return status;
    RequestBuffer buffer = request.Buffer();
    switch (engine) {
        case Controller::Engine::Ntfs: status.status = NueKestrun::KestrunFileToSink(&buffer, sink); break;
        case Controller::Engine::ExFat: status.status = ExfKestrun::KestrunFileToSink(&buffer, sink); break;
        case Controller::Engine::Fat: status.status = FueKestrun::KestrunFileToSink(&buffer, sink); break;
    }
    return status;
}

Look ReadLook(const FoundFiles& files, std::size_t index, Controller::Engine engine, std::size_t limit) {
    Look look;
    look.size = files.Header(index).DataSize;
    // Reserves no more than the file can give, so a small file does not take the whole limit.
    look.bytes.reserve(static_cast<std::size_t>(std::min<ULONGLONG>(look.size, limit)));
    Kept kept(look.bytes, limit);
    look.status = Read(files, index, engine, kept);
    return look;
}

Kind KindOf(std::span<const BYTE> bytes) {
    if (StartsWith(bytes, {0xFF, 0xD8, 0xFF}) || StartsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) ||
        StartsWith(bytes, {'G', 'I', 'F', '8'}) || IsBitmap(bytes)) {
        return Kind::Picture;
    }
    if (StartsWith(bytes, {0xFF, 0xFE}) || StartsWith(bytes, {0xFE, 0xFF})) return Kind::Text;
    if (bytes.empty()) return Kind::Binary;
    // The start tells: a text does not turn into something else after its first 64 KiB.
    const std::u16string text = TextOf(bytes.first(std::min<std::size_t>(bytes.size(), 65536)));
    // In Latin-1 text, bytes 0x80 to 0x9F make the result Binary. Control characters other than
    // tab, line feed, carriage return and form feed do so in any text.
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return (c >= 0xD800 && c <= 0xDFFF) || ShownAsText(c); })
               ? Kind::Text
               : Kind::Binary;
}

std::u16string TextOf(std::span<const BYTE> bytes) {
    std::u16string text;
    const bool little = StartsWith(bytes, {0xFF, 0xFE}), big = StartsWith(bytes, {0xFE, 0xFF});
    if (little || big) {
        for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
            text += static_cast<char16_t>(little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1]);
        }
        return text;
    }
    std::size_t at = StartsWith(bytes, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
    if (!IsUtf8(bytes)) {
        // For bytes that are not UTF-8, each byte becomes the character of the same value.
        for (const BYTE b : bytes) text += static_cast<char16_t>(b);
        return text;
    }
    while (at < bytes.size()) {
        char32_t c = 0;
        const std::size_t length = Utf8At(bytes, at, c);
        if (length == 0) break;  // the cut sequence at the end
        if (c >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair. U+1F600 gives 0xF600, so the high
            // unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(c);
        }
        at += length;
    }
    return text;
}

std::string HexLines(std::span<const BYTE> bytes) {
    std::string lines;
    lines.reserve(bytes.size() / 16 * 78 + 78);
    char cell[24];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::snprintf(cell, sizeof cell, "%08zx ", at);
        lines += cell;
        for (std::size_t i = at; i < at + 16; ++i) {
            if (i < bytes.size()) {
                std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
                lines += cell;
            } else {
                // A short last line is padded so that its ASCII column lines up with the full
                // lines above it.
                lines += "   ";
            }
            if (i == at + 7) lines += ' ';
        }
        lines += "  |";
        for (std::size_t i = at; i < std::min(at + 16, bytes.size()); ++i) {
            lines += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        }
        lines += "|\n";
    }
    return lines;
}

}  // namespace FilePreview
