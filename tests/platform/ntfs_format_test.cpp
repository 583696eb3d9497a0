// The NTFS layouts on small byte samples, good and damaged: built records, and samples cut from
// the committed fixture volumes, each read as it stands and again after a byte patch.
#include "platform/fs/ntfs_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/fs/ntfs_volume.h"
#include "platform/sources/fileio.h"
#include "platform/sources/volume_source.h"
#include "platform/win/handles.h"

namespace {

// A 1024-byte record with a fix-up array for two strides and the given attributes.
std::vector<BYTE> Record(const std::vector<std::vector<BYTE>>& attributes) {
    std::vector<BYTE> r(1024, 0);
    StoreLE<DWORD>(r.data(), ntfs::kRecordSignature);
    StoreLE<WORD>(r.data() + 4, 48);  // update sequence array
    StoreLE<WORD>(r.data() + 6, 3);
    StoreLE<WORD>(r.data() + 48, 0x0007);  // sequence number
    StoreLE<WORD>(r.data() + 50, 0xAAAA);  // saved words
    StoreLE<WORD>(r.data() + 52, 0xBBBB);
    StoreLE<WORD>(r.data() + 510, 0x0007);
    StoreLE<WORD>(r.data() + 1022, 0x0007);
    // The first attribute begins at 56: the array of 3 words starting at 48 ends at 54, and 56 is
    // the next multiple of 8.
    StoreLE<WORD>(r.data() + 20, 56);
    std::size_t at = 56;
    for (const auto& a : attributes) {
        std::copy(a.begin(), a.end(), r.begin() + static_cast<long>(at));
        at += a.size();
    }
    StoreLE<DWORD>(r.data() + at, ntfs::kAttrEnd);
    return r;
}

// Builds a resident attribute: a 24-byte header, the UTF-16 name right after it, then the value,
// padded to 8 bytes. The value offset is the header plus the name, so the name "ads" puts it at 30
// and a 2-byte value ends at 32; the 72-byte standard information ends at 96.
std::vector<BYTE> Resident(DWORD type, const std::vector<BYTE>& value, const std::u16string& name = u"") {
    std::vector<BYTE> a(24 + 2 * name.size(), 0);
    StoreLE<DWORD>(a.data(), type);
    // Byte 9 is the name length in characters, and offset 10 is where the name starts.
    a[9] = static_cast<BYTE>(name.size());
    StoreLE<WORD>(a.data() + 10, 24);
    for (std::size_t i = 0; i < name.size(); ++i) StoreLE<WCHAR>(a.data() + 24 + 2 * i, name[i]);
    StoreLE<DWORD>(a.data() + 16, static_cast<DWORD>(value.size()));
    StoreLE<WORD>(a.data() + 20, static_cast<WORD>(a.size()));
    a.insert(a.end(), value.begin(), value.end());
    while (a.size() % 8 != 0) a.push_back(0);
    StoreLE<DWORD>(a.data() + 4, static_cast<DWORD>(a.size()));
    return a;
}

// Builds a non-resident attribute with a 64-byte header left zero except its type, the
// non-resident flag at byte 8 and the run list offset 64 at 32, so its VCNs and sizes are 0. Four
// run bytes make it 68 bytes, padded to 72.
std::vector<BYTE> NonResident(DWORD type, const std::vector<BYTE>& runs) {
    std::vector<BYTE> a(64, 0);
    StoreLE<DWORD>(a.data(), type);
    a[8] = 1;
    StoreLE<WORD>(a.data() + 32, 64);
    a.insert(a.end(), runs.begin(), runs.end());
    while (a.size() % 8 != 0) a.push_back(0);
    StoreLE<DWORD>(a.data() + 4, static_cast<DWORD>(a.size()));
    return a;
}

// ApplyFixup puts each stride's saved word back in place of the sequence number and refuses a
// record whose stride ends do not match its array; its last argument lets a record already fixed
// up pass.
TEST(Fixup, RestoresStrideWordsAndRefusesMismatches) {
    auto r = Record({});
    ASSERT_TRUE(ntfs::ApplyFixup(r.data(), r.size(), false));
    EXPECT_EQ(LoadLE<WORD>(r.data() + 510), 0xAAAA);
    EXPECT_EQ(LoadLE<WORD>(r.data() + 1022), 0xBBBB);
    // Fixed up already: only the lenient form accepts it again.
    EXPECT_FALSE(ntfs::ApplyFixup(r.data(), r.size(), false));
    EXPECT_TRUE(ntfs::ApplyFixup(r.data(), r.size(), true));

    struct Damage {
        const char* what;
        std::size_t offset;
        WORD value;
    };
    // Each case breaks one check: 8 at the second stride end is not the sequence number 7, and an
    // array at 1020 needs 6 bytes that run past 1024. 49 is odd, 4 words claim 3 strides or 1536
    // bytes in a 1024-byte record, and the last case overwrites the signature's first two bytes.
    const Damage damages[] = {
        {"torn second stride", 1022, 0x0008},
        {"array past the record", 4, 1020},
        {"odd array offset", 4, 49},
        {"more strides than the record has", 6, 4},
        {"no signature", 0, 0x4241},
    };
    for (const auto& d : damages) {
        auto bad = Record({});
        StoreLE<WORD>(bad.data() + d.offset, d.value);
        EXPECT_FALSE(ntfs::ApplyFixup(bad.data(), bad.size(), false)) << d.what;
    }
    // 40 bytes do not even reach the array at 48, so the lenient form refuses too.
    EXPECT_FALSE(ntfs::ApplyFixup(r.data(), 40, true));
}

// ListAttributes walks the built record's four attributes in order, and FindAttribute with no name
// returns the unnamed data attribute, not the one named ads.
TEST(Attributes, WalkStopsAtTheEndAndAtAnythingThatDoesNotFit) {
    const auto r = Record({Resident(ntfs::kAttrStandardInformation, std::vector<BYTE>(72, 1)),
                           Resident(ntfs::kAttrData, {'h', 'i'}, u"ads"), Resident(ntfs::kAttrData, {'o', 'k'}),
                           NonResident(ntfs::kAttrBitmap, {0x11, 0x05, 0x20, 0x00})});
    const auto list = ntfs::ListAttributes(r.data(), r.size());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].name, u"ads");
    const auto unnamed = ntfs::FindAttribute(r.data(), r.size(), ntfs::kAttrData);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(*ntfs::ResidentValue(r.data(), r.size(), *unnamed), (std::vector<BYTE>{'o', 'k'}));
    std::vector<ntfs::Run> runs;
    // Run header 0x11 means one length byte (low nibble) and one offset byte (high nibble): length
    // 5 at LCN 0x20, then 0x00 ends the list.
    ASSERT_TRUE(ntfs::AttributeRuns(r.data(), r.size(), list[3], runs));
    EXPECT_EQ(runs, (std::vector<ntfs::Run>{{0x20, 5}}));

    // Each copy breaks one field. A zero length stops the walk after the first attribute, and a
    // length of 5000 runs past the record, so not even the first is listed. A value length of 4000
    // puts the value outside its attribute, and a first-attribute offset of 1020 leaves no room
    // for a header.
    auto zeroLength = r;
    StoreLE<DWORD>(zeroLength.data() + list[1].offset + 4, 0);
    EXPECT_EQ(ntfs::ListAttributes(zeroLength.data(), zeroLength.size()).size(), 1u);
    auto tooLong = r;
    StoreLE<DWORD>(tooLong.data() + list[0].offset + 4, 5000);
    EXPECT_TRUE(ntfs::ListAttributes(tooLong.data(), tooLong.size()).empty());
    auto valuePastEnd = r;
    StoreLE<DWORD>(valuePastEnd.data() + list[2].offset + 16, 4000);
    EXPECT_FALSE(ntfs::ResidentValue(valuePastEnd.data(), valuePastEnd.size(), list[2]).has_value());
    auto firstPastEnd = r;
    StoreLE<WORD>(firstPastEnd.data() + 20, 1020);
    EXPECT_TRUE(ntfs::ListAttributes(firstPastEnd.data(), firstPastEnd.size()).empty());
}

