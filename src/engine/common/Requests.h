// Requests from the user interface to an engine: the request buffer (a 48-byte header, then the
// payload) and the search and recover payloads, with builders for the sending side and parsers
// for the engines. A parser never reads past the buffer it is given: a truncated or malformed
// request is refused as a whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/wintypes.h"

// A caller-owned block: {start, capacity, bytes used}.
struct RequestBuffer {
    BYTE* Block = nullptr;
    DWORD Capacity = 0;
    DWORD Used = 0;
};

inline constexpr std::size_t kRequestHeaderSize = 48;
inline constexpr DWORD kRequestSignature = 0x53627343;  // "CsbS"
inline constexpr BYTE kRequestVersion = 1;
inline constexpr std::size_t kMaxRequestPayload = 0xFFFFFF;  // three bytes of length

// Owns the bytes of one request buffer.
class OwnedRequest {
public:
    OwnedRequest() = default;
    explicit OwnedRequest(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
    RequestBuffer Buffer() {
        return RequestBuffer{bytes_.data(), static_cast<DWORD>(bytes_.size()), static_cast<DWORD>(bytes_.size())};
    }
    const std::vector<BYTE>& Bytes() const { return bytes_; }
    bool Empty() const { return bytes_.empty(); }

private:
    std::vector<BYTE> bytes_;
};

// Wraps a payload in a request buffer; empty when the payload is too long for the header.
OwnedRequest PackRequest(const std::vector<BYTE>& payload);
// Checks the header and finds the payload inside the buffer.
bool ReadRequestPayload(const RequestBuffer& request, const BYTE** payload, std::size_t* length);

inline constexpr WORD SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER = 0x1;
// FAT: also scan the free clusters of the data area for folders no walked folder leads to.
inline constexpr WORD SEARCH_OPTION_LOST_FOLDERS = 0x2;
// The request carries size and time limits (SearchLimits) after its strings.
inline constexpr WORD SEARCH_OPTION_LIMITS = 0x4;
inline constexpr std::size_t kMaxVolumeRootChars = 50;

// Which found files a search lists by their size and modification time, bounds included
// (`modifiedBefore` excluded): times in the ticks of the file's listed time, as the record
// carries it.
struct SearchLimits {
    ULONGLONG minSize = 0;
    ULONGLONG maxSize = ~0ULL;
    ULONGLONG modifiedFrom = 0;
    ULONGLONG modifiedBefore = ~0ULL;

    bool Any() const { return minSize != 0 || maxSize != ~0ULL || modifiedFrom != 0 || modifiedBefore != ~0ULL; }
    bool Keeps(ULONGLONG size, ULONGLONG modified) const {
        return size >= minSize && size <= maxSize && modified >= modifiedFrom && modified < modifiedBefore;
    }
};

struct SearchRequest {
    DWORD bIncludeSubDirectories = 1;
    WORD SearchOptions = 0;
    std::u16string FilePattern;
    std::u16string SearchPath;  // without the drive, ending in "\"; the root is "\"
    std::u16string VolumeRoot;  // "X:\" or "\\?\Volume{...}\"
    SearchLimits Limits;        // sent (with SEARCH_OPTION_LIMITS) only when it limits anything
};

std::vector<BYTE> BuildSearchPayload(const SearchRequest& request);
std::optional<SearchRequest> ParseSearchPayload(const BYTE* payload, std::size_t length);

inline constexpr DWORD RECOVER_OPTION_RECREATE_FOLDERS = 0x1;
// A file whose plain name is already in its folder with the same size and time is skipped.
inline constexpr DWORD RECOVER_OPTION_SKIP_EXISTING = 0x2;
inline constexpr DWORD kRecoverListEnd = 0xFFFFFFFF;
inline constexpr std::size_t kNtfsRecoverEntrySize = 12;

struct NtfsRecoverEntry {
    DWORD FileRecordNumber;
    WORD StreamIndex;
};
struct FatRecoverEntry {
    DWORD RecordId1;
    DWORD RecordId2;
    std::u16string Path;  // the file's listed folder and name
};
template <typename Entry>
struct RecoverRequest {
    std::u16string DestinationFolder;
    DWORD RecoverOptions = 0;
    std::vector<Entry> Entries;
};
using NtfsRecoverRequest = RecoverRequest<NtfsRecoverEntry>;
using FatRecoverRequest = RecoverRequest<FatRecoverEntry>;

std::vector<BYTE> BuildRecoverPayload(const NtfsRecoverRequest& request);
std::vector<BYTE> BuildRecoverPayload(const FatRecoverRequest& request);
std::optional<NtfsRecoverRequest> ParseNtfsRecoverPayload(const BYTE* payload, std::size_t length);
std::optional<FatRecoverRequest> ParseFatRecoverPayload(const BYTE* payload, std::size_t length);
