// The NTFS search and recovery on copies of the fixture volume with single records or clusters
// damaged or reshaped: rare shapes a generator does not make, and hostile ones. Nothing may crash, hang or read out
// of bounds (the suite runs under the sanitizers); each shape gets the outcome it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/xattr.h>
#include <functional>
#include <map>

#include "engine/common/Controller.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueKestrun.h"
#include "engine/ntfs/NtfsSubs.h"
#include "engine/ntfs/NueRtns.h"
#include "collect.h"
#include "fixtures.h"
#include "platform/host/hostfiles.h"
#include "platform/win/messages.h"
#include "platform/fs/ntfs_format.h"
#include "platform/fs/ntfs_volume.h"
#include "platform/sources/volume_source.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;
using testsupport::Patch;

// Where each named record of the fixture lies in the image, and its fixed-up bytes.
struct RecordAt {
    ULONGLONG number = 0;
    std::uint64_t offset = 0;
    std::vector<BYTE> bytes;
    std::vector<ntfs::Attribute> attributes;
    const ntfs::Attribute& First(DWORD type) const {
        for (const auto& a : attributes) {
            if (a.type == type) return a;
        }
        throw std::runtime_error("no such attribute");
    }
};

const std::map<std::u16string, RecordAt>& Records() {
    static const auto records = [] {
        std::map<std::u16string, RecordAt> out;
        std::string error;
        auto source = platform::VolumeSource::Open(FixtureImage("ntfs"), &error);
        auto volume = platform::NtfsVolume::Open(source, &error);
        const std::uint64_t size = volume->BytesPerRecord();
        for (ULONGLONG n = 0; n < volume->RecordCount(); ++n) {
            RecordAt r;
            DWORD code = 0;
            if (!volume->ReadRecord(n, r.bytes, &code)) continue;
            r.number = n;
            std::uint64_t vcnByte = n * size, runStart = 0;
            for (const auto& run : volume->MftRuns()) {
                const std::uint64_t bytes = run.length * volume->BytesPerCluster();
                if (vcnByte < runStart + bytes) {
                    r.offset = static_cast<std::uint64_t>(run.lcn) * volume->BytesPerCluster() + (vcnByte - runStart);
                    break;
                }
                runStart += bytes;
            }
            r.attributes = ntfs::ListAttributes(r.bytes.data(), r.bytes.size());
            for (const auto& a : r.attributes) {
                if (a.type != ntfs::kAttrFileName) continue;
                const auto value = ntfs::ResidentValue(r.bytes.data(), r.bytes.size(), a);
                std::u16string name;
                for (std::size_t i = 0; value && i < (*value)[64]; ++i) name += LoadLE<WCHAR>(value->data() + 66 + 2 * i);
                out[name] = r;
            }
        }
        return out;
    }();
    return records;
}

const RecordAt& Rec(const char16_t* name) { return Records().at(name); }

std::vector<BYTE> Le(std::uint64_t value, std::size_t bytes) {
    std::vector<BYTE> b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<BYTE>(value >> (8 * i));
    return b;
}

// A patch of a record's field: `at` bytes into the record.
Patch InRecord(const char16_t* name, std::size_t at, std::vector<BYTE> bytes) { return {Rec(name).offset + at, std::move(bytes)}; }

// The byte offset in a record of the value of its first attribute of a type.
std::size_t ValueOf(const char16_t* name, DWORD type) {
    const auto& r = Rec(name);
    const auto& a = r.First(type);
    return a.offset + LoadLE<WORD>(r.bytes.data() + a.offset + ntfs::kAttrValueOffset);
}

struct Listing {
    std::map<std::u16string, DWORD> flags;  // full name -> record flags
    std::vector<std::u16string> boxes;
};

Listing Search(const std::string& image, bool unknownFolders = true) {
    AttachedFixture x(u'X', image);
    const auto request = testsupport::Search(u"X:\\", u"", u"\\", 1, unknownFolders ? SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER : 0);
    const auto c = testsupport::RunShell(NueDel::GetDeletedFileHeadersShell, BuildSearchPayload(request));
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    Listing listing;
    for (const auto& f : c.files) listing.flags[f.fullName] = f.header.RecordFlags;
    listing.boxes = c.boxes;
    return listing;
}