// Each run header gives the byte counts of its length (low nibble) and offset (high nibble);
// offsets are signed and count from the previous run's LCN.
TEST(MappingPairs, DecodesRunsAndRefusesDamage) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        bool ok;
        std::vector<ntfs::Run> runs;
    };
    // 0x21 reads length 0x18 and offset bytes 34 56 as 0x5634. 0xF0 is -16, so 0x40 - 0x10 = 0x30.
    // Header 0x01 has no offset, which gives a sparse run with LCN -1, while the next offset 0x10
    // still counts from 0x40 to reach 0x50. A list that ends at the buffer's end without 0x00 is
    // accepted.
    const Case cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, true, {{0x5634, 0x18}}},
        {"a negative offset", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00}, true, {{0x40, 4}, {0x30, 2}}},
        {"a sparse run keeps the position", {0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00}, true,
         {{0x40, 4}, {-1, 8}, {0x50, 2}}},
        {"ends at the buffer's end", {0x11, 0x01, 0x05}, true, {{5, 1}}},
        {"no length bytes", {0x10, 0x05, 0x00}, false, {}},
        {"nine length bytes", {0x09, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}, false, {}},
        {"field past the end", {0x31, 0x01, 0x05}, false, {}},
        {"negative length", {0x11, 0xFF, 0x05, 0x00}, false, {}},
        {"position below zero", {0x11, 0x01, 0xF0, 0x00}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<ntfs::Run> runs;
        EXPECT_EQ(ntfs::DecodeMappingPairs(c.bytes.data(), c.bytes.size(), runs), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(runs, c.runs) << c.what;
        }
    }
}

