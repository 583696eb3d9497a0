// The FAT engine's set-up, table access and walk on copies of the fixtures with single
// structures changed: rare shapes and hostile ones. Under the sanitizers nothing may crash, hang
// or read out of bounds; each shape gets its outcome and the rest of the volume is still listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "engine/common/Controller.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/fat/FatLostFolders.h"
#include "engine/fat/FatSubs.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueKestrun.h"
#include "engine/fat/FueRtns.h"
#include "collect.h"
#include "fat_listing.h"
#include "fixtures.h"
#include "platform/fs/fat_volume.h"
#include "platform/win/messages.h"
#include "platform/sources/volume_source.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;
using testsupport::Patch;

struct Listing {
    std::map<std::u16string, std::pair<DWORD, DWORD>> files;  // name -> keys
    std::map<std::u16string, DWORD> flags;                    // name -> record flags
    std::map<std::u16string, std::size_t> nameChars;          // name -> its own length, when sent
    std::vector<std::pair<DWORD, std::u16string>> progress;
    std::vector<std::u16string> boxes;
};

Listing Search(WCHAR, const std::u16string& root, WORD options = 0) {
    const auto c = testsupport::RunShell(FueDel::GetDeletedFileHeadersShell,
                                         BuildSearchPayload(testsupport::Search(root, u"", u"\\", 1, options)));
    Listing listing;
    for (const auto& f : c.files) {
        listing.files[f.fullName] = {f.header.RecordId1, f.header.RecordId2};
        listing.flags[f.fullName] = f.header.RecordFlags;
        listing.nameChars[f.fullName] = f.header.NameChars;
    }
    for (const auto& p : c.progress) listing.progress.emplace_back(p.percent, p.text);
    listing.boxes = c.boxes;
    return listing;
}

Listing SearchImage(const std::string& image, WORD options = 0) {
    AttachedFixture x(u'X', image);
    Listing l = Search(u'X', u"X:\\", options);
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    return l;
}

// The layout of a FAT fixture, read with the volume services: where folders and entries are.
struct Layout {
    std::shared_ptr<platform::FatVolume> fat;
    std::uint64_t ClusterOffset(std::uint64_t cluster) const { return fat->DataAreaOffset() + (cluster - 2) * fat->BytesPerCluster(); }
    std::uint64_t FatEntryOffset(std::uint64_t cluster) const {
        return fat->FatOffset() + cluster * (fat->Kind() == fat::Kind::Fat32 ? 4 : 2);
    }
};

Layout LayoutOf(const std::string& name) {
    std::string error;
    auto source = platform::VolumeSource::Open(FixtureImage(name), &error);
    return Layout{platform::FatVolume::Open(source, &error)};
}

// The offset in the image of the entry named `shortName` (11 bytes) inside the folder whose
// entries start at `folderOffset` (the root or a folder's first cluster), and its cluster.
struct EntryAt {
    std::uint64_t offset = 0;
    std::uint64_t cluster = 0;
};
EntryAt FindEntry(const std::string& image, std::uint64_t folderOffset, std::size_t bytes, const char* shortName,
                  bool fat32) {
    const auto folder = testsupport::ReadBytes(image, folderOffset, bytes);
    for (std::size_t at = 0; at + 32 <= folder.size(); at += 32) {
        if (std::memcmp(folder.data() + at, shortName, 11) == 0) {
            std::uint64_t cluster = LoadLE<WORD>(folder.data() + at + 26);
            if (fat32) cluster |= static_cast<std::uint64_t>(LoadLE<WORD>(folder.data() + at + 20)) << 16;
            return {folderOffset + at, cluster};
        }
    }
    ADD_FAILURE() << "no entry " << shortName;
    return {};
}

std::vector<BYTE> Le(std::uint64_t value, std::size_t bytes) {
    std::vector<BYTE> b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<BYTE>(value >> (8 * i));
    return b;
}

TEST(FatShapes, DamagedFoldersAndChainsArePassedOver) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;  // 512 root entries
    const EntryAt deep = FindEntry(image, rootOffset, 512 * 32, "DEEP       ", false);
    const EntryAt l1 = FindEntry(image, layout.ClusterOffset(deep.cluster), 2048, "L1         ", false);
    const EntryAt l2 = FindEntry(image, layout.ClusterOffset(l1.cluster), 2048, "L2         ", false);
    const std::u16string deepFile = u"X:\\Deep\\L1\\L2\\~EEP.TXT";
    const Listing whole = SearchImage(image);
    ASSERT_EQ(whole.files.count(deepFile), 1u);
    const auto l2Cluster = testsupport::ReadBytes(image, layout.ClusterOffset(l2.cluster), 2048);
    std::size_t deepAt = 0;
    for (std::size_t at = 64; at + 32 <= l2Cluster.size(); at += 32) {
        if (l2Cluster[at] == 0xE5 && std::memcmp(l2Cluster.data() + at + 1, "EEP    TXT", 10) == 0) deepAt = at;
    }
    ASSERT_NE(deepAt, 0u);

    struct Case {
        const char* what;
        std::vector<Patch> patches;
    };
    const Case cases[] = {
        {"a chain that loops", {{layout.FatEntryOffset(deep.cluster), Le(deep.cluster, 2)}}},
        {"a chain that leaves the table", {{layout.FatEntryOffset(deep.cluster), Le(0xFFF0, 2)}}},
        {"a free entry in the chain", {{layout.FatEntryOffset(l1.cluster), Le(0, 2)}}},
        {"a folder cluster of garbage", {{layout.ClusterOffset(l1.cluster), std::vector<BYTE>(2048, 0x5A)}}},
        {"a folder that is its own sub-folder", {{l2.offset + 26, Le(l1.cluster, 2)}}},
        {"a size larger than the volume", {{layout.ClusterOffset(l2.cluster) + deepAt + 28, Le(0xFFFFFFF0, 4)}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Listing l = SearchImage(testsupport::PatchedCopy("fat16", c.patches, "shape" + std::to_string(n++)));
        EXPECT_EQ(l.files.count(deepFile), 0u) << c.what;
        EXPECT_TRUE(l.boxes.empty()) << c.what;
        std::size_t others = 0;
        for (const auto& [name, keys] : whole.files) others += name != deepFile && l.files.count(name) != 0;
        EXPECT_EQ(others, whole.files.size() - 1) << c.what;
    }

    // Asked for all the same, that file is not written: gigabytes of nothing would fill the
    // destination.
    const std::string huge = testsupport::PatchedCopy("fat16", cases[5].patches, "huge");
    AttachedFixture x(u'X', huge);
    Search(u'X', u"X:\\");  // a recovery follows the search that set the volume up
    FatRecoverRequest request;
    const std::string destination = testsupport::FreshFolder("fat-huge");
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.Entries.push_back({whole.files.at(deepFile).first, whole.files.at(deepFile).second, deepFile});
    const auto run = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].resultCode, RESULT_FAILED);
    EXPECT_TRUE(run.results[0].newName.empty());
}