constexpr DWORD kKnown = RECORD_FLAG_NTFS;
constexpr DWORD kUnknown = RECORD_FLAG_NTFS | RECORD_FLAG_FOLDER_UNKNOWN;

TEST(NtfsDamaged, EachShapeGetsItsOutcomeAndTheRestIsStillListed) {
    const Listing whole = Search(FixtureImage("ntfs"));
    ASSERT_EQ(whole.flags.count(u"X:\\tiny.txt"), 1u);
    ASSERT_EQ(whole.flags.count(u"X:\\Trash\\Sub\\b.txt"), 1u);

    const auto& b = Rec(u"b.txt");
    const std::size_t bParent = ValueOf(u"b.txt", ntfs::kAttrFileName);
    const std::size_t subParent = ValueOf(u"Sub", ntfs::kAttrFileName);
    const auto& big = Rec(u"big.bin");
    const auto& bigData = big.First(ntfs::kAttrData);
    const std::size_t bigRuns = bigData.offset + LoadLE<WORD>(big.bytes.data() + bigData.offset + ntfs::kAttrRunsOffset);
    const BYTE runHeader = big.bytes[bigRuns];
    const std::size_t lcnTop = bigRuns + 1 + (runHeader & 0x0F) + (runHeader >> 4) - 1;

    struct Case {
        const char* what;
        std::vector<Patch> patches;
        std::u16string name;       // the file the shape is about
        std::optional<DWORD> flags;  // how it is listed, or not at all
        std::u16string renamed = {};  // listed under this name instead
    };
    const Case cases[] = {
        {"a record failing its fix-up", {InRecord(u"tiny.txt", 510, {0x34, 0x12})}, u"X:\\tiny.txt", std::nullopt},
        {"a DOS-only name", {InRecord(u"deep.txt", ValueOf(u"deep.txt", ntfs::kAttrFileName) + 65, {2})},
         u"X:\\Deep\\L1\\L2\\L3\\deep.txt", std::nullopt},
        {"an encrypted data attribute", {InRecord(u"big.bin", bigData.offset + ntfs::kAttrFlags, {0x00, 0x40})},
         u"X:\\big.bin", std::nullopt},
        {"an attribute list", {InRecord(u"a.txt", Rec(u"a.txt").First(ntfs::kAttrData).offset, Le(ntfs::kAttrAttributeList, 4))},
         u"X:\\Trash\\a.txt", std::nullopt},
        {"a parent reused by a live file", {InRecord(u"b.txt", bParent, Le(Rec(u"report.txt").number, 6))},
         u"X:\\Trash\\Sub\\b.txt", std::nullopt, u"b.txt"},
        {"a parent reused by a live folder", {InRecord(u"b.txt", bParent, Le(Rec(u"Docs").number, 6))},
         u"X:\\Trash\\Sub\\b.txt", std::nullopt, u"X:\\Docs\\b.txt"},
        {"a parent that is itself", {InRecord(u"b.txt", bParent, Le(b.number, 6))}, u"X:\\Trash\\Sub\\b.txt", std::nullopt,
         u"b.txt"},
        {"a folder chain that loops", {InRecord(u"Sub", subParent, Le(Rec(u"Sub").number, 6))}, u"X:\\Trash\\Sub\\b.txt",
         std::nullopt, u"b.txt"},
        {"a run past the volume", {{big.offset + lcnTop, {0x7F}}}, u"X:\\big.bin", std::nullopt},
        {"an attribute of length 0", {InRecord(u"tiny.txt", Rec(u"tiny.txt").First(ntfs::kAttrStandardInformation).offset + 4, Le(0, 4))},
         u"X:\\tiny.txt", std::nullopt},
        {"an attribute past the record", {InRecord(u"tiny.txt", Rec(u"tiny.txt").First(ntfs::kAttrStandardInformation).offset + 4, Le(0xFFFFFF, 4))},
         u"X:\\tiny.txt", std::nullopt},
        {"a fix-up count larger than the record", {InRecord(u"deep.txt", 6, Le(0x0FFF, 2))}, u"X:\\Deep\\L1\\L2\\L3\\deep.txt",
         std::nullopt},
        // Listed under its real folder: the name's own "\" is no separator.
        {"a name with a backslash", {InRecord(u"tiny.txt", ValueOf(u"tiny.txt", ntfs::kAttrFileName) + 66, {'\\', 0})},
         u"X:\\tiny.txt", std::nullopt, u"X:\\\\iny.txt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Listing l = Search(testsupport::PatchedCopy("ntfs", c.patches, "shape" + std::to_string(n++)));
        const auto it = l.flags.find(c.name);
        if (c.flags) {
            ASSERT_NE(it, l.flags.end()) << c.what;
            EXPECT_EQ(it->second, *c.flags) << c.what;
        } else {
            EXPECT_EQ(it, l.flags.end()) << c.what;
        }
        if (!c.renamed.empty()) {
            const auto renamed = l.flags.find(c.renamed);
            ASSERT_NE(renamed, l.flags.end()) << c.what;
            EXPECT_EQ(renamed->second, c.renamed.find(u':') == std::u16string::npos ? kUnknown : kKnown) << c.what;
        }
        // Everything else is listed as before.
        std::size_t others = 0;
        for (const auto& [name, flags] : whole.flags) {
            if (name == c.name) continue;
            if (l.flags.count(name) != 0) ++others;
        }
        EXPECT_GE(others + 2, whole.flags.size() - 1) << c.what;
        EXPECT_TRUE(l.boxes.empty()) << c.what;
    }
}

TEST(NtfsDamaged, FilesWithUnknownFoldersOnlyWhenAskedFor) {
    const std::vector<Patch> patch = {InRecord(u"b.txt", ValueOf(u"b.txt", ntfs::kAttrFileName), Le(Rec(u"report.txt").number, 6))};
    const std::string image = testsupport::PatchedCopy("ntfs", patch, "unknown");
    EXPECT_EQ(Search(image, true).flags.count(u"b.txt"), 1u);
    EXPECT_EQ(Search(image, false).flags.count(u"b.txt"), 0u);
}

// Recovers one record from a patched copy after a search of it has set the volume up.
testsupport::Collected RecoverFrom(const std::string& image, const char16_t* name, const std::string& tag, DWORD options = 0) {
    AttachedFixture x(u'X', image);
    testsupport::RunShell(NueDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search()));
    NtfsRecoverRequest request;
    request.DestinationFolder = Utf8ToUtf16(testsupport::FreshFolder("damaged-" + tag));
    request.RecoverOptions = options;
    request.Entries.push_back({static_cast<DWORD>(Rec(name).number), 0});
    auto c = testsupport::RunShell(NueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    return c;
}

TEST(NtfsDamagedRecovery, AFileWithAnUnknownFolderGoesUnderUnknown) {
    const std::vector<Patch> patch = {InRecord(u"b.txt", ValueOf(u"b.txt", ntfs::kAttrFileName), Le(Rec(u"report.txt").number, 6))};
    const auto c = RecoverFrom(testsupport::PatchedCopy("ntfs", patch, "unknown"), u"b.txt", "unknown", RECOVER_OPTION_RECREATE_FOLDERS);
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(Utf16ToUtf8(c.results[0].newName), testsupport::TempDir() + "/damaged-unknown/Unknown/b.txt");
}

// A $FILE_NAME whose value offset points into its own attribute header leaves the record with
// no name: the recovery reports an empty old name (there is no text to copy) and the file is
// written under the name the destination makes of an empty one.
TEST(NtfsDamagedRecovery, ARecordWithoutANameIsStillRecovered) {
    const std::vector<Patch> patch = {
        InRecord(u"13", Rec(u"13").First(ntfs::kAttrFileName).offset + ntfs::kAttrValueOffset, Le(0x0C, 2))};
    const auto c = RecoverFrom(testsupport::PatchedCopy("ntfs", patch, "nameless"), u"13", "nameless");
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_TRUE(c.results[0].oldName.empty());
    EXPECT_EQ(Utf16ToUtf8(c.results[0].newName), testsupport::TempDir() + "/damaged-nameless/_");
}

// Each hostile name becomes the name of the deleted file "été — résumé.txt" of \Données in a copy
// of the fixture. The file is listed under its real folder with its name exact, and written
// under a host name without controls, overrides or backslashes, its bytes whole.
constexpr const char16_t* kVictim = u"été — résumé.txt";

std::string VictimSha256() {
    for (const auto& row : testsupport::ReadManifest("ntfs")) {
        if (row.path == u"\\Données\\été — résumé.txt") return row.sha256;
    }
    return {};
}

TEST(NtfsHostileNames, ListedExactlyUnderTheirRealFolder) {
    const std::size_t listed = Search(FixtureImage("ntfs")).flags.size();
    for (const testsupport::HostileName& h : testsupport::HostileNames()) {
        AttachedFixture x(u'X', testsupport::RenamedNtfsCopy(kVictim, h.name, "name-" + std::string(h.tag)));
        const auto c = testsupport::RunShell(NueDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search()));
        NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
        EXPECT_EQ(c.files.size(), listed) << h.tag;  // nothing else lost either
        const std::u16string path = u"X:\\Données\\" + h.name;
        const auto file = std::find_if(c.files.begin(), c.files.end(), [&](const FileFoundReport& f) { return f.fullName == path; });
        ASSERT_NE(file, c.files.end()) << h.tag;
        EXPECT_EQ(file->header.RecordFlags, kKnown) << h.tag;
        EXPECT_EQ(file->header.NameChars, h.name.size()) << h.tag;  // where the name starts, its own "\" no separator
    }
}