// Samples cut from the fixture volumes: the boot sector, record 0 as stored (before its fix-up),
// a live file's record, a record that keeps an attribute list, and the volume-data answer.
struct FixtureSamples {
    std::vector<BYTE> boot;
    std::vector<BYTE> mftRaw;       // record 0 as it lies on disk
    std::vector<BYTE> mft;          // record 0 fixed up
    std::vector<BYTE> report;       // \Docs\report.txt
    std::uint64_t docsFolder = 0;   // the record of \Docs
    std::vector<BYTE> compressed;   // \Compressed\live.txt
    std::vector<BYTE> withList;     // a record of ntfs-bigdir that keeps an attribute list
    // The record number of withList, which each list entry's record is compared against.
    std::uint64_t withListNumber = 0;
    std::vector<BYTE> listValue;    // that list's value, from its own clusters when it is not resident
    std::vector<BYTE> volumeData;   // the answer of FSCTL_GET_NTFS_VOLUME_DATA on the ntfs fixture
    // The generator's facts for the ntfs fixture as key and value strings; Fact parses them as
    // numbers.
    std::map<std::string, std::string> facts;
};

// The first $FILE_NAME of a record whose name is `name`.
bool Named(const std::vector<BYTE>& record, std::u16string_view name, std::uint64_t* parent = nullptr) {
    // The callback returns true only on a match; for other attributes and other names it returns
    // false so the walk goes on. Names are compared character by character once the lengths agree,
    // and parent is written only for the match.
    bool found = false;
    ntfs::WalkAttributes(record.data(), record.size(), [&](const ntfs::AttributeHeader& a) {
        if (a.type != ntfs::kAttrFileName) return false;
        const auto fileName = ntfs::ReadFileName(ntfs::ResidentBytes(record.data(), record.size(), a));
        if (!fileName || fileName->Chars() != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (fileName->Char(i) != name[i]) return false;
        }
        if (parent != nullptr) *parent = fileName->Parent();
        found = true;
        return true;
    });
    return found;
}