// The pieces of the long name `name` as they lie before their short entry, the last piece first;
// a deleted name's pieces have lost their order to the deletion mark.
std::vector<BYTE> LongNamePieces(const std::u16string& name, bool deleted) {
    const std::size_t pieces = (name.size() + fat::kLongNameCharsPerEntry - 1) / fat::kLongNameCharsPerEntry;
    std::vector<BYTE> out;
    for (std::size_t n = pieces; n >= 1; --n) {
        std::vector<BYTE> e(fat::kDirEntrySize, 0);
        e[fat::kLongNameOrder] = deleted ? fat::kEntryDeleted : static_cast<BYTE>(n | (n == pieces ? fat::kLongNameLast : 0));
        e[fat::kDirAttributes] = fat::kAttrLongName;
        for (std::size_t i = 0; i < fat::kLongNameCharsPerEntry; ++i) {
            const std::size_t at = (n - 1) * fat::kLongNameCharsPerEntry + i;
            StoreLE<WCHAR>(e.data() + fat::kLongNameCharAt[i], at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// The folder cluster `cluster` with `pieces` put right before its entry at `entryAt` (the
// entries after it move down).
std::vector<BYTE> WithPiecesBefore(std::vector<BYTE> cluster, std::size_t entryAt, const std::vector<BYTE>& pieces) {
    cluster.insert(cluster.begin() + static_cast<long>(entryAt), pieces.begin(), pieces.end());
    cluster.resize(cluster.size() - pieces.size());
    return cluster;
}

std::string ManifestSha(const std::string& image, const std::u16string& path) {
    for (const auto& row : testsupport::ReadManifest(image)) {
        if (row.path == path) return row.sha256;
    }
    ADD_FAILURE() << "not in the manifest";
    return {};
}

// Searches `image` (unknown folders included) and recovers the listed file `listed` into a fresh
// folder with its folders recreated, asked for by `asked` (its path as the list's row gives it).
struct SearchedAndRecovered {
    Listing listing;
    std::vector<FileResultReport> results;
    std::string destination;
};
SearchedAndRecovered SearchAndRecover(const std::string& image, const std::u16string& listed, const std::u16string& asked,
                                      const std::string& tag) {
    SearchedAndRecovered out;
    AttachedFixture x(u'X', image);
    out.listing = Search(u'X', u"X:\\", SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    const auto it = out.listing.files.find(listed);
    if (it != out.listing.files.end()) {
        FatRecoverRequest request;
        out.destination = testsupport::FreshFolder(tag);
        request.DestinationFolder = Utf8ToUtf16(out.destination);
        request.RecoverOptions = RECOVER_OPTION_RECREATE_FOLDERS;
        request.Entries.push_back({it->second.first, it->second.second, asked});
        out.results = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request)).results;
    }
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    return out;
}

bool BoxSays(const Listing& l, const std::u16string& part) {
    return l.boxes.size() == 1 && l.boxes[0].find(part) != std::u16string::npos;
}

// A live folder is walked whatever its ".." says (the walk never follows ".."), and a folder
// reached twice is walked once: every file of the volume is listed once, where it lies.
TEST(FatWalk, DamagedParentEntriesAndSecondLinksHideNothing) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt deep = FindEntry(image, rootOffset, 512 * 32, "DEEP       ", false);
    const EntryAt docs = FindEntry(image, rootOffset, 512 * 32, "DOCS       ", false);
    const EntryAt tiny = FindEntry(image, rootOffset, 512 * 32, "\xE5INY    TXT", false);
    const EntryAt l1 = FindEntry(image, layout.ClusterOffset(deep.cluster), 2048, "L1         ", false);
    const EntryAt l2 = FindEntry(image, layout.ClusterOffset(l1.cluster), 2048, "L2         ", false);
    const std::uint64_t deepDotDot = layout.ClusterOffset(deep.cluster) + 32 + 26, l1DotDot = layout.ClusterOffset(l1.cluster) + 32 + 26;
    const Listing whole = SearchImage(image, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    ASSERT_EQ(whole.files.count(u"X:\\Deep\\L1\\L2\\~EEP.TXT"), 1u);
    ASSERT_TRUE(whole.boxes.empty());

    struct Case {
        const char* what;
        std::vector<Patch> patches;
        bool damaged;  // a damaged ".." is told at the end
    };
    const Case cases[] = {
        {"\"..\" at another folder", {{deepDotDot, Le(docs.cluster, 2)}}, true},
        {"\"..\" at the folder itself", {{deepDotDot, Le(deep.cluster, 2)}}, true},
        {"\"..\" at a file", {{deepDotDot, Le(tiny.cluster, 2)}}, true},
        {"\"..\" at a cluster past the volume", {{deepDotDot, Le(0xFFF0, 2)}}, true},
        {"\"..\" at a sub-folder", {{deepDotDot, Le(l1.cluster, 2)}}, true},
        {"\"..\" of a deeper folder at its own sub-folder", {{l1DotDot, Le(l2.cluster, 2)}}, true},
        {"a second entry for a folder", {{docs.offset + 26, Le(deep.cluster, 2)}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Listing l = SearchImage(testsupport::PatchedCopy("fat16", c.patches, "parent" + std::to_string(n++)),
                                      SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
        if (c.damaged) {
            EXPECT_EQ(l.files, whole.files) << c.what;
            EXPECT_TRUE(BoxSays(l, u"1 folder with a damaged parent entry")) << c.what;
        } else {
            // Listed once, under whichever of its two folders comes first.
            std::multiset<std::u16string> names, wholeNames;
            for (const auto& [path, keys] : l.files) names.insert(path.substr(path.rfind(u'\\')));
            for (const auto& [path, keys] : whole.files) wholeNames.insert(path.substr(path.rfind(u'\\')));
            EXPECT_EQ(names, wholeNames) << c.what;
            EXPECT_EQ(l.files.size(), whole.files.size()) << c.what;
            EXPECT_TRUE(l.boxes.empty()) << c.what;
        }
    }

    // Two deleted entries of one deleted folder for the same folder: walked once, not once per
    // entry (a chain of such folders would multiply the walk).
    const EntryAt trash = FindEntry(image, rootOffset, 512 * 32, "\xE5RASH      ", false);
    const EntryAt sub = FindEntry(image, layout.ClusterOffset(trash.cluster), 2048, "\xE5UB        ", false);
    const EntryAt a = FindEntry(image, layout.ClusterOffset(trash.cluster), 2048, "\xE5       TXT", false);
    const Listing twice = SearchImage(
        testsupport::PatchedCopy("fat16", {{a.offset + fat::kDirAttributes, {fat::kAttrDirectory}}, {a.offset + 26, Le(sub.cluster, 2)}},
                                 "parent-twice"),
        SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    std::size_t inTrash = 0;
    for (const auto& [path, keys] : twice.files) inTrash += path.rfind(u"X:\\Trash\\", 0) == 0;
    EXPECT_EQ(inTrash, 1u);
    EXPECT_EQ(twice.files.size(), whole.files.size() - 1);  // a.txt is a folder now
}

// A path of 260 characters or more hides nothing: the file is listed by its name with the folder
// unknown, the folders after it and below it are walked, and its keys recover it.
TEST(FatWalk, PathsPastTheLimitAreListedWithTheFolderUnknownAndRecovered) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt deep = FindEntry(image, rootOffset, 512 * 32, "DEEP       ", false);
    const EntryAt l1 = FindEntry(image, layout.ClusterOffset(deep.cluster), 2048, "L1         ", false);
    const EntryAt l2 = FindEntry(image, layout.ClusterOffset(l1.cluster), 2048, "L2         ", false);
    const std::u16string deepFile = u"X:\\Deep\\L1\\L2\\~EEP.TXT";
    const Listing whole = SearchImage(image, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    ASSERT_EQ(whole.files.count(deepFile), 1u);
    const auto deepCluster = testsupport::ReadBytes(image, layout.ClusterOffset(deep.cluster), 2048);
    const auto l2Cluster = testsupport::ReadBytes(image, layout.ClusterOffset(l2.cluster), 2048);
    std::size_t deepAt = 0;
    for (std::size_t at = 64; at + 32 <= l2Cluster.size(); at += 32) {
        if (l2Cluster[at] == 0xE5 && std::memcmp(l2Cluster.data() + at + 1, "EEP    TXT", 10) == 0) deepAt = at;
    }
    ASSERT_NE(deepAt, 0u);
    // Thirty deleted pieces before the deleted file: a name cut at 260 characters.
    std::vector<BYTE> thirty;
    for (int i = 0; i < 30; ++i) {
        const auto piece = LongNamePieces(std::u16string(13, u'n'), true);
        thirty.insert(thirty.end(), piece.begin(), piece.end());
    }
    std::vector<BYTE> l2Rewritten(l2Cluster.begin(), l2Cluster.begin() + 64);
    l2Rewritten.insert(l2Rewritten.end(), thirty.begin(), thirty.end());
    l2Rewritten.insert(l2Rewritten.end(), l2Cluster.begin() + static_cast<long>(deepAt), l2Cluster.begin() + static_cast<long>(deepAt) + 32);
    const std::u16string folderName(250, u'f');  // a legal name, but the path below it passes 260

    struct Case {
        const char* what;
        Patch patch;
        std::u16string listed;  // the deleted file's name as listed
        std::string hostName;   // its name in the destination
    };
    const Case cases[] = {
        {"a deleted name past 260 characters", {layout.ClusterOffset(l2.cluster), l2Rewritten}, std::u16string(MAX_PATH, u'n'),
         std::string(254, 'n') + "~"},
        {"a folder with a 250-character name above it",
         {layout.ClusterOffset(deep.cluster), WithPiecesBefore(deepCluster, l1.offset - layout.ClusterOffset(deep.cluster),
                                                               LongNamePieces(folderName, false))},
         u"~EEP.TXT", "~EEP.TXT"},
    };
    const std::u16string unknown = MessageTexts::Text(449);  // the list's text for an unknown folder
    int n = 0;
    for (const auto& c : cases) {
        const std::string patched = testsupport::PatchedCopy("fat16", {c.patch}, "longpath" + std::to_string(n++));
        const auto run = SearchAndRecover(patched, c.listed, unknown + c.listed, "fat-longpath" + std::to_string(n));
        const Listing& l = run.listing;
        ASSERT_EQ(l.files.count(c.listed), 1u) << c.what;
        EXPECT_EQ(l.flags.at(c.listed), RECORD_FLAG_FOLDER_UNKNOWN) << c.what;
        EXPECT_EQ(l.files.size(), whole.files.size()) << c.what;
        for (const auto& [path, keys] : whole.files) EXPECT_TRUE(path == deepFile || l.files.count(path) == 1) << c.what;
        EXPECT_TRUE(BoxSays(l, u"1 folder whose path is too long")) << c.what;
        // Written in the destination itself: its folder is not known from the list.
        ASSERT_EQ(run.results.size(), 1u) << c.what;
        EXPECT_EQ(run.results[0].resultCode, RESULT_WRITTEN) << c.what;
        EXPECT_EQ(Utf16ToUtf8(run.results[0].newName), run.destination + "/" + c.hostName) << c.what;
        const std::string data = testsupport::ReadWholeFile(run.results[0].newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()),
                  ManifestSha("fat16", u"\\Deep\\L1\\L2\\deep.txt"))
            << c.what;
        // Known folders only: not listed, and still told.
        if (n == 1) {
            const Listing known = SearchImage(patched);
            EXPECT_EQ(known.files.count(c.listed), 0u);
            EXPECT_TRUE(BoxSays(known, u"1 folder whose path is too long"));
        }
    }
}

// A backslash in a long name is part of the name: a file is listed under its own folder with
// its name as it is and written under that one name; a folder's backslash never makes two
// folders. A folder's long name "." or ".." gives way to its short name.
TEST(FatWalk, BackslashesAndDotsInLongNames) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt deep = FindEntry(image, rootOffset, 512 * 32, "DEEP       ", false);
    const auto root = testsupport::ReadBytes(image, rootOffset, 512 * 32);
    const std::uint64_t deepPiece = deep.offset - 32;
    ASSERT_EQ(root[deepPiece - rootOffset + fat::kDirAttributes], fat::kAttrLongName);
    // The first piece of the deleted long file name (it starts "A long fi").
    std::uint64_t longPiece = 0;
    for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
        if (root[at + fat::kDirAttributes] == fat::kAttrLongName && fat::LongNameUnit(root.data() + at, 0) == u'A' &&
            fat::LongNameUnit(root.data() + at, 2) == u'l' && fat::LongNameUnit(root.data() + at, 8) == u'i') {
            longPiece = rootOffset + at;
        }
    }
    ASSERT_NE(longPiece, 0u);
    const std::u16string longName = u"A long file name for the FAT engine.txt";
    const std::u16string hostile = u"..\\..\\..\\" + longName.substr(9);
    auto units = [](std::uint64_t piece, const std::u16string& text) {
        std::vector<Patch> patches;
        for (std::size_t i = 0; i < fat::kLongNameCharsPerEntry; ++i) {
            const WCHAR c = i < text.size() ? text[i] : i == text.size() ? 0 : 0xFFFF;
            patches.push_back({piece + fat::kLongNameCharAt[i], Le(c, 2)});
        }
        return patches;
    };

    struct Case {
        const char* what;
        std::vector<Patch> patches;
        std::u16string listed;       // as the list has it
        std::size_t nameChars;     // a name's own length when it holds a "\"
        std::string written;         // below the destination
        std::u16string manifestPath;
    };
    const std::u16string deepFile = u"\\Deep\\L1\\L2\\deep.txt";
    const Case cases[] = {
        {"a folder named De\\p", units(deepPiece, u"De\\p"), u"X:\\De\u29F5p\\L1\\L2\\~EEP.TXT", 0, "De\u29F5p/L1/L2/~EEP.TXT", deepFile},
        {"a folder named ..", units(deepPiece, u".."), u"X:\\DEEP\\L1\\L2\\~EEP.TXT", 0, "DEEP/L1/L2/~EEP.TXT", deepFile},
        {"a folder named .", units(deepPiece, u"."), u"X:\\DEEP\\L1\\L2\\~EEP.TXT", 0, "DEEP/L1/L2/~EEP.TXT", deepFile},
        {"a file named ..\\..\\..\\", units(longPiece, hostile.substr(0, 13)), u"X:\\" + hostile,
         hostile.size(), ".._.._.._" + Utf16ToUtf8(longName.substr(9)), u"\\" + longName},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string patched = testsupport::PatchedCopy("fat16", c.patches, "names" + std::to_string(n++));
        const auto run = SearchAndRecover(patched, c.listed, c.listed, "fat-names" + std::to_string(n));
        ASSERT_EQ(run.listing.files.count(c.listed), 1u) << c.what;
        EXPECT_EQ(run.listing.flags.at(c.listed), 0u) << c.what;
        EXPECT_EQ(run.listing.nameChars.at(c.listed), c.nameChars) << c.what;
        ASSERT_EQ(run.results.size(), 1u) << c.what;
        EXPECT_EQ(run.results[0].resultCode, RESULT_WRITTEN) << c.what;
        EXPECT_EQ(Utf16ToUtf8(run.results[0].newName), run.destination + "/" + c.written) << c.what;
        const std::string data = testsupport::ReadWholeFile(run.results[0].newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), ManifestSha("fat16", c.manifestPath))
            << c.what;
    }
}

TEST(FatShapes, KeysFindTheEntryAgainAndProgressStepsByTen) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt tiny = FindEntry(image, rootOffset, 512 * 32, "\xE5INY    TXT", false);
    const Listing l = SearchImage(image);
    const auto it = l.files.find(u"X:\\~INY.TXT");
    ASSERT_NE(it, l.files.end());
    EXPECT_EQ(it->second.first, kRootFolderKey);
    EXPECT_EQ(it->second.second, (tiny.offset - rootOffset) / 32);  // its slot in the root folder
    ASSERT_FALSE(l.progress.empty());
    EXPECT_EQ(l.progress.front().second, u"\\");
    for (std::size_t i = 1; i < l.progress.size(); ++i) {
        if (l.progress[i].second == l.progress[i - 1].second) {
            EXPECT_GE(l.progress[i].first, l.progress[i - 1].first + 10);
        }
    }
}

// A source that changes between the search and the recovery (a mounted device): a cluster taken
// since is judged by the table as it is at recovery, not as the search read it.
TEST(FatShapes, AClusterTakenAfterTheSearchIsNotWrittenAsTheFiles) {
    const std::string image = testsupport::PatchedCopy("fat16", {}, "changing");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt tiny = FindEntry(image, rootOffset, 512 * 32, "\xE5INY    TXT", false);
    AttachedFixture x(u'X', image);
    const Listing l = Search(u'X', u"X:\\");
    const auto it = l.files.find(u"X:\\~INY.TXT");
    ASSERT_NE(it, l.files.end());
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(layout.FatEntryOffset(tiny.cluster)));
        file.write("\xFF\xFF", 2);  // taken, the end of another file's chain
    }
    FatRecoverRequest request;
    const std::string destination = testsupport::FreshFolder("fat-changing");
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.Entries.push_back({it->second.first, it->second.second, it->first});
    const auto run = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].resultCode, RESULT_WRITTEN_FILLED);
    const std::string data = testsupport::ReadWholeFile(run.results[0].newName);
    EXPECT_EQ(data, std::string(data.size(), '*'));
    EXPECT_FALSE(data.empty());
}

