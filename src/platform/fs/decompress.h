// LZNT1, the compression of NTFS compressed files, behind the native decompression entry.
//
// A stream is a run of chunks, each with a 16-bit header: the low 12 bits are the chunk's size
// less 3, bit 15 says whether it is compressed, 0 ends the stream. A stored chunk holds its bytes
// as they are; a compressed one holds groups of a flag byte and eight items, each a literal byte
// (flag bit 0) or a 16-bit back-reference (flag bit 1) whose split between displacement and length
// depends on how far into the chunk's 4096 bytes of output the decompression has come. Every
// chunk but the last stands for 4096 bytes of output; one that gives fewer is followed by zeros.
#pragma once

#include "platform/win/wintypes.h"

inline constexpr WORD COMPRESSION_FORMAT_NONE = 0;
inline constexpr WORD COMPRESSION_FORMAT_DEFAULT = 1;
inline constexpr WORD COMPRESSION_FORMAT_LZNT1 = 2;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_BAD_COMPRESSION_BUFFER = static_cast<NTSTATUS>(0xC0000242);
inline constexpr NTSTATUS STATUS_UNSUPPORTED_COMPRESSION = static_cast<NTSTATUS>(0xC000025F);

// Decompresses `input` into `output`, never reading or writing outside either; *finalSize gets
// the bytes of output produced. Output that does not fit is cut at the buffer's end (success).
NTSTATUS RtlDecompressBuffer(WORD format, BYTE* output, ULONG outputSize, const BYTE* input, ULONG inputSize,
                             ULONG* finalSize);