// Built on the first call by the lambda; a function-local static is initialized once and then
// shared by every test. When the ntfs volume does not open, the samples stay empty and the tests'
// checks on them fail.
const FixtureSamples& Samples() {
    static const FixtureSamples samples = [] {
        FixtureSamples s;
        const std::string& image = testsupport::FixtureImage("ntfs");
        s.facts = testsupport::ReadFacts("ntfs");
        s.boot = testsupport::ReadBytes(image, 0, 512);
        std::string error;
        const auto volume = platform::NtfsVolume::Open(platform::VolumeSource::Open(image, &error), &error);
        if (volume == nullptr) return s;
        // Read straight from the image at the MFT's first cluster, so it is record 0 before
        // fix-up; ReadRecord below gives the same record fixed up.
        s.mftRaw = testsupport::ReadBytes(image, volume->MftStartLcn() * volume->BytesPerCluster(), volume->BytesPerRecord());
        volume->ReadRecord(ntfs::kMftRecord, s.mft, nullptr);
        std::vector<BYTE> record;
        // Records from 16 on are scanned without stopping, so the last record named report.txt or
        // live.txt wins. Docs is taken only when its parent is 5, the root folder's record in
        // NTFS.
        for (std::uint64_t n = 16; n < volume->RecordCount(); ++n) {
            std::uint64_t parent = 0;
            if (!volume->ReadRecord(n, record, nullptr)) continue;
            if (Named(record, u"Docs", &parent) && parent == 5) s.docsFolder = n;
            if (Named(record, u"report.txt")) s.report = record;
            if (Named(record, u"live.txt")) s.compressed = record;
        }
        const auto bigSource = platform::VolumeSource::Open(testsupport::FixtureImage("ntfs-bigdir"), &error);
        const auto big = platform::NtfsVolume::Open(bigSource, &error);
        // Only the first record found with an attribute list is kept; the loop stops once withList
        // is filled.
        for (std::uint64_t n = 16; big != nullptr && n < big->RecordCount() && s.withList.empty(); ++n) {
            if (big->ReadRecord(n, record, nullptr) && ntfs::FindHeader(record.data(), record.size(), ntfs::kAttrAttributeList)) {
                s.withList = record;
                s.withListNumber = n;
            }
        }
        const auto list = ntfs::FindHeader(s.withList.data(), s.withList.size(), ntfs::kAttrAttributeList);
        const auto sizes = list ? ntfs::ReadNonResident(s.withList.data(), s.withList.size(), *list) : std::nullopt;
        std::vector<ntfs::Run> runs;
        // A resident list is copied as it is. A non-resident one is read cluster by cluster along
        // its runs until dataSize is reached, then trimmed: a 5000-byte list in 4096-byte clusters
        // reads 8192 bytes and keeps 5000.
        if (list && !list->nonResident) {
            const auto value = ntfs::ResidentBytes(s.withList.data(), s.withList.size(), *list);
            s.listValue.assign(value.begin(), value.end());
        } else if (sizes && ntfs::AttributeRuns(s.withList.data(), s.withList.size(), *list, runs)) {
            const std::size_t cluster = big->BytesPerCluster();
            for (const auto& r : runs) {
                for (std::uint64_t k = 0; k < r.length && s.listValue.size() < sizes->dataSize; ++k) {
                    s.listValue.resize(s.listValue.size() + cluster);
                    bigSource->ReadAt((static_cast<std::uint64_t>(r.lcn) + k) * cluster, s.listValue.data() + s.listValue.size() - cluster, cluster);
                }
            }
            s.listValue.resize(std::min<std::size_t>(s.listValue.size(), sizes->dataSize));
        }
        // The volume-data answer comes from the driver with the image attached at X:; on any
        // failure it is cleared, so tests that need it stop at their emptiness checks.
        testsupport::AttachedFixture x(u'X', image);
        HANDLE device = CreateFileW(u"\\\\.\\X:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        s.volumeData.assign(ntfs::kVolumeDataSize, 0);
        DWORD returned = 0;
        if (device == INVALID_HANDLE_VALUE ||
            !DeviceIoControl(device, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, s.volumeData.data(),
                             static_cast<DWORD>(s.volumeData.size()), &returned, nullptr)) {
            s.volumeData.clear();
        }
        if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
        return s;
    }();
    return samples;
}

// Looks up a numeric fact by key; std::map::at throws when the key is missing, and std::stoull
// throws when the value is not a number.
std::uint64_t Fact(const char* key) { return std::stoull(Samples().facts.at(key)); }

// NTFS times count 100-nanosecond ticks from an earlier epoch: dividing by 10,000,000 gives
// seconds, and 11,644,473,600 is the number of seconds between that epoch and the Unix one.
std::uint64_t UnixSeconds(std::uint64_t ticks) { return ticks / 10000000 - 11644473600ULL; }

// The attribute of `type` in a sample record; fails the test when there is none.
ntfs::AttributeHeader AttributeOf(const std::vector<BYTE>& record, DWORD type) {
    // EXPECT rather than ASSERT, so a missing attribute is reported and the test goes on with a
    // default-constructed header.
    const auto a = ntfs::FirstOfType(record.data(), record.size(), type);
    EXPECT_TRUE(a.has_value()) << "no attribute " << type;
    return a.value_or(ntfs::AttributeHeader{});
}

// Decodes the fixture's boot sector and compares it with the generator's facts, then checks that
// the driver's volume-data answer names the same volume and the MFT's initialized size.
TEST(FixtureSamples, BootSectorAndVolumeDataAgreeWithTheGeneratorsFacts) {
    const auto& s = Samples();
    const auto boot = ntfs::ReadBootSector(s.boot);
    ASSERT_TRUE(boot.has_value());
    EXPECT_TRUE(boot->ntfsOemId);
    // Bytes per cluster is bytes per sector times the decoded code; for example, 512-byte sectors
    // with a code of 8 would give 4096.
    const std::uint64_t cluster = boot->bytesPerSector * ntfs::SectorsPerCluster(boot->sectorsPerClusterCode);
    EXPECT_EQ(boot->bytesPerSector, Fact("bytes_per_sector"));
    EXPECT_EQ(cluster, Fact("bytes_per_cluster"));
    EXPECT_EQ(ntfs::RecordBytes(boot->clustersPerRecordCode, cluster), Fact("MFT_Record_Size"));
    EXPECT_EQ(boot->mftLcn, Fact("LCN_of_Data_Attribute_for_FILE_MFT"));
    EXPECT_EQ(boot->mftMirrorLcn, Fact("LCN_of_Data_Attribute_for_File_MFTMirr"));

    // The driver's answer names the same volume as its boot sector and MFT.
    const auto data = ntfs::LoadVolumeData(s.volumeData);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->serialNumber, boot->serialNumber);
    EXPECT_EQ(data->numberSectors, boot->totalSectors);
    EXPECT_EQ(data->bytesPerSector, boot->bytesPerSector);
    EXPECT_EQ(data->bytesPerCluster, cluster);
    EXPECT_EQ(data->mftStartLcn, boot->mftLcn);
    EXPECT_EQ(data->mftMirrorStartLcn, boot->mftMirrorLcn);
    const auto mftData = ntfs::ReadNonResident(s.mft.data(), s.mft.size(), AttributeOf(s.mft, ntfs::kAttrData));
    ASSERT_TRUE(mftData.has_value());
    EXPECT_EQ(data->mftValidDataLength, mftData->initializedSize);

    // The size codes: counts up to 128, powers of two above; nothing for codes that give no size.
    EXPECT_EQ(ntfs::SectorsPerCluster(0x80), 128u);
    // 0xF4 read as a signed byte is -12, and 2 to the 12th is 4096, while 0x81 gives 0.
    // RecordBytes works the same way: -10 gives 2^10 = 1024 bytes, a positive 2 means two
    // 4096-byte clusters or 8192, and -31 gives 0.
    EXPECT_EQ(ntfs::SectorsPerCluster(0xF4), 4096u);
    EXPECT_EQ(ntfs::SectorsPerCluster(0x81), 0u);
    EXPECT_EQ(ntfs::RecordBytes(-10, 4096), 1024u);
    EXPECT_EQ(ntfs::RecordBytes(2, 4096), 8192u);
    EXPECT_EQ(ntfs::RecordBytes(-31, 4096), 0u);
}