TEST(FatShapes, SetUpReadsTheLayoutTheBootSectorGives) {
    {
        AttachedFixture x(u'X', FixtureImage("fat16"));
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        const auto boot = testsupport::ReadBytes(FixtureImage("fat16"), 0, 512);
        const DWORD reserved = LoadLE<WORD>(boot.data() + 0x0E), fatSize = LoadLE<WORD>(boot.data() + 0x16);
        EXPECT_EQ(LoadLE<WORD>(boot.data() + 0x11), 512);
        EXPECT_EQ(v.DataAreaOffset, (reserved + 2 * fatSize + 32) * 512);  // 512 root entries: 32 sectors
        EXPECT_EQ(v.FatOffset, reserved * 512ULL);
        EXPECT_EQ(v.Walk.LevelStartLcn[0], kNoCluster);
        EXPECT_EQ(std::u16string(v.Walk.PathComponent[0]), u"X:\\");
        // Without force, the same volume is kept as it is.
        const HANDLE before = v.VolumeHandle;
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(v.DevicePath, v, FALSE));
        EXPECT_EQ(v.VolumeHandle, before);
        FueRtns::ReleaseFatVolume(v);
        EXPECT_EQ(v.VolumeHandle, INVALID_HANDLE_VALUE);
    }
    {
        // FAT32 without mirroring reads the active copy; the first copy wiped shows it.
        const auto boot = testsupport::ReadBytes(FixtureImage("fat32"), 0, 512);
        const DWORD reserved = LoadLE<WORD>(boot.data() + 0x0E), fatSize = LoadLE<DWORD>(boot.data() + 0x24);
        const std::string image = testsupport::PatchedCopy(
            "fat32", {{0x28, Le(0x81, 2)}, {reserved * 512ULL + 8, std::vector<BYTE>(fatSize * 512 - 8, 0)}}, "active1");
        const Listing copy = SearchImage(image);
        const Listing original = SearchImage(FixtureImage("fat32"));
        EXPECT_EQ(copy.files, original.files);
        AttachedFixture x(u'X', image);
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        EXPECT_EQ(v.FatOffset, (fatSize + reserved) * 512ULL);
        EXPECT_EQ(v.Walk.LevelStartLcn[0], LoadLE<DWORD>(boot.data() + 0x2C) - 2u);
        FueRtns::ReleaseFatVolume(v);
    }
}