TEST(NtfsHostileNames, RecoveredUnderASafeHostName) {
    const std::string sha256 = VictimSha256();
    ASSERT_FALSE(sha256.empty());
    for (const testsupport::HostileName& h : testsupport::HostileNames()) {
        const std::string tag = "name-" + std::string(h.tag);
        const auto c = RecoverFrom(testsupport::RenamedNtfsCopy(kVictim, h.name, tag), kVictim, tag,
                                   RECOVER_OPTION_RECREATE_FOLDERS);
        ASSERT_EQ(c.results.size(), 1u) << h.tag;
        EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN) << h.tag;
        const std::u16string written = Utf8ToUtf16(testsupport::TempDir() + "/damaged-" + tag + "/Données/") + h.host;
        EXPECT_EQ(c.results[0].newName, written) << h.tag;
        EXPECT_EQ(testsupport::Sha256File(Utf16ToUtf8(written)), sha256) << h.tag;
    }
}

// A folder whose own name holds a "\" stays one folder: in the listed paths, in the search's
// folder filter and in the folders a recovery recreates.
TEST(NtfsHostileNames, AFoldersBackslashSeparatesNothing) {
    const std::string image = testsupport::RenamedNtfsCopy(u"Données", u"Do\\nn", "folder-backslash");
    const Listing l = Search(image);
    EXPECT_EQ(l.flags.count(u"X:\\Do\u29F5nn\\" + std::u16string(kVictim)), 1u);
    const auto c = RecoverFrom(image, kVictim, "folder-backslash", RECOVER_OPTION_RECREATE_FOLDERS);
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].newName,
              Utf8ToUtf16(testsupport::TempDir() + "/damaged-folder-backslash/Do") + u"\u29F5nn/" + kVictim);
}