// Record 0 as stored must parse as an in-use file record with no base record, and fixing it up
// must give exactly the record that ReadRecord returned.
TEST(FixtureSamples, RecordZeroReadsAsTheMftsOwnRecord) {
    const auto& s = Samples();
    auto raw = s.mftRaw;
    const auto header = ntfs::ReadRecordHeader(raw);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->signature, ntfs::kRecordSignature);
    EXPECT_TRUE(header->InUse());
    EXPECT_FALSE(header->Directory());
    EXPECT_EQ(header->baseReference, 0u);
    // One sequence number plus one saved word per stride: 1024 / 512 + 1 = 3.
    EXPECT_EQ(header->usaCount, raw.size() / ntfs::kFixupStride + 1);
    ASSERT_TRUE(ntfs::ApplyFixup(raw.data(), raw.size(), false));
    EXPECT_EQ(raw, s.mft);

    // Its standard information is resident; its data is not, and its runs start where the boot
    // sector puts the MFT and cover what the header allocates.
    const auto info = AttributeOf(s.mft, ntfs::kAttrStandardInformation);
    EXPECT_FALSE(info.nonResident);
    EXPECT_TRUE(ntfs::ReadStandardInformation(ntfs::ResidentBytes(s.mft.data(), s.mft.size(), info)).has_value());
    EXPECT_FALSE(ntfs::ReadNonResident(s.mft.data(), s.mft.size(), info).has_value());
    const auto data = AttributeOf(s.mft, ntfs::kAttrData);
    EXPECT_TRUE(data.nonResident);
    // A non-resident attribute has no resident bytes, so the span's data is null, just as the
    // resident standard information has no non-resident sizes.
    EXPECT_EQ(ntfs::ResidentBytes(s.mft.data(), s.mft.size(), data).data(), nullptr);
    const auto sizes = ntfs::ReadNonResident(s.mft.data(), s.mft.size(), data);
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ(sizes->lowestVcn, 0u);
    EXPECT_LE(sizes->initializedSize, sizes->dataSize);
    EXPECT_LE(sizes->dataSize, sizes->allocatedSize);
    std::vector<ntfs::Run> runs;
    ASSERT_TRUE(ntfs::AttributeRuns(s.mft.data(), s.mft.size(), data, runs));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(static_cast<std::uint64_t>(runs.front().lcn), Fact("LCN_of_Data_Attribute_for_FILE_MFT"));
    // The runs' lengths together cover VCN 0 through highestVcn, and that many clusters times the
    // cluster size is the allocated size.
    std::uint64_t clusters = 0;
    for (const auto& r : runs) clusters += r.length;
    EXPECT_EQ(clusters, sizes->highestVcn + 1);
    EXPECT_EQ(clusters * Fact("bytes_per_cluster"), sizes->allocatedSize);
    EXPECT_TRUE(ntfs::RunsInsideVolume(runs, Fact("Volume_Size_in_Clusters")));
    // With the volume limit set at the first run's own LCN, that run lies outside it.
    EXPECT_FALSE(ntfs::RunsInsideVolume(runs, static_cast<std::uint64_t>(runs.front().lcn)));
}