TEST(FatShapes, NetworkDrivesAndGuidNames) {
    AttachedFixture x(u'X', FixtureImage("fat32"));
    AttachedFixture y(u'Y', FixtureImage("fat16"));
    ASSERT_FALSE(Search(u'Y', u"Y:\\").files.empty());
    platform::volumes_testing::OverrideDriveType(u'X', DRIVE_REMOTE);
    Listing l = Search(u'X', u"X:\\");
    ASSERT_EQ(l.boxes.size(), 1u);
    EXPECT_EQ(l.boxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SET_UP));
    EXPECT_TRUE(l.files.empty());
    // The refusal released the volume set up before: nothing that follows can run on Y:.
    EXPECT_EQ(FueRtns::VolumeData().DevicePath[0], 0);
    EXPECT_EQ(FueRtns::VolumeData().Walk.LevelMemory[0], 0u);
    platform::volumes_testing::OverrideDriveType(u'X', DRIVE_FIXED);
    WCHAR guid[50];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"X:\\", guid, 50));
    l = Search(u'X', guid);
    ASSERT_FALSE(l.files.empty());
    for (const auto& [name, keys] : l.files) EXPECT_EQ(name.rfind(guid, 0), 0u) << Utf16ToUtf8(name);
    EXPECT_EQ(FueRtns::VolumeData().DriveLetter, 0);
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

// A name of sixteen pieces or more ends at its last piece like any other: long-name pieces left
// before it by an earlier name are not part of it.
TEST(FatNames, LongNamesEndAtTheirLastPieceWhateverTheirLength) {
    for (const std::size_t pieces : {std::size_t{2}, std::size_t{16}, std::size_t{20}}) {
        std::u16string expected;
        for (std::size_t i = 0; i < pieces * fat::kLongNameCharsPerEntry; ++i) expected += static_cast<char16_t>(u'a' + i % 26);
        auto piece = [](BYTE order, const char16_t* units) {
            std::vector<BYTE> e(fat::kDirEntrySize, 0);
            e[fat::kLongNameOrder] = order;
            e[fat::kDirAttributes] = fat::kAttrLongName;
            for (std::size_t i = 0; i < fat::kLongNameCharsPerEntry; ++i) StoreLE<WCHAR>(e.data() + fat::kLongNameCharAt[i], units[i]);
            return e;
        };
        std::vector<BYTE> folder = piece(fat::kLongNameLast | 1, u"left behind!!");  // an earlier name's piece
        for (std::size_t n = pieces; n >= 1; --n) {
            const auto e = piece(static_cast<BYTE>(n | (n == pieces ? fat::kLongNameLast : 0)), expected.c_str() + (n - 1) * fat::kLongNameCharsPerEntry);
            folder.insert(folder.end(), e.begin(), e.end());
        }
        std::vector<BYTE> shortEntry(fat::kDirEntrySize, 0);
        std::memcpy(shortEntry.data(), "ABCDEF~1TXT", fat::kDirNameLength);
        shortEntry[fat::kDirAttributes] = fat::kAttrArchive;
        folder.insert(folder.end(), shortEntry.begin(), shortEntry.end());
        const BYTE* entry = folder.data() + folder.size() - fat::kDirEntrySize;
        EXPECT_EQ(FatSubs::EntryName(folder.data(), entry), expected) << pieces;
        EXPECT_EQ(FatSubs::EntryNameLength(folder.data(), entry), expected.size()) << pieces;
    }
}

