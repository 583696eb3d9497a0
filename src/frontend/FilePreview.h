// A found file's bytes before it is recovered, for a look (the desktop's preview) or a script
// (kestrex-cli cat): read through its engine exactly as its recovery would write them ("*" where
// clusters are taken now), into memory or a stream, never into a file. Also what the bytes are
// (a picture, a text, anything else) and how a text or the rest is shown.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/RecoverShell.h"
#include "frontend/FoundFiles.h"

namespace FilePreview {

// What a look reads at most: enough for any picture a preview shows, little enough for memory.
inline constexpr std::size_t kLookBytes = 16u << 20;

// How a read went: the engine's status (RESULT_WRITTEN, RESULT_WRITTEN_FILLED, or why nothing
// could be read), or `busy` when the engine was running a search or recovery and nothing was read.
struct Status {
    DWORD status = ENG_STATUS_FAILED;
    bool busy = false;
    bool Read() const { return !busy && (status == RESULT_WRITTEN || status == RESULT_WRITTEN_FILLED); }
    bool Filled() const { return !busy && status == RESULT_WRITTEN_FILLED; }
};

// File `index` of `files` (found by a search of `engine`'s volume, the last one it searched),
// handed to `sink` step by step. Runs on the calling thread, for as long as the reading takes.
Status Read(const FoundFiles& files, std::size_t index, Controller::Engine engine, RecoverShell::ByteSink& sink);

// The first `limit` bytes of a file, kept in memory.
struct Look {
    Status status;
    std::vector<BYTE> bytes;
    ULONGLONG size = 0;  // the file's own size
    bool Cut() const { return bytes.size() < size; }
};
Look ReadLook(const FoundFiles& files, std::size_t index, Controller::Engine engine, std::size_t limit = kLookBytes);

// What the bytes begin as: a picture the preview can show (JPEG, PNG, GIF, BMP, by their
// signatures), a text (a UTF-16 mark, or UTF-8 or Latin-1 without control characters other than
// tab, line and page breaks), or anything else.
enum class Kind { Picture, Text, Binary };
Kind KindOf(std::span<const BYTE> bytes);

// A text's characters: UTF-16 (little or big endian) after its mark, else UTF-8 where every
// sequence is whole (one cut at the end of the bytes read is left out), else Latin-1.
std::u16string TextOf(std::span<const BYTE> bytes);

// Hex lines of 16 bytes: the offset, the bytes, and the printable ASCII ones ("." for the rest).
std::string HexLines(std::span<const BYTE> bytes);

}  // namespace FilePreview