// Checks the live report.txt record and the compressed live.txt record against the manifest's
// times and flags, then report.txt's name and parent folder.
TEST(FixtureSamples, StandardInformationAndFileNameOfALiveFile) {
    const auto& s = Samples();
    ASSERT_FALSE(s.report.empty());
    std::map<std::u16string, testsupport::ManifestRow> manifest;
    for (const auto& row : testsupport::ReadManifest("ntfs")) manifest[row.path] = row;

    const auto info = ntfs::RecordStandardInformation(s.report.data(), s.report.size());
    ASSERT_TRUE(info.has_value());
    // Manifest times are ISO strings turned into seconds, and the NTFS ticks are turned into Unix
    // seconds, dropping the part below a second.
    EXPECT_EQ(static_cast<std::int64_t>(UnixSeconds(info->modificationTime)), testsupport::IsoSeconds(manifest.at(u"\\Docs\\report.txt").mtime));
    EXPECT_FALSE(info->Compressed());
    EXPECT_FALSE(info->Sparse());
    const auto compressed = ntfs::RecordStandardInformation(s.compressed.data(), s.compressed.size());
    ASSERT_TRUE(compressed.has_value());
    EXPECT_TRUE(compressed->Compressed());
    EXPECT_EQ(static_cast<std::int64_t>(UnixSeconds(compressed->modificationTime)),
              testsupport::IsoSeconds(manifest.at(u"\\Compressed\\live.txt").mtime));

    const auto nameAttribute = AttributeOf(s.report, ntfs::kAttrFileName);
    const auto name = ntfs::ReadFileName(ntfs::ResidentBytes(s.report.data(), s.report.size(), nameAttribute));
    ASSERT_TRUE(name.has_value());
    std::u16string text;
    for (std::size_t i = 0; i < name->Chars(); ++i) text += name->Char(i);
    EXPECT_EQ(text, u"report.txt");
    EXPECT_NE(s.docsFolder, 0u);
    // The name's parent must be the record that Samples found named Docs under the root.
    EXPECT_EQ(name->Parent(), s.docsFolder);
    EXPECT_NE(name->nameSpace, 2);  // not a DOS-only name
}

// Walks the attribute list value and checks the entries' order, that they cover the whole value,
// and that some of them point at other records.
TEST(FixtureSamples, AttributeListEntriesNameTheRecordsThatHoldTheAttributes) {
    const auto& s = Samples();
    ASSERT_FALSE(s.listValue.empty());
    const std::span<const BYTE> list = s.listValue;
    std::size_t covered = 0, elsewhere = 0;
    DWORD lastType = 0;
    bool fileName = false;
    ntfs::WalkAttributeList(list, [&](const ntfs::ListEntry& e) {
        EXPECT_GE(e.type, lastType);  // entries come in type order
        lastType = e.type;
        fileName = fileName || e.type == ntfs::kAttrFileName;
        if (e.Record() != s.withListNumber) ++elsewhere;
        if (e.type == ntfs::kAttrIndexAllocation) {
            EXPECT_TRUE(e.NameIs(u"$I30"));
        }
        // The entry lengths summed must equal the value's size, so the entries tile it with no gap
        // and no overrun.
        covered += e.length;
        return false;
    });
    EXPECT_EQ(covered, list.size());  // every entry read, none past the value
    EXPECT_TRUE(fileName);
    EXPECT_GT(elsewhere, 0u);  // the reason the list exists
}

