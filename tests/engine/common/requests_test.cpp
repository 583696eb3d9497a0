/*
 * Checks how requests are packed and read back: a 48-byte header before the payload, search
 * payloads with their three strings and optional limits, and the NTFS and FAT recover lists that
 * end in kRecoverListEnd. Round trips check that every field comes back unchanged. Cuts at every
 * length and damaged header bytes check that parsing refuses the request instead of reading past
 * the data.
 */
#include "engine/common/Requests.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The pattern holds a non-ASCII character so the UTF-16 strings are checked beyond ASCII.
SearchRequest SampleSearch() {
    SearchRequest s;
    s.bIncludeSubDirectories = 0;
    s.SearchOptions = SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER;
    s.FilePattern = u"*.d\u00f6c";
    s.SearchPath = u"\\Docs\\Old\\";
    s.VolumeRoot = u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
    return s;
}

// Reads the header first, then parses the payload it points at; either step failing gives no
// request.
std::optional<SearchRequest> Unpack(OwnedRequest& request) {
    const BYTE* payload = nullptr;
    std::size_t length = 0;
    if (!ReadRequestPayload(request.Buffer(), &payload, &length)) return std::nullopt;
    return ParseSearchPayload(payload, length);
}

TEST(RequestBuffer, HeaderBytesAndPayloadPlacement) {
    const std::vector<BYTE> payload = BuildSearchPayload(SampleSearch());
    OwnedRequest request = PackRequest(payload);
    const auto& b = request.Bytes();
    // Byte 0 is the header length, bytes 1 to 3 the payload length in little-endian order, bytes 4
    // to 7 the signature, bytes 8 and 9 the version, and the rest zero.
    ASSERT_EQ(b.size(), 48 + payload.size());
    EXPECT_EQ(b[0], 48);
    // The payload length has only three bytes, so a payload must stay below 16 MiB.
    EXPECT_EQ(b[1] | (b[2] << 8) | (b[3] << 16), static_cast<int>(payload.size()));
    EXPECT_EQ(std::memcmp(b.data() + 4, "CsbS", 4), 0);
    EXPECT_EQ(b[8], 0);
    // A version byte of 2 is refused further down.
    EXPECT_EQ(b[9], 1);
    for (int i = 10; i < 48; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::memcmp(b.data() + 48, payload.data(), payload.size()), 0);
}

TEST(SearchRequest, RoundTripsAndIsSizedAsTheDialogSizesIt) {
    const SearchRequest s = SampleSearch();
    const auto payload = BuildSearchPayload(s);
    // 14 = 4 bytes of the subfolder flag, 2 of options, a 2-byte NUL after each of the three
    // strings, and 2 spare bytes.
    EXPECT_EQ(payload.size(), 2 * (s.FilePattern.size() + s.SearchPath.size() + s.VolumeRoot.size()) + 14);
    EXPECT_EQ(payload[0], 0);        // bIncludeSubDirectories
    EXPECT_EQ(payload[4], 1);        // SearchOptions
    EXPECT_EQ(payload[6], u'*');     // the pattern starts at offset 6
    OwnedRequest request = PackRequest(payload);
    const auto back = Unpack(request);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->bIncludeSubDirectories, 0u);
    EXPECT_EQ(back->SearchOptions, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    EXPECT_EQ(back->FilePattern, s.FilePattern);
    EXPECT_EQ(back->SearchPath, s.SearchPath);
    EXPECT_EQ(back->VolumeRoot, s.VolumeRoot);
}