TEST(FatTable, ChainsBecomeRuns) {
    // Chains written into unused clusters of a FAT16 and a FAT32 copy.
    struct Case {
        const char* image;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> links;  // cluster -> entry
        std::uint64_t start;
        std::vector<FatSubs::Run> runs;
        bool fragmented;
    };
    const Case cases[] = {
        {"fat16", {{7000, 7001}, {7001, 7002}, {7002, 0xFFFF}}, 7000, {{6998, 3}}, false},
        {"fat32", {{70000, 70001}, {70001, 70100}, {70100, 0x0FFFFFFF}}, 70000, {{69998, 2}, {70098, 1}}, true},
        {"fat32", {{70000, 0xF0000000 | 70001}, {70001, 0x0FFFFFF8}}, 70000, {{69998, 2}}, false},  // top bits ignored
        {"fat32", {{70000, 70001}, {70001, 0xFFFFFFF8}}, 70000, {{69998, 2}}, false},                // an end mark with them set
        {"fat16", {{7000, 7001}, {7001, 0}}, 7000, {}, false},                                       // broken: empty
        {"fat16", {{7000, 7001}, {7001, 7000}}, 7000, {}, false},                                    // loops: empty
    };
    int n = 0;
    for (const auto& c : cases) {
        const Layout layout = LayoutOf(c.image);
        const bool fat32 = layout.fat->Kind() == fat::Kind::Fat32;
        std::vector<Patch> patches;
        for (const auto& [cluster, entry] : c.links) patches.push_back({layout.FatEntryOffset(cluster), Le(entry, fat32 ? 4 : 2)});
        AttachedFixture x(u'X', testsupport::PatchedCopy(c.image, patches, "chain" + std::to_string(n++)));
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        const auto chain = FatSubs::BuildFatChainExtents(v, c.start - 2);
        ASSERT_TRUE(chain.has_value());
        const auto runs = FatSubs::ListRuns(v);
        ASSERT_EQ(runs.size(), c.runs.size()) << n;
        EXPECT_EQ(chain->runs, c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            EXPECT_EQ(runs[i].clusters, c.runs[i].clusters);
        }
        EXPECT_EQ(v.Extents.ListFragmented, c.fragmented ? 1u : 0u);
        std::uint64_t clusters = 0;
        for (const auto& r : c.runs) clusters += r.clusters;
        EXPECT_EQ(chain->clusters, clusters);
        // No cluster at all: empty, without reading the table.
        const auto none = FatSubs::BuildFatChainExtents(v, kNoCluster);
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->runs, 0u);
        EXPECT_TRUE(FatSubs::ListRuns(v).empty());
        FueRtns::ReleaseFatVolume(v);
    }
}

}  // namespace

namespace {

TEST(FatTable, FolderCopiesForLookUps) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt deep = FindEntry(image, rootOffset, 512 * 32, "DEEP       ", false);
    AttachedFixture x(u'X', image);
    FatVolumeData& v = FueRtns::VolumeData();
    ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
    // A search compacts the walk's root; the copy kept for look-ups is the root as it is on disk.
    Search(u'X', u"X:\\");
    ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(v.DevicePath, v, FALSE));
    OrvAlloc::HeapHandle copy = 0;
    ULONGLONG count = 0;
    ASSERT_TRUE(FatSubs::ReadFatDirectory(v, static_cast<LONG>(kRootFolderKey), false, copy, count));
    {
        OrvAlloc::LockedBlock root(copy);
        EXPECT_EQ(std::memcmp(root.get(), testsupport::ReadBytes(image, rootOffset, 512 * 32).data(), 512 * 32), 0);
    }
    OrvAlloc::Heap().Free(copy);
    for (const bool firstOnly : {true, false}) {
        ASSERT_TRUE(FatSubs::ReadFatDirectory(v, static_cast<LONG>(deep.cluster - 2), firstOnly, copy, count));
        EXPECT_EQ(count, 1u);  // the folder has one cluster either way
        OrvAlloc::LockedBlock folder(copy);
        EXPECT_EQ(std::memcmp(folder.get(), testsupport::ReadBytes(image, layout.ClusterOffset(deep.cluster), 2048).data(), 2048), 0);
        OrvAlloc::Heap().Free(copy);
    }
    // A cluster that does not start with a "." folder entry is no folder.
    EXPECT_FALSE(FatSubs::ReadFatDirectory(v, 7000, true, copy, count));
    FueRtns::ReleaseFatVolume(v);
}

// A folder holds at most 65,536 entries: a chain as long as that is followed, a longer one (a
// loop through free-looking clusters, a damaged table) is broken, not walked to its end.
TEST(FatTable, AChainLongerThanAFolderMayBeIsBroken) {
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t longest = fat::kMaxFolderEntries * fat::kDirEntrySize / layout.fat->BytesPerCluster();
    constexpr std::uint64_t kStart = 7000;
    for (const std::uint64_t length : {longest, longest + 1}) {
        std::vector<BYTE> table;
        for (std::uint64_t i = 0; i < length; ++i) {
            const auto entry = Le(i + 1 < length ? kStart + i + 1 : 0xFFFF, 2);
            table.insert(table.end(), entry.begin(), entry.end());
        }
        AttachedFixture x(u'X', testsupport::PatchedCopy("fat16", {{layout.FatEntryOffset(kStart), table}}, "long-chain"));
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        const auto chain = FatSubs::BuildFatChainExtents(v, kStart - 2);
        ASSERT_TRUE(chain.has_value());
        EXPECT_EQ(chain->clusters, length == longest ? longest : 0u) << length;
        FueRtns::ReleaseFatVolume(v);
    }
}

}  // namespace

// A folder deleted and its own entry since taken by a later file: its files are found only by
// the scan of free clusters, under a folder named by its cluster, flagged as of no known folder;
// their keys find them again and they come back byte for byte.
TEST(FatLostFolders, ListedOnlyWithTheScanAndRecoveredByKeys) {
    const std::string image = FixtureImage("fat32-folders");
    const Layout layout = LayoutOf("fat32-folders");
    constexpr WORD kAll = SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS;
    std::map<std::u16string, testsupport::ManifestRow> lost;  // listed path with "\\Lost\\" -> row
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) {
        if (row.state == "lost") lost[testsupport::ListedPath(row.path)] = row;
    }
    ASSERT_EQ(lost.size(), 3u);

    const Listing plain = SearchImage(image, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    for (const WORD options : {WORD{0}, WORD{SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER}, WORD{SEARCH_OPTION_LOST_FOLDERS}, kAll}) {
        SCOPED_TRACE(options);
        const Listing l = SearchImage(image, options);
        std::map<std::u16string, std::pair<DWORD, DWORD>> found;  // the others are listed as ever
        for (const auto& [name, keys] : l.files) {
            if (name.rfind(u"X:\\Lost folder ", 0) != 0) found[name] = keys;
        }
        EXPECT_EQ(found, plain.files);
        EXPECT_EQ(l.files.size() - found.size(), options == kAll ? lost.size() : 0u);
    }

    const Listing l = SearchImage(image, kAll);
    std::vector<FatRecoverEntry> entries;
    for (const auto& [name, keys] : l.files) {
        if (name.rfind(u"X:\\Lost folder ", 0) != 0) {
            EXPECT_EQ(l.flags.at(name), 0u) << Utf16ToUtf8(name);
            continue;
        }
        SCOPED_TRACE(Utf16ToUtf8(name));
        // "X:\\Lost folder NNNNNN\\..." names the cluster that opens the folder with its "." entry.
        const std::u16string number = name.substr(15, 6);
        ASSERT_EQ(name.substr(21, 1), u"\\");
        const auto cluster = std::stoull(Utf16ToUtf8(number));
        const auto dot = testsupport::ReadBytes(image, layout.ClusterOffset(cluster), 11);
        EXPECT_EQ(std::string(dot.begin(), dot.end()), ".          ");
        EXPECT_EQ(lost.count(u"X:\\Lost" + name.substr(21)), 1u);
        EXPECT_EQ(l.flags.at(name), RECORD_FLAG_FOLDER_UNKNOWN);
        entries.push_back({keys.first, keys.second, name});
    }
    ASSERT_EQ(entries.size(), lost.size());
    // The scan reports its own progress, from the root, up to 100; then the lost folders' walks.
    const auto scanEnd = std::find(l.progress.begin(), l.progress.end(), std::pair<DWORD, std::u16string>{100, u"\\"});
    ASSERT_NE(scanEnd, l.progress.end());
    ASSERT_NE(scanEnd + 1, l.progress.end());
    EXPECT_EQ((scanEnd + 1)->second.rfind(u"\\Lost folder ", 0), 0u);

    AttachedFixture x(u'X', image);
    Search(u'X', u"X:\\", kAll);
    FatRecoverRequest request;
    const std::string destination = testsupport::FreshFolder("fat-lost");
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.RecoverOptions = RECOVER_OPTION_RECREATE_FOLDERS;
    request.Entries = entries;
    const auto run = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ASSERT_EQ(run.results.size(), lost.size());
    for (const auto& r : run.results) {
        SCOPED_TRACE(Utf16ToUtf8(r.oldName));
        EXPECT_EQ(r.resultCode, RESULT_WRITTEN);
        const std::u16string inLost = r.oldName.substr(21);  // "\\Inner\\~HIRD.TXT"
        std::string expected = destination + "/" + Utf16ToUtf8(r.oldName.substr(3));
        std::replace(expected.begin() + static_cast<long>(destination.size()), expected.end(), '\\', '/');
        EXPECT_EQ(Utf16ToUtf8(r.newName), expected);
        const std::string data = testsupport::ReadWholeFile(r.newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()),
                  lost.at(u"X:\\Lost" + inLost).sha256);
    }
}