// The folder of the last file is reused for the next one of the same parent: it ends where that
// folder ended, not at the last "\" of the last file's name.
TEST(NtfsHostileNames, TheNextFileOfTheFolderKeepsItsFolder) {
    // \filler\11 and \filler\13 are deleted, the record between them is in use.
    const Listing l = Search(testsupport::RenamedNtfsCopy(u"11", u"\\1", "cached-folder"));
    EXPECT_EQ(l.flags.count(u"X:\\filler\\\\1"), 1u);
    EXPECT_EQ(l.flags.count(u"X:\\filler\\13"), 1u);
}

// The record's own security descriptor goes with the recovered file (kept as an extended
// attribute where the host file system has them).
TEST(NtfsDamagedRecovery, TheRecordsSecurityDescriptorGoesWithTheFile) {
    const auto& tiny = Rec(u"tiny.txt");
    const auto sd = ntfs::ResidentValue(tiny.bytes.data(), tiny.bytes.size(), tiny.First(ntfs::kAttrSecurityDescriptor));
    ASSERT_TRUE(sd.has_value());
    const auto c = RecoverFrom(FixtureImage("ntfs"), u"tiny.txt", "secured");
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    std::vector<BYTE> stored(sd->size() + 16);
    const ssize_t n = getxattr(Utf16ToUtf8(c.results[0].newName).c_str(), "user.kestrex.security", stored.data(), stored.size());
    if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
    ASSERT_GT(n, 0);
    stored.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(stored, std::vector<BYTE>(sd->begin(), sd->begin() + n));
    EXPECT_EQ(static_cast<DWORD>(n), SecurityDescriptorLength(sd->data(), static_cast<DWORD>(sd->size())));
}