// Each reader takes the fixture's sample as it stands and refuses it damaged: a length or offset
// out of its buffer, a bad fix-up, a truncated list entry, runs that leave their attribute.
TEST(FixtureSamples, EveryReaderRefusesItsDamagedSample) {
    const auto& s = Samples();
    ASSERT_FALSE(s.mftRaw.empty());
    ASSERT_GT(s.listValue.size(), ntfs::kListEntryMinimum);
    ASSERT_FALSE(s.volumeData.empty());
    using Bytes = std::vector<BYTE>;
    const auto info = AttributeOf(s.mft, ntfs::kAttrStandardInformation);
    const auto name = AttributeOf(s.report, ntfs::kAttrFileName);
    const auto data = AttributeOf(s.mft, ntfs::kAttrData);
    // value returns the resident value span, whose data is null when the attribute's fields do not
    // fit; listValue counts the entries the walk accepts, so a damaged list shows up as a
    // different count.
    const auto value = [](const Bytes& r, const ntfs::AttributeHeader& a) { return ntfs::ResidentBytes(r.data(), r.size(), a); };
    const auto listValue = [&](const Bytes& v) {
        std::size_t entries = 0;
        ntfs::WalkAttributeList(v, [&](const ntfs::ListEntry&) {
            ++entries;
            return false;
        });
        return entries;
    };
    const std::size_t listEntries = listValue(s.listValue);
    // The length of the first list entry, used to cut the list inside the second.
    const std::size_t firstEntry = ntfs::ListEntryAt(s.listValue, 0)->length;
    // The offset of record 0's run list within the record: the data attribute's offset plus its
    // runs offset.
    const std::size_t runsAt = data.offset + ntfs::ReadNonResident(s.mft.data(), s.mft.size(), data)->runsOffset;

    struct Case {
        const char* what;
        const Bytes& sample;
        std::function<void(Bytes&)> damage;
        std::function<bool(Bytes&)> reads;
    };
    // set returns a damage that stores v little-endian at the given offset, and v's type picks the
    // width: DWORD{...} writes 4 bytes, BYTE{200} one.
    const auto set = [](std::size_t at, auto v) { return [at, v](Bytes& b) { StoreLE(b.data() + at, v); }; };
    // Each case names the sample it starts from, a damage, and a reader that must accept the
    // sample untouched and refuse it damaged. For example, a runs offset of 40 lands inside the
    // non-resident header. The truncated list keeps the first entry plus one byte less than an
    // entry's minimum.
    const Case cases[] = {
        {"boot sector cut short", s.boot, [](Bytes& b) { b.resize(ntfs::kBootMinimum - 1); },
         [](Bytes& b) { return ntfs::ReadBootSector(b).has_value(); }},
        {"boot sector without its OEM name", s.boot, set(ntfs::kBootOemId, DWORD{0x5441462E}),
         [](Bytes& b) { return ntfs::ReadBootSector(b)->ntfsOemId; }},
        {"record header cut short", s.mftRaw, [](Bytes& b) { b.resize(ntfs::kRecordHeaderMinimum - 1); },
         [](Bytes& b) { return ntfs::ReadRecordHeader(b).has_value(); }},
        {"a stride torn (bad fix-up)", s.mftRaw, [](Bytes& b) { b[ntfs::kFixupStride - 1] ^= 0xFF; },
         [](Bytes& b) { return ntfs::ApplyFixup(b.data(), b.size(), false); }},
        {"update sequence array past the record", s.mftRaw, set(ntfs::kRecUsaOffset, static_cast<WORD>(s.mftRaw.size() - 2)),
         [](Bytes& b) { return ntfs::ApplyFixup(b.data(), b.size(), false); }},
        {"resident attribute longer than the record", s.mft, set(info.offset + ntfs::kAttrLength, DWORD{0x10000}),
         [&](Bytes& b) { return ntfs::HeaderAt(b.data(), b.size(), info.offset).has_value(); }},
        {"resident value past its attribute", s.mft, set(info.offset + ntfs::kAttrValueLength, info.length),
         [&](Bytes& b) { return value(b, info).data() != nullptr; }},
        {"resident value offset past its attribute", s.mft, set(info.offset + ntfs::kAttrValueOffset, static_cast<WORD>(info.length + 8)),
         [&](Bytes& b) { return value(b, info).data() != nullptr; }},
        {"attribute name past its attribute", s.mft, set(data.offset + ntfs::kAttrNameLength, BYTE{200}),
         [&](Bytes& b) { return ntfs::HeaderAt(b.data(), b.size(), data.offset).has_value(); }},
        {"non-resident header shorter than its fields", s.mft, set(data.offset + ntfs::kAttrLength, DWORD{48}),
         [&](Bytes& b) { return ntfs::HeaderAt(b.data(), b.size(), data.offset).has_value(); }},
        {"runs offset inside the header", s.mft, set(data.offset + ntfs::kAttrRunsOffset, WORD{40}),
         [&](Bytes& b) { return ntfs::ReadNonResident(b.data(), b.size(), data).has_value(); }},
        {"runs offset past the attribute", s.mft, set(data.offset + ntfs::kAttrRunsOffset, static_cast<WORD>(data.length + 8)),
         [&](Bytes& b) { std::vector<ntfs::Run> r; return ntfs::AttributeRuns(b.data(), b.size(), data, r); }},
        // The attribute ends one byte after its first run's header: the run's fields lie past it.
        {"run list running off its attribute", s.mft, set(data.offset + ntfs::kAttrLength, static_cast<DWORD>(runsAt - data.offset + 2)),
         [&](Bytes& b) {
             // HeaderAt re-reads the header from the damaged bytes so that AttributeRuns sees the
             // shortened length rather than the one held in data.
             const auto h = ntfs::HeaderAt(b.data(), b.size(), data.offset);
             std::vector<ntfs::Run> r;
             return h && ntfs::AttributeRuns(b.data(), b.size(), *h, r);
         }},
        {"standard information cut short", s.mft, set(info.offset + ntfs::kAttrValueLength, static_cast<DWORD>(ntfs::kInfoMinimum - 1)),
         [&](Bytes& b) { return ntfs::ReadStandardInformation(value(b, info)).has_value(); }},
        {"file name longer than its value", s.report, [&](Bytes& b) { b[value(s.report, name).data() - s.report.data() + ntfs::kNameChars] = 255; },
         [&](Bytes& b) { return ntfs::ReadFileName(value(b, name)).has_value(); }},
        {"file name value cut short", s.report, set(name.offset + ntfs::kAttrValueLength, static_cast<DWORD>(ntfs::kNameText - 1)),
         [&](Bytes& b) { return ntfs::ReadFileName(value(b, name)).has_value(); }},
        {"list entry of length 0", s.listValue, set(ntfs::kListEntryLength, WORD{0}),
         [&](Bytes& b) { return listValue(b) == listEntries; }},
        {"list entry past the list", s.listValue, set(ntfs::kListEntryLength, static_cast<WORD>(s.listValue.size() + 8)),
         [&](Bytes& b) { return listValue(b) == listEntries; }},
        {"list entry name past the entry", s.listValue, set(ntfs::kListEntryNameChars, BYTE{200}),
         [&](Bytes& b) { return listValue(b) == listEntries; }},
        {"list truncated inside its second entry", s.listValue, [&](Bytes& b) { b.resize(firstEntry + ntfs::kListEntryMinimum - 1); },
         [&](Bytes& b) { return listValue(b) == listEntries; }},
        {"volume-data answer cut short", s.volumeData, [](Bytes& b) { b.resize(ntfs::kVolumeDataSize - 1); },
         [](Bytes& b) { return ntfs::LoadVolumeData(b).has_value(); }},
    };
    // Both reads work on fresh copies, so the shared samples never change. The intact read proves
    // the reader accepts this sample, so a failure on the damaged copy comes from the damage
    // alone.
    for (const auto& c : cases) {
        Bytes good = c.sample;
        EXPECT_TRUE(c.reads(good)) << c.what << ": the sample as it stands";
        Bytes bad = c.sample;
        c.damage(bad);
        EXPECT_FALSE(c.reads(bad)) << c.what;
    }
}

}  // namespace
