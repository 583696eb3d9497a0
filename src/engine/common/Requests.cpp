/*
 * Builds and reads the request blocks that carry a search or recover order to an engine.
 * PackRequest puts a header in front of a payload; ReadRequestPayload checks that header and finds
 * the payload again. Each Build function writes a payload through PayloadWriter in little-endian
 * order, and its Parse partner reads it back through PayloadReader, refusing any field or string
 * that runs past the end. The two recover layouts share one shape: the destination, the options,
 * the entries, and a terminator value that ends the list.
 */
#include "engine/common/Requests.h"

#include <algorithm>
#include <cstring>

#include "engine/common/Reports.h"

namespace {

// Appends little-endian values and NUL-terminated UTF-16 strings to a payload.
class PayloadWriter {
public:
    explicit PayloadWriter(std::size_t reserve) { bytes_.reserve(reserve); }
    template <typename T>
    void Put(T value) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + sizeof value);
        StoreLE(bytes_.data() + at, value);
    }
    void PutString(const std::u16string& text) {
        for (char16_t c : text) Put<WCHAR>(c);
        Put<WCHAR>(0);
    }
    void PadTo(std::size_t size) {
        // Only grows: a payload already longer than `size` is left as it is.
        if (bytes_.size() < size) bytes_.resize(size, 0);
    }
    // Moves the bytes out; the writer is empty afterwards.
    std::vector<BYTE> Take() { return std::move(bytes_); }

private:
    std::vector<BYTE> bytes_;
};