// Limits travel after the strings, flagged in the options; a search without any keeps the
// layout above byte for byte, and a flagged one cut inside its limits is refused.
TEST(SearchRequest, SizeAndTimeLimitsTravelOnlyWhenTheyLimit) {
    SearchRequest s = SampleSearch();
    s.Limits.minSize = 4096;
    s.Limits.modifiedBefore = 0x01D6'0000'0000'0000ULL;
    const auto payload = BuildSearchPayload(s);
    const auto plain = BuildSearchPayload(SampleSearch());
    // Four 8-byte limits follow the strings: minimum and maximum size, then modified-from and
    // modified-before.
    EXPECT_EQ(payload.size(), plain.size() + 32);
    EXPECT_EQ(payload[4], SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LIMITS);
    const auto back = ParseSearchPayload(payload.data(), payload.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Limits.minSize, 4096u);
    // Unset limits read back as no limit: a maximum of all ones and a start time of 0.
    EXPECT_EQ(back->Limits.maxSize, ~0ULL);
    EXPECT_EQ(back->Limits.modifiedFrom, 0u);
    EXPECT_EQ(back->Limits.modifiedBefore, s.Limits.modifiedBefore);
    // Dropping the last 10 bytes cuts into the limits, and such a payload is refused.
    EXPECT_FALSE(ParseSearchPayload(payload.data(), payload.size() - 2 - 8).has_value());
    EXPECT_FALSE(ParseSearchPayload(plain.data(), plain.size())->Limits.Any());
    // A flag set by hand with nothing after the strings is a malformed request.
    auto flagged = plain;
    flagged[4] |= SEARCH_OPTION_LIMITS;
    EXPECT_FALSE(ParseSearchPayload(flagged.data(), flagged.size()).has_value());
}

TEST(SearchRequest, EveryTruncationAndDamagedHeaderIsRefused) {
    SearchRequest s = SampleSearch();
    s.VolumeRoot = u"X:\\";
    const auto payload = BuildSearchPayload(s);
    // Cut the strings short: each prefix that ends before the volume root's NUL is refused.
    const std::size_t needed = payload.size() - 2;  // the two spare bytes are not needed
    // With the root "X:\\" the strings hold 5 + 10 + 3 = 18 characters, so the payload is 36 + 14
    // = 50 bytes and 48 of them are needed.
    for (std::size_t len = 0; len < needed; ++len) {
        EXPECT_FALSE(ParseSearchPayload(payload.data(), len).has_value()) << len;
    }
    EXPECT_TRUE(ParseSearchPayload(payload.data(), needed).has_value());

    struct Damage {
        const char* what;
        std::size_t offset;
        BYTE value;
    };
    // A header length of 47 instead of 48; a third length byte of 1, which adds 65536 to the
    // payload length; a wrong signature; version 2.
    const Damage damages[] = {
        {"header length", 0, 47}, {"payload longer than the buffer", 3, 0x01}, {"signature", 4, 'X'},
        {"version", 9, 2},
    };
    for (const auto& d : damages) {
        OwnedRequest request = PackRequest(payload);
        std::vector<BYTE> bytes = request.Bytes();
        bytes[d.offset] = d.value;
        OwnedRequest damaged(bytes);
        EXPECT_FALSE(Unpack(damaged).has_value()) << d.what;
    }
    // A buffer cut below its header, or whose used size is shorter than the payload.
    OwnedRequest request = PackRequest(payload);
    // Used and Capacity of 40 are below the 48-byte header.
    RequestBuffer cut = request.Buffer();
    const BYTE* p = nullptr;
    std::size_t n = 0;
    cut.Used = cut.Capacity = 40;
    EXPECT_FALSE(ReadRequestPayload(cut, &p, &n));
    cut = request.Buffer();
    // One byte short of the header plus payload is refused too.
    cut.Used -= 1;
    EXPECT_FALSE(ReadRequestPayload(cut, &p, &n));
}

// An empty volume root and one of 51 characters are refused; 50 characters is the most accepted.
TEST(SearchRequest, VolumeRootMustBePresentAndAtMost50Characters) {
    SearchRequest s = SampleSearch();
    s.VolumeRoot = u"";
    auto payload = BuildSearchPayload(s);
    EXPECT_FALSE(ParseSearchPayload(payload.data(), payload.size()).has_value());
    s.VolumeRoot = std::u16string(51, u'V');
    payload = BuildSearchPayload(s);
    EXPECT_FALSE(ParseSearchPayload(payload.data(), payload.size()).has_value());
    s.VolumeRoot = std::u16string(50, u'V');
    payload = BuildSearchPayload(s);
    EXPECT_TRUE(ParseSearchPayload(payload.data(), payload.size()).has_value());
}