// A compression unit whose first chunk refers back before its start cannot be decompressed: one
// such unit makes the file partial; all of them fail it.
TEST(NtfsDamagedRecovery, UnitsThatCannotBeDecompressed) {
    const auto& comp = Rec(u"comp.txt");
    std::vector<ntfs::Run> runs;
    ASSERT_TRUE(ntfs::AttributeRuns(comp.bytes.data(), comp.bytes.size(), comp.First(ntfs::kAttrData), runs));
    std::vector<std::uint64_t> unitStarts;  // the first cluster of each stored unit
    std::uint64_t vcn = 0;
    for (const auto& run : runs) {
        for (std::uint64_t k = 0; k < run.length; ++k, ++vcn) {
            if (vcn % 16 == 0 && run.lcn >= 0) unitStarts.push_back(static_cast<std::uint64_t>(run.lcn) + k);
        }
    }
    ASSERT_EQ(unitStarts.size(), 5u);  // 300000 bytes in 64 KiB units
    const std::vector<BYTE> backReference = {0x02, 0xB0, 0x01, 0x00, 0x00};
    struct Case {
        std::size_t units;
        DWORD result;
    };
    for (const Case c : {Case{1, RESULT_WRITTEN_FILLED}, Case{5, RESULT_FAILED}}) {
        std::vector<Patch> patches;
        for (std::size_t u = 0; u < c.units; ++u) patches.push_back({unitStarts[u] * 4096, backReference});
        const std::string tag = "units" + std::to_string(c.units);
        const auto r = RecoverFrom(testsupport::PatchedCopy("ntfs", patches, tag), u"comp.txt", tag);
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].resultCode, c.result) << c.units;
        if (c.result == RESULT_WRITTEN_FILLED) {
            const std::string data = testsupport::ReadWholeFile(r.results[0].newName);
            ASSERT_EQ(data.size(), 300000u);
            EXPECT_EQ(data.substr(0, 65536), std::string(65536, '\0'));  // the unit lost reads zeros
            EXPECT_NE(data.substr(65536, 100), std::string(100, '\0'));
        }
    }
}

// The volume services refuse such a volume outright, so the search answers as for any volume it
// cannot read the file system of.
TEST(NtfsDamaged, AnMftThatClaimsMoreThanItHoldsIsRefused) {
    const auto& mft = Rec(u"$MFT");
    const auto& data = mft.First(ntfs::kAttrData);
    const Listing l = Search(testsupport::PatchedCopy(
        "ntfs", {InRecord(u"$MFT", data.offset + ntfs::kAttrInitializedSize, Le(1ULL << 40, 8))}, "mftsize"));
    EXPECT_TRUE(l.flags.empty());
    ASSERT_EQ(l.boxes.size(), 1u);
    EXPECT_EQ(l.boxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SUPPORTED));
}