// Free clusters that only look like folders list nothing; one made right is listed, so the
// others fail for their own reason. None of them may crash or hang the scan.
TEST(FatLostFolders, LookAlikesListNothing) {
    const Layout layout = LayoutOf("fat32-folders");
    const std::uint64_t bytes = layout.fat->BytesPerCluster();
    const std::uint64_t at = layout.fat->ClusterCount() - 8;  // free clusters at the end of the volume
    const auto entry = [](const char* name, BYTE attributes, std::uint64_t cluster, std::uint32_t size) {
        std::vector<BYTE> e(32, 0);
        std::memcpy(e.data(), name, 11);
        e[11] = attributes;
        StoreLE<WORD>(e.data() + 20, static_cast<WORD>(cluster >> 16));
        StoreLE<WORD>(e.data() + 26, static_cast<WORD>(cluster));
        StoreLE<DWORD>(e.data() + 28, size);
        return e;
    };
    const auto folder = [&](std::uint64_t self, std::uint64_t parent, std::vector<std::vector<BYTE>> rest) {
        std::vector<BYTE> c = entry(".          ", 0x10, self, 0);
        const auto dotDot = entry("..         ", 0x10, parent, 0);
        c.insert(c.end(), dotDot.begin(), dotDot.end());
        for (const auto& e : rest) c.insert(c.end(), e.begin(), e.end());
        return c;
    };
    const auto file = entry("\xE5" "ATA    BIN", 0x20, at + 1, 100);
    std::vector<BYTE> garbageAfter = folder(at, 0, {});
    garbageAfter.resize(bytes, 0x5A);
    struct Case {
        const char* what;
        std::vector<BYTE> cluster;
        bool listed;
    };
    const Case cases[] = {
        {"a folder made right", folder(at, 0, {file}), true},
        {"dot entries, then garbage", garbageAfter, false},
        {"a \".\" naming another cluster", folder(at + 2, 0, {file}), false},
        {"an entry with bad attribute bits", folder(at, 0, {entry("\xE5" "ATA    BIN", 0xC0, at + 1, 100)}), false},
        {"a file larger than the volume", folder(at, 0, {entry("\xE5" "ATA    BIN", 0x20, at + 1, 0xFFFFFFF0)}), false},
        {"a folder inside itself", folder(at, at, {file, entry("\xE5" "OOP       ", 0x10, at, 0)}), true},
    };
    std::size_t known = 0;  // the deleted files listed without a scan, and those of "Lost"
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) known += row.state == "deleted" || row.state == "lost";
    int n = 0;
    for (const auto& c : cases) {
        const Listing l = SearchImage(testsupport::PatchedCopy("fat32-folders", {{layout.ClusterOffset(at), c.cluster}},
                                                               "lookalike" + std::to_string(n++)),
                                      SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS);
        WCHAR expected[64];
        FormatW(expected, 64, u"X:\\Lost folder %06lu\\~ATA.BIN", static_cast<unsigned long>(at));
        EXPECT_EQ(l.files.count(expected), c.listed ? 1u : 0u) << c.what;
        EXPECT_EQ(l.files.size(), known + (c.listed ? 1u : 0u)) << c.what;
        EXPECT_TRUE(l.boxes.empty()) << c.what;
    }
}