TEST(RecoverRequest, NtfsEntriesRoundTripWithTheirSize) {
    NtfsRecoverRequest r;
    r.DestinationFolder = u"/home/ann/Recovered_Files/";
    r.RecoverOptions = RECOVER_OPTION_RECREATE_FOLDERS;
    r.Entries = {{38, 0}, {0x7FFFFFFF, 0}, {1042, 0}};
    const auto payload = BuildRecoverPayload(r);
    // The destination with its NUL, then 4 bytes of options, 12 bytes per entry, and 12 more for
    // the terminator and what follows it.
    const std::size_t d = 2 * (r.DestinationFolder.size() + 1);
    EXPECT_EQ(payload.size(), d + 12 * (r.Entries.size() + 1));
    // With three entries the terminator sits at d + 4 + 36.
    EXPECT_EQ(LoadLE<DWORD>(payload.data() + d + 4 + 12 * 3), kRecoverListEnd);
    const auto back = ParseNtfsRecoverPayload(payload.data(), payload.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->DestinationFolder, r.DestinationFolder);
    EXPECT_EQ(back->RecoverOptions, RECOVER_OPTION_RECREATE_FOLDERS);
    ASSERT_EQ(back->Entries.size(), 3u);
    EXPECT_EQ(back->Entries[1].FileRecordNumber, 0x7FFFFFFFu);

    r.Entries.clear();  // an empty list is the terminator alone
    const auto empty = BuildRecoverPayload(r);
    const auto backEmpty = ParseNtfsRecoverPayload(empty.data(), empty.size());
    ASSERT_TRUE(backEmpty.has_value());
    EXPECT_TRUE(backEmpty->Entries.empty());
}

// Each FAT entry is two 4-byte ids, then the path and its NUL.
TEST(RecoverRequest, FatEntriesSitWhereTheDialogPutsThem) {
    FatRecoverRequest r;
    r.DestinationFolder = u"/tmp/out";
    r.Entries = {{7, 0x00020003, std::u16string(10, u'a')}, {9, 0, std::u16string(20, u'b')}};
    const auto payload = BuildRecoverPayload(r);
    // "/tmp/out" has 8 characters, so d is 18.
    const std::size_t d = 2 * (r.DestinationFolder.size() + 1);
    EXPECT_EQ(payload.size(), d + 92);
    EXPECT_EQ(LoadLE<DWORD>(payload.data() + d + 4), 7u);
    EXPECT_EQ(LoadLE<DWORD>(payload.data() + d + 34), 9u);
    // The first entry takes 8 + 20 + 2 = 30 bytes and the second 8 + 40 + 2 = 50, so the
    // terminator is at d + 34 + 50, and 4 more bytes make the total d + 92.
    EXPECT_EQ(LoadLE<DWORD>(payload.data() + d + 84), kRecoverListEnd);
    const auto back = ParseFatRecoverPayload(payload.data(), payload.size());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->Entries.size(), 2u);
    EXPECT_EQ(back->Entries[0].RecordId2, 0x00020003u);
    EXPECT_EQ(back->Entries[1].Path, std::u16string(20, u'b'));
}

TEST(RecoverRequest, AListWithoutItsTerminatorIsRefused) {
    NtfsRecoverRequest n;
    n.DestinationFolder = u"/d";
    n.Entries = {{38, 0}};
    auto np = BuildRecoverPayload(n);
    // The terminator is followed by 4 bytes, so every cut that stops short of the whole terminator
    // is refused.
    const std::size_t terminatorAt = np.size() - 8;
    for (std::size_t len = 0; len < terminatorAt + 4; ++len) {
        EXPECT_FALSE(ParseNtfsRecoverPayload(np.data(), len).has_value()) << len;
    }
    // Writing 39 over the terminator makes it the start of another entry, which the remaining
    // bytes cannot hold.
    StoreLE<DWORD>(np.data() + terminatorAt, 39);  // the terminator overwritten by another entry start
    EXPECT_FALSE(ParseNtfsRecoverPayload(np.data(), np.size()).has_value());

    FatRecoverRequest f;
    f.DestinationFolder = u"/d";
    f.Entries = {{1, 2, u"\\a.txt"}};
    const auto fp = BuildRecoverPayload(f);
    // The same holds for FAT: every length short of the final 4 bytes is refused.
    for (std::size_t len = 0; len < fp.size() - 4; ++len) {
        EXPECT_FALSE(ParseFatRecoverPayload(fp.data(), len).has_value()) << len;
    }
}

}  // namespace