// Reads the same shapes back, refusing anything that runs past the end.
class PayloadReader {
public:
    PayloadReader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
    template <typename T>
    bool Get(T& value) {
        // at_ only advances after this check, so it never exceeds size_ and the subtraction cannot
        // wrap.
        if (data_ == nullptr || size_ - at_ < sizeof value) return false;
        value = LoadLE<T>(data_ + at_);
        at_ += sizeof value;
        return true;
    }
    bool GetString(std::u16string& text) {
        std::size_t next = 0;
        // On failure at_ stays put; on success it moves past the string's NUL.
        auto s = ReadUtf16z(data_, size_, at_, &next);
        if (!s) return false;
        text = std::move(*s);
        at_ = next;
        return true;
    }

private:
    const BYTE* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

OwnedRequest PackRequest(const std::vector<BYTE>& payload) {
    // A payload over kMaxRequestPayload gives an empty OwnedRequest.
    if (payload.size() > kMaxRequestPayload) return OwnedRequest();
    std::vector<BYTE> block(kRequestHeaderSize + payload.size(), 0);
    // The low byte holds the header size and the rest holds the payload length; example: a
    // 100-byte payload gives the header size OR 0x6400.
    const auto first = static_cast<DWORD>(kRequestHeaderSize | (payload.size() << 8));
    StoreLE(block.data(), first);
    StoreLE(block.data() + 4, kRequestSignature);
    block[9] = kRequestVersion;
    if (!payload.empty()) std::memcpy(block.data() + kRequestHeaderSize, payload.data(), payload.size());
    return OwnedRequest(std::move(block));
}

bool ReadRequestPayload(const RequestBuffer& request, const BYTE** payload, std::size_t* length) {
    if (request.Block == nullptr || payload == nullptr || length == nullptr) return false;
    // A Used of 0 means the whole capacity; a larger Used is cut to Capacity.
    const std::size_t available = request.Used != 0 ? std::min(request.Used, request.Capacity) : request.Capacity;
    if (available < kRequestHeaderSize) return false;
    const DWORD first = LoadLE<DWORD>(request.Block);
    const std::size_t headerLength = first & 0xFF;
    const std::size_t payloadLength = first >> 8;
    if (headerLength != kRequestHeaderSize || LoadLE<DWORD>(request.Block + 4) != kRequestSignature ||
        request.Block[9] != kRequestVersion || payloadLength > available - headerLength) {
        return false;
    }
    *payload = request.Block + headerLength;
    *length = payloadLength;
    return true;
}

std::vector<BYTE> BuildSearchPayload(const SearchRequest& r) {
    // Sized as the search dialog sizes it: the strings, their NULs and two spare bytes.
    const bool limits = r.Limits.Any();
    // 14 bytes are the DWORD, the WORD, three NULs and two spare bytes; example: pattern 3, path 0
    // and root 3 characters give 26 bytes, 24 written and 2 padded.
    const std::size_t size = 2 * (r.FilePattern.size() + r.SearchPath.size() + r.VolumeRoot.size()) + 14 +
                             (limits ? 4 * sizeof(ULONGLONG) : 0);
    PayloadWriter w(size);
    w.Put<DWORD>(r.bIncludeSubDirectories);
    // The limits bit is set exactly when limits are written, whatever the caller's options said.
    w.Put<WORD>(static_cast<WORD>((r.SearchOptions & ~SEARCH_OPTION_LIMITS) | (limits ? SEARCH_OPTION_LIMITS : 0)));
    w.PutString(r.FilePattern);
    w.PutString(r.SearchPath);
    w.PutString(r.VolumeRoot);
    if (limits) {
        w.Put<ULONGLONG>(r.Limits.minSize);
        w.Put<ULONGLONG>(r.Limits.maxSize);
        w.Put<ULONGLONG>(r.Limits.modifiedFrom);
        w.Put<ULONGLONG>(r.Limits.modifiedBefore);
    }
    w.PadTo(size);
    return w.Take();
}

std::optional<SearchRequest> ParseSearchPayload(const BYTE* payload, std::size_t length) {
    PayloadReader r(payload, length);
    SearchRequest s;
    if (!r.Get(s.bIncludeSubDirectories) || !r.Get(s.SearchOptions) || !r.GetString(s.FilePattern) ||
        !r.GetString(s.SearchPath) || !r.GetString(s.VolumeRoot)) {
        return std::nullopt;
    }
    // An empty root, or one longer than kMaxVolumeRootChars, is refused even when the payload
    // reads whole.
    if (s.VolumeRoot.empty() || s.VolumeRoot.size() > kMaxVolumeRootChars) return std::nullopt;
    // Limits are read only when the bit is set; any bytes after them are ignored.
    if ((s.SearchOptions & SEARCH_OPTION_LIMITS) != 0 &&
        (!r.Get(s.Limits.minSize) || !r.Get(s.Limits.maxSize) || !r.Get(s.Limits.modifiedFrom) ||
         !r.Get(s.Limits.modifiedBefore))) {
        return std::nullopt;
    }
    return s;
}

namespace {

// Destination, options, the entries as `putEntry` writes each, the terminator, then zeros up to
// `size` (the four spare bytes both layouts end with).
template <typename Request, typename PutEntry>
std::vector<BYTE> BuildRecover(const Request& r, std::size_t size, PutEntry&& putEntry) {
    PayloadWriter w(size);
    w.PutString(r.DestinationFolder);
    w.Put<DWORD>(r.RecoverOptions);
    for (const auto& e : r.Entries) putEntry(w, e);
    // The terminator is written even with no entries, so the Parse functions always find the end
    // of the list.
    w.Put<DWORD>(kRecoverListEnd);
    w.PadTo(size);
    return w.Take();
}

}  // namespace

std::vector<BYTE> BuildRecoverPayload(const NtfsRecoverRequest& r) {
    // 12 bytes an entry.
    const std::size_t size = 2 * (r.DestinationFolder.size() + 1) + kNtfsRecoverEntrySize * (r.Entries.size() + 1);
    return BuildRecover(r, size, [](PayloadWriter& w, const NtfsRecoverEntry& e) {
        w.Put<DWORD>(e.FileRecordNumber);
        w.Put<WORD>(e.StreamIndex);
        // Reserved fields are always written as zero and dropped when parsed.
        w.Put<WORD>(0);
        w.Put<DWORD>(0);
    });
}

std::vector<BYTE> BuildRecoverPayload(const FatRecoverRequest& r) {
    // Per entry two keys and the path.
    std::size_t size = 2 * (r.DestinationFolder.size() + 1) + 12;
    for (const auto& e : r.Entries) size += 10 + 2 * e.Path.size();
    return BuildRecover(r, size, [](PayloadWriter& w, const FatRecoverEntry& e) {
        w.Put<DWORD>(e.RecordId1);
        w.Put<DWORD>(e.RecordId2);
        w.PutString(e.Path);
    });
}

std::optional<NtfsRecoverRequest> ParseNtfsRecoverPayload(const BYTE* payload, std::size_t length) {
    PayloadReader r(payload, length);
    NtfsRecoverRequest q;
    if (!r.GetString(q.DestinationFolder) || !r.Get(q.RecoverOptions)) return std::nullopt;
    for (;;) {
        NtfsRecoverEntry e{};
        if (!r.Get(e.FileRecordNumber)) return std::nullopt;  // no terminator inside the payload
        // A record number equal to kRecoverListEnd always ends the list and can never be an entry;
        // bytes after the terminator are ignored.
        if (e.FileRecordNumber == kRecoverListEnd) return q;
        WORD unused16 = 0;
        DWORD unused32 = 0;
        if (!r.Get(e.StreamIndex) || !r.Get(unused16) || !r.Get(unused32)) return std::nullopt;
        q.Entries.push_back(e);
    }
}

std::optional<FatRecoverRequest> ParseFatRecoverPayload(const BYTE* payload, std::size_t length) {
    PayloadReader r(payload, length);
    FatRecoverRequest q;
    if (!r.GetString(q.DestinationFolder) || !r.Get(q.RecoverOptions)) return std::nullopt;
    for (;;) {
        FatRecoverEntry e{};
        if (!r.Get(e.RecordId1)) return std::nullopt;
        // As with NTFS, the first key doubles as the terminator check, so a RecordId1 equal to
        // kRecoverListEnd ends the list.
        if (e.RecordId1 == kRecoverListEnd) return q;
        if (!r.Get(e.RecordId2) || !r.GetString(e.Path)) return std::nullopt;
        q.Entries.push_back(std::move(e));
    }
}