namespace {
// Folder entries as a writer leaves them, for the stray-cluster cases below.
constexpr WORD kDate = (40 << 9) | (5 << 5) | 17;  // 2020-05-17
constexpr WORD kTime = (12 << 11) | (30 << 5);     // 12:30:00

std::vector<BYTE> ShortEntry(const char* name, BYTE attributes, std::uint64_t cluster, std::uint32_t size) {
    std::vector<BYTE> e(32, 0);
    std::memcpy(e.data(), name, 11);
    e[11] = attributes;
    StoreLE<WORD>(e.data() + 14, kTime);
    StoreLE<WORD>(e.data() + 16, kDate);
    StoreLE<WORD>(e.data() + 18, kDate);
    StoreLE<WORD>(e.data() + 20, static_cast<WORD>(cluster >> 16));
    StoreLE<WORD>(e.data() + 22, kTime);
    StoreLE<WORD>(e.data() + 24, kDate);
    StoreLE<WORD>(e.data() + 26, static_cast<WORD>(cluster));
    StoreLE<DWORD>(e.data() + 28, size);
    return e;
}

// The long-name pieces of `name` for the short entry `shortEntry`, last piece first, as stored;
// `deleted` marks them (and the short entry) as a deletion does.
std::vector<BYTE> NamedEntry(const std::u16string& name, std::vector<BYTE> shortEntry, bool deleted, int checksumDelta = 0) {
    const BYTE checksum = static_cast<BYTE>(fat::ShortNameChecksum(shortEntry.data()) + checksumDelta);
    const std::size_t pieces = (name.size() + 12) / 13;
    std::vector<BYTE> out;
    for (std::size_t p = pieces; p >= 1; --p) {
        std::vector<BYTE> e(32, 0);
        e[0] = deleted ? 0xE5 : static_cast<BYTE>(p | (p == pieces ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = checksum;
        for (std::size_t i = 0; i < 13; ++i) {
            const std::size_t at = (p - 1) * 13 + i;
            const WORD unit = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
            StoreLE<WORD>(e.data() + fat::kLongNameCharAt[i], unit);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    if (deleted) shortEntry[0] = 0xE5;
    out.insert(out.end(), shortEntry.begin(), shortEntry.end());
    return out;
}

std::vector<BYTE> Joined(const std::vector<std::vector<BYTE>>& parts) {
    std::vector<BYTE> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `entries`, then deleted empty entries up to `length` bytes.
std::vector<BYTE> WithDeletedEntries(std::vector<BYTE> entries, std::size_t length) {
    while (entries.size() < length) {
        const auto e = ShortEntry("\xE5" "MPTY   TXT", 0x20, 0, 0);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    return entries;
}

// A cluster of `bytes` that holds `entries`, then deleted empty ones to its end, or an end mark
// and zeros.
std::vector<BYTE> EntriesCluster(std::vector<BYTE> entries, std::size_t bytes, bool endMark) {
    if (!endMark) entries = WithDeletedEntries(std::move(entries), bytes);
    entries.resize(bytes, 0);
    return entries;
}

// Searches `image` with lost folders: `known` files and those of `listed` (name -> bytes), these
// as of no known folder, no box; then recovers `listed` by their keys, each byte for byte.
void ExpectLostListedAndRecovered(const std::string& image, std::size_t known, const std::map<std::u16string, std::string>& listed) {
    const Listing l = SearchImage(image, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS);
    EXPECT_EQ(l.files.size(), known + listed.size());
    EXPECT_TRUE(l.boxes.empty());
    std::vector<FatRecoverEntry> entries;
    for (const auto& [name, bytesWanted] : listed) {
        ASSERT_EQ(l.files.count(name), 1u) << Utf16ToUtf8(name);
        EXPECT_EQ(l.flags.at(name), RECORD_FLAG_FOLDER_UNKNOWN);
        entries.push_back({l.files.at(name).first, l.files.at(name).second, name});
    }
    if (entries.empty()) return;
    AttachedFixture x(u'X', image);
    Search(u'X', u"X:\\", SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS);
    FatRecoverRequest request;
    request.DestinationFolder = Utf8ToUtf16(testsupport::FreshFolder("fat-lost-listed"));
    request.Entries = entries;
    const auto run = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ASSERT_EQ(run.results.size(), entries.size());
    for (const auto& r : run.results) {
        EXPECT_EQ(r.resultCode, RESULT_WRITTEN) << Utf16ToUtf8(r.oldName);
        EXPECT_EQ(testsupport::ReadWholeFile(r.newName), listed.at(r.oldName)) << Utf16ToUtf8(r.oldName);
    }
}
}  // namespace

// The later clusters of a deleted folder that lie apart from its first hold entries but no "."
// and "..": the scan takes them when every slot is a sound entry, lists their files under a lost
// folder named by the cluster (long names rebuilt, the free cluster after it read on while no
// end mark came; a name whose start lay in an earlier cluster by its short name), and their keys
// bring them back. File data, random bytes, a slot of garbage or
// a long name whose checksum is not its short entry's list nothing.
TEST(FatLostFolders, StrayClustersOfEntriesAreListedOnlyWhenTheyHoldTogether) {
    const Layout layout = LayoutOf("fat32-folders");
    const std::size_t bytes = static_cast<std::size_t>(layout.fat->BytesPerCluster());
    const std::uint64_t at = layout.fat->ClusterCount() - 8;  // free clusters at the end of the volume
    const std::string dataA = "stray file with a long name\n", dataB = "live-looking\n", dataC = "next cluster\n";
    const auto fill = [&](std::vector<BYTE> c, bool endMark) { return EntriesCluster(std::move(c), bytes, endMark); };
    std::vector<BYTE> first = NamedEntry(u"Stray long name.txt", ShortEntry("STRAYL~1TXT", 0x20, at + 4, static_cast<std::uint32_t>(dataA.size())), true);
    const auto live = NamedEntry(u"Live one.txt", ShortEntry("LIVEON~1TXT", 0x20, at + 5, static_cast<std::uint32_t>(dataB.size())), false);
    first.insert(first.end(), live.begin(), live.end());
    const auto second = fill(ShortEntry("\xE5" "EXT    TXT", 0x20, at + 6, static_cast<std::uint32_t>(dataC.size())), true);
    std::vector<BYTE> garbage = first;
    garbage.insert(garbage.end(), 32, 0x5A);
    std::vector<BYTE> badChecksum = NamedEntry(u"Live one.txt", ShortEntry("LIVEON~1TXT", 0x20, at + 5, 13), false, 1);
    // A cluster that begins inside a name: only the name's first piece and its short entry.
    std::vector<BYTE> cutStart = NamedEntry(u"Cut name that is long.txt", ShortEntry("CUTNAM~1TXT", 0x20, at + 4, static_cast<std::uint32_t>(dataA.size())), false);
    cutStart.erase(cutStart.begin(), cutStart.begin() + 32);
    std::vector<BYTE> text(bytes);
    for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<BYTE>("FILE    TXT A text file, one of many lines. "[i % 44]);
    std::vector<BYTE> random(bytes);
    std::uint32_t seed = 12345;
    for (BYTE& b : random) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    const auto data = [&](std::uint64_t cluster, const std::string& d) { return Patch{layout.ClusterOffset(cluster), {d.begin(), d.end()}}; };

    const auto lostName = [&](const char16_t* name) {
        WCHAR folder[64];
        FormatW(folder, 64, u"X:\\Lost folder %06lu\\", static_cast<unsigned long>(at));
        return std::u16string(folder) + name;
    };
    struct Case {
        const char* what;
        std::vector<BYTE> cluster, next;
        std::map<std::u16string, std::string> listed;  // name -> bytes
    };
    const Case cases[] = {
        {"two clusters of entries, the first without an end mark",
         fill(first, false),
         second,
         {{lostName(u"Stray long name.txt"), dataA}, {lostName(u"Live one.txt"), dataB}, {lostName(u"~EXT.TXT"), dataC}}},
        {"a cluster that begins inside a long name: the short name stands", fill(cutStart, true), {}, {{lostName(u"CUTNAM~1.TXT"), dataA}}},
        {"file data of text", text, {}, {}},
        {"random bytes", random, {}, {}},
        {"a slot of garbage between sound entries", fill(garbage, true), {}, {}},
        {"a long name whose checksum is another's", fill(badChecksum, true), {}, {}},
    };
    std::size_t known = 0;
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) known += row.state == "deleted" || row.state == "lost";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Patch> patches = {{layout.ClusterOffset(at), c.cluster}, data(at + 4, dataA), data(at + 5, dataB), data(at + 6, dataC)};
        if (!c.next.empty()) patches.push_back({layout.ClusterOffset(at + 1), c.next});
        ExpectLostListedAndRecovered(testsupport::PatchedCopy("fat32-folders", patches, "stray" + std::to_string(n++)), known, c.listed);
    }
}

// Where clusters are larger than a sector the scan reads each free cluster's first sector, and the
// rest of one only when that sector can begin entries. It finds what reading every free cluster
// whole finds, whether what decides a cluster lies in its first sector, after it or nowhere, and
// reads fewer bytes for it.
TEST(FatLostFolders, ReadingFirstSectorsFindsWhatWholeClustersDo) {
    const Layout layout = LayoutOf("fat16");
    const auto bytes = static_cast<std::size_t>(layout.fat->BytesPerCluster());
    const std::size_t sector = 512;
    ASSERT_GE(bytes, 4 * sector);
    const std::uint64_t at = layout.fat->ClusterCount() - 8;  // free clusters at the end of the volume
    const auto file = ShortEntry("\xE5" "ATA    BIN", 0x20, at + 1, 100);
    const auto folderStart = Joined({ShortEntry(".          ", 0x10, at, 0), ShortEntry("..         ", 0x10, 0, 0), file});
    const auto named = NamedEntry(u"A name across sectors.txt", ShortEntry("ANAMEA~1TXT", 0x20, at + 2, 100), true);
    // A long name whose pieces end the first sector and whose short entry opens the second.
    std::vector<BYTE> acrossSectors = WithDeletedEntries({}, sector - (named.size() - 32));
    acrossSectors.insert(acrossSectors.end(), named.begin(), named.end());
    std::vector<BYTE> garbageAfter = WithDeletedEntries({}, sector);
    garbageAfter.resize(bytes, 0x5A);
    std::vector<BYTE> bytesAfterEnd = WithDeletedEntries({}, sector);
    bytesAfterEnd.resize(bytes, 0);
    bytesAfterEnd[bytes - 1] = 1;
    std::vector<BYTE> text(bytes), random(bytes);
    for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<BYTE>("FILE    TXT A text file, one of many lines. "[i % 44]);
    std::uint32_t seed = 777;
    for (BYTE& b : random) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    struct Case {
        const char* what;
        std::vector<BYTE> cluster;
        bool found;
    };
    const Case cases[] = {
        {"a folder's first cluster, entries in every sector", WithDeletedEntries(folderStart, bytes), true},
        {"stray entries in every sector", WithDeletedEntries({}, bytes), true},
        {"a long name across the first sector's end", WithDeletedEntries(acrossSectors, bytes), true},
        {"sound entries in the first sector, garbage after it", garbageAfter, false},
        {"an end mark, then a byte in the last sector", bytesAfterEnd, false},
        {"file data of text", text, false},
        {"random bytes", random, false},
    };
    using FatLostFolders::Found;
    const auto key = [](const std::vector<Found>& found) {
        std::vector<std::tuple<ULONGLONG, ULONGLONG, bool>> out;
        for (const Found& f : found) out.emplace_back(f.lcn, f.parentLcn, f.stray);
        return out;
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.cluster.size(), bytes);
        AttachedFixture x(u'X', testsupport::PatchedCopy("fat16", {{layout.ClusterOffset(at), c.cluster}}, "first-sector" + std::to_string(n++)));
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        std::vector<Found> firstSectors, whole;
        FatLostFolders::ReadCounts firstSectorReads, wholeReads;
        const auto none = [](DWORD) {};
        const auto go = [] { return false; };
        EXPECT_EQ(FatLostFolders::FindFolderClusters(v, firstSectors, none, go, FatLostFolders::Reading::FirstSectors, &firstSectorReads), FatLostFolders::Scan::Done);
        EXPECT_EQ(FatLostFolders::FindFolderClusters(v, whole, none, go, FatLostFolders::Reading::WholeClusters, &wholeReads), FatLostFolders::Scan::Done);
        FueRtns::ReleaseFatVolume(v);
        EXPECT_EQ(key(firstSectors), key(whole));
        const bool found = std::any_of(whole.begin(), whole.end(), [&](const Found& f) { return f.lcn == at - 2; });
        EXPECT_EQ(found, c.found);
        // Reading a quarter of each cluster, and the rest of a few: well under half of it all.
        EXPECT_LT(firstSectorReads.bytes, wholeReads.bytes / 2);
    }
}

// Deleted folders whose clusters do not lie in one run (their chain gone, the scan knows them
// only by what they hold): a folder of three clusters, each apart from the one before with file
// data between, and a folder whose later cluster was reused since (in use again, holding entries
// of its own). Every intact entry of a free cluster is listed and comes back byte for byte;
// nothing from a cluster in use is listed, and the same cluster free again is.
TEST(FatLostFolders, FoldersWhoseClustersLieApart) {
    const Layout layout = LayoutOf("fat32-folders");
    const auto bytes = static_cast<std::size_t>(layout.fat->BytesPerCluster());
    const std::uint64_t a = layout.fat->ClusterCount() - 40;  // free clusters near the end of the volume
    const std::uint64_t b = a + 3, c = b + 3, dataAt = a + 20;
    const auto cluster = [&](std::vector<BYTE> entries, bool endMark) { return EntriesCluster(std::move(entries), bytes, endMark); };
    const std::string text = [&] {
        std::string t;
        while (t.size() < bytes) t += "File data between a folder's clusters. ";
        return t.substr(0, bytes);
    }();
    const std::vector<std::string> data = {"first cluster's file\n", "second cluster's long-named file\n", "third cluster's file\n",
                                           "a file of the cluster reused\n"};
    const auto file = [&](const char* shortName, std::size_t n) {
        return ShortEntry(shortName, 0x20, dataAt + n, static_cast<std::uint32_t>(data[n].size()));
    };
    const auto opening = [&](std::uint64_t self, bool endMark) {
        return cluster(Joined({ShortEntry(".          ", 0x10, self, 0), ShortEntry("..         ", 0x10, 0, 0), file("\xE5" "IRST   TXT", 0)}),
                       endMark);
    };
    const auto second = cluster(NamedEntry(u"Second cluster file.txt", file("SECOND~1TXT", 1), true), false);
    const auto third = cluster(file("\xE5" "HIRD   TXT", 2), true);
    const auto reused = cluster(file("REUSED  TXT", 3), true);
    const auto inUse = Patch{layout.FatEntryOffset(a + 1), Le(0x0FFFFFFF, 4)};
    const auto lost = [](std::uint64_t folder, const char16_t* name) {
        WCHAR path[64];
        FormatW(path, 64, u"X:\\Lost folder %06lu\\", static_cast<unsigned long>(folder));
        return std::u16string(path) + name;
    };
    // The opening cluster full, its last slot the first stored piece of a deleted long name whose
    // other piece and short entry open cluster b: that name proves b the folder's next cluster.
    const std::vector<BYTE> split = NamedEntry(u"Second cluster file.txt", file("SECOND~1TXT", 1), true);
    const auto openingCut = [&](BYTE checksumDelta) {
        std::vector<BYTE> entries = WithDeletedEntries(Joined({ShortEntry(".          ", 0x10, a, 0), ShortEntry("..         ", 0x10, 0, 0),
                                                                file("\xE5" "IRST   TXT", 0)}),
                                                         bytes - fat::kDirEntrySize);
        entries.insert(entries.end(), split.begin(), split.begin() + fat::kDirEntrySize);
        entries[bytes - fat::kDirEntrySize + fat::kLongNameChecksum] += checksumDelta;
        return entries;
    };
    const auto continuing = cluster({split.begin() + fat::kDirEntrySize, split.end()}, true);
    const auto text1 = Patch{layout.ClusterOffset(a + 1), {text.begin(), text.end()}};
    const auto text2 = Patch{layout.ClusterOffset(b + 1), {text.begin(), text.end()}};
    struct Case {
        const char* what;
        std::vector<Patch> patches;
        std::map<std::u16string, std::string> listed;  // name -> bytes
    };
    const Case cases[] = {
        {"three clusters, each apart from the one before",
         {{layout.ClusterOffset(a), opening(a, false)}, text1, text2, {layout.ClusterOffset(b), second}, {layout.ClusterOffset(c), third}},
         {{lost(a, u"~IRST.TXT"), data[0]}, {lost(b, u"Second cluster file.txt"), data[1]}, {lost(c, u"~HIRD.TXT"), data[2]}}},
        {"the later cluster reused, in use with entries of its own",
         {{layout.ClusterOffset(a), opening(a, false)}, {layout.ClusterOffset(a + 1), reused}, inUse},
         {{lost(a, u"~IRST.TXT"), data[0]}}},
        {"the same later cluster free",
         {{layout.ClusterOffset(a), opening(a, false)}, {layout.ClusterOffset(a + 1), reused}},
         {{lost(a, u"~IRST.TXT"), data[0]}, {lost(a, u"REUSED.TXT"), data[3]}}},
        {"a long name cut by the end of the folder's cluster, going on in a cluster apart",
         {{layout.ClusterOffset(a), openingCut(0)}, text1, text2, {layout.ClusterOffset(b), continuing}},
         {{lost(a, u"~IRST.TXT"), data[0]}, {lost(a, u"~ECOND~1.TXT"), data[1]}}},
        {"the same with the pieces' checksums apart: nothing proves whose cluster it is",
         {{layout.ClusterOffset(a), openingCut(1)}, text1, text2, {layout.ClusterOffset(b), continuing}},
         {{lost(a, u"~IRST.TXT"), data[0]}, {lost(b, u"~ECOND~1.TXT"), data[1]}}},
    };
    std::size_t known = 0;
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) known += row.state == "deleted" || row.state == "lost";
    int n = 0;
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.what);
        std::vector<Patch> patches = shape.patches;
        for (std::size_t i = 0; i < data.size(); ++i) patches.push_back({layout.ClusterOffset(dataAt + i), {data[i].begin(), data[i].end()}});
        ExpectLostListedAndRecovered(testsupport::PatchedCopy("fat32-folders", patches, "apart" + std::to_string(n++)), known, shape.listed);
    }
}