TEST(NtfsDamaged, FileInformationSaysWhyARecordIsTurnedDown) {
    NtfsVolumeData v;
    v.BytesPerFileRecord = 1024;
    struct Case {
        const char* what;
        std::function<void(std::vector<BYTE>&)> change;
        bool ok;
        DWORD kind;
    };
    auto attribute = [](std::vector<BYTE>& r, DWORD type) {
        for (const auto& a : ntfs::ListAttributes(r.data(), r.size())) {
            if (a.type == type) return a.offset;
        }
        return std::size_t{0};
    };
    const Case cases[] = {
        {"resident data", [](std::vector<BYTE>&) {}, true, NueDel::KIND_NO_DATA},
        {"a resident attribute list", [&](std::vector<BYTE>& r) { StoreLE<DWORD>(r.data() + attribute(r, ntfs::kAttrData), ntfs::kAttrAttributeList); },
         false, NueDel::KIND_RESIDENT_LIST},
        {"encrypted", [&](std::vector<BYTE>& r) { StoreLE<WORD>(r.data() + attribute(r, ntfs::kAttrData) + 12, 0x4000); }, false,
         NueDel::KIND_ENCRYPTED},
        {"no data", [&](std::vector<BYTE>& r) { StoreLE<DWORD>(r.data() + attribute(r, ntfs::kAttrData), 0x40); }, true,
         NueDel::KIND_NO_DATA},
        {"no standard information", [&](std::vector<BYTE>& r) { StoreLE<DWORD>(r.data() + attribute(r, ntfs::kAttrStandardInformation), 0x40); },
         false, 0},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> record = Rec(u"tiny.txt").bytes;
        c.change(record);
        const auto file = NueDel::GetFileInformation(v, record.data());
        EXPECT_EQ(file.ok, c.ok) << c.what;
        EXPECT_EQ(file.kind, c.kind) << c.what;
        if (!file.ok) {
            EXPECT_EQ(file.dataSize, 0u) << c.what;
        }
    }
    std::vector<BYTE> tiny = Rec(u"tiny.txt").bytes;
    const auto deleted = NueDel::CheckRecord(v, tiny.data());
    ASSERT_EQ(deleted.reason, 0u);
    EXPECT_EQ(deleted.file.dataSize, 100u);
    StoreLE<WORD>(tiny.data() + ntfs::kRecFlags, ntfs::kRecordInUse);
    EXPECT_EQ(NueDel::CheckRecord(v, tiny.data()).reason, NueDel::REASON_IN_USE);
    StoreLE<WORD>(tiny.data() + ntfs::kRecFlags, ntfs::kRecordDirectory);
    EXPECT_EQ(NueDel::CheckRecord(v, tiny.data()).reason, NueDel::REASON_DIRECTORY);
    StoreLE<WORD>(tiny.data() + ntfs::kRecFlags, 0);
    StoreLE<WORD>(tiny.data() + ntfs::kRecLinkCount, 0);
    StoreLE<ULONGLONG>(tiny.data() + ntfs::kRecBaseRecord, 5);  // an extension of another record
    EXPECT_EQ(NueDel::CheckRecord(v, tiny.data()).reason, NueDel::REASON_NO_LINKS);
}

}  // namespace

namespace {

TEST(ClusterBitmap, SnapshotsOfPartsMatchTheVolume) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    NtfsVolumeData& v = NueRtns::VolumeData();
    ASSERT_TRUE(NueRtns::SetupNueVolumeDataStructures(u"X:\\", v, TRUE));
    EXPECT_EQ(v.BitmapBits, (v.TotalClusters / 32 + (v.TotalClusters % 32 != 0) + 1) * 32);
    std::vector<BYTE> expected;
    ASSERT_TRUE(platform::FindVolume(u"X:")->Ntfs()->ReadClusterBitmap(expected));
    EXPECT_EQ(expected[0] & 1, 1);  // cluster 0, the boot sector's, is in use

    // A part of it, for a few clusters anywhere or the whole volume: the same bits, from the byte
    // holding the first.
    struct Case {
        ULONGLONG lcn, count;
    };
    for (const Case c : {Case{0, 1}, Case{13, 16}, Case{4096, 64}, Case{v.TotalClusters - 3, 16}, Case{0, v.TotalClusters}}) {
        std::vector<BYTE> part;
        ULONGLONG base = 0, bits = 0;
        ASSERT_TRUE(NtfsSubs::GetClusterBitmapPart(v, c.lcn, c.count, part, base, bits)) << c.lcn;
        EXPECT_EQ(base, c.lcn & ~7ULL);
        EXPECT_GE(bits, std::min(c.count + c.lcn - base, v.TotalClusters - base)) << c.lcn;
        for (ULONGLONG lcn = c.lcn; lcn < std::min(c.lcn + c.count, v.TotalClusters); ++lcn) {
            EXPECT_EQ(part[(lcn - base) / 8] >> ((lcn - base) % 8) & 1, expected[lcn / 8] >> (lcn % 8) & 1) << lcn;
        }
    }
    std::vector<BYTE> none;
    ULONGLONG base = 0, bits = 1;
    EXPECT_TRUE(NtfsSubs::GetClusterBitmapPart(v, v.TotalClusters, 8, none, base, bits));
    EXPECT_EQ(bits, 0u);  // past the end: nothing, so the caller treats it as unreadable
    NueRtns::ReleaseNtfsVolume(v);
}

}  // namespace
