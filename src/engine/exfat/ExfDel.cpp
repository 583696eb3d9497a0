#include "engine/exfat/ExfDel.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/FueComm.h"
#include "engine/common/NameMatch.h"
#include "engine/common/SearchCriteria.h"
#include "engine/common/SearchShell.h"
#include "engine/common/Unreadable.h"
#include "engine/exfat/ExFatSubs.h"
#include "engine/exfat/ExfLostFolders.h"
#include "engine/exfat/ExfRtns.h"
#include "platform/win/wstring.h"

namespace ExfDel {
namespace {

using ExFatSubs::FolderRead;

struct Walk {
    ExFatVolumeData& v;
    const SearchCriteria& criteria;
    EngineState& state;
    std::u16string pattern, searchPath;
    std::size_t rootChars = 0;
    // Folders by first cluster already walked: none twice, so that a folder linked from several
    // places (or from itself) cannot multiply the walk.
    std::unordered_set<std::uint32_t> walked;
    // With the lost-folder scan: the free clusters the walks read, which the scan leaves alone.
    std::unordered_set<std::uint32_t>* reached = nullptr;
    // Flags every file listed carries (the folder unknown, in a lost folder's walk).
    DWORD recordFlags = 0;
};

// A folder to walk once the files of its parent are listed.
struct SubFolder {
    std::uint32_t first;
    FolderRead how;
    std::uint64_t dataLength;
    bool deleted;
    std::u16string name;
};

int PostFile(Walk& w, const std::u16string& folderPath, const exfat::EntrySet& set, std::uint32_t folderKey, DWORD slot, FolderRead how) {
    const ListedTime time = ListedTimeOf(set);
    if (w.criteria.limits.Any() && !w.criteria.limits.Keeps(set.dataLength, time.ticks)) return 0;
    const std::u16string path = folderPath + set.name;
    const std::u16string folder = folderPath.substr(w.rootChars - 1);
    if (!w.pattern.empty() && !NameMatch::NameMatchesPattern(set.name.c_str(), w.pattern.c_str())) return 0;
    if (!NameMatch::FolderMatchesFilter(folder.c_str(), w.searchPath.c_str(), w.criteria.includeSubDirectories)) return 0;
    // A path too long for the list is listed by its name with the folder unknown (its keys find
    // it all the same), and its folder told at the end.
    const bool placed = path.size() < MAX_PATH;
    if (!placed) w.v.LongPathFolders.insert(folderKey);
    if (!placed && !w.criteria.includeUnknownFolder) return 0;
    // A name holding a backslash carries its length, so that no folder is made of it.
    const std::size_t nameChars = set.name.find(u'\\') != std::u16string::npos ? set.name.size() : 0;
    const DWORD key2 = slot | (static_cast<DWORD>(how) << ExFatVolumeData::kReadShift);
    FueComm::DeletedFileToController(folderKey, key2, placed ? path.c_str() : set.name.c_str(), time.dosTime, time.dosDate,
                                     static_cast<DWORD>(set.dataLength), static_cast<DWORD>(set.dataLength >> 32),
                                     w.recordFlags | (placed ? 0 : RECORD_FLAG_FOLDER_UNKNOWN), nameChars, ExFatSubs::DataState(w.v, set));
    return 0;
}

// Lists the folder whose first cluster is `first` (read as `how`) and walks its sub-folders.
// `folderPath` is its path with a closing backslash; `deleted` says it is a deleted folder or
// inside one, so every file in it is listed.
int WalkFolder(Walk& w, std::uint32_t first, FolderRead how, std::uint64_t dataLength, bool deleted, const std::u16string& folderPath,
               int depth) {
    // A deleted folder whose first cluster was taken since has nothing of its own left to list:
    // what is there now belongs to another folder (walked as that one, from its own entry) or file.
    if (deleted && !ExFatSubs::ClusterFree(w.v, first)) return static_cast<int>(ENG_STATUS_COMPLETED);
    if (!w.walked.insert(first).second) return static_cast<int>(ENG_STATUS_COMPLETED);
    if (depth >= ExFatVolumeData::kMaxLevels) {
        w.v.TooDeepFolders.insert(first);
        return static_cast<int>(ENG_STATUS_COMPLETED);
    }
    const auto runs = ExFatSubs::FolderClusters(w.v, first, how, dataLength);
    std::vector<BYTE> bytes;
    bool gaps = false;
    if (runs.empty()) return static_cast<int>(ENG_STATUS_COMPLETED);  // a broken chain is not followed
    if (w.reached != nullptr) {
        for (const auto& run : runs) {
            for (std::uint64_t i = 0; i < run.clusters; ++i) {
                if (ExFatSubs::ClusterFree(w.v, run.first + i)) w.reached->insert(static_cast<std::uint32_t>(run.first + i));
            }
        }
    }
    if (!ExFatSubs::ReadFolder(w.v, runs, bytes, gaps)) return static_cast<int>(ENG_STATUS_FAILED);
    if (gaps) w.v.UnreadableFolders.insert(first);
    FueComm::SearchProgressToController(ENG_SEARCH_PROGRESS, 0, folderPath.substr(w.rootChars - 1).c_str());
    std::vector<SubFolder> folders;
    std::size_t at = 0;
    while (at + exfat::kEntrySize <= bytes.size()) {
        const BYTE type = bytes[at + exfat::kEntryType];
        if (type == exfat::kTypeEndOfFolder) break;
        if (type != exfat::kTypeFile && type != exfat::kTypeDeletedFile) {
            at += exfat::kEntrySize;
            continue;
        }
        // A live file outside a deleted folder is never listed, and most sets are such files: its
        // set is not checked, its entries are stepped over one by one like any other. That lands
        // where its set ends (a sound set's secondaries neither open a set nor end the folder),
        // and on the next entry when it is no sound set, as a failed check would.
        if (type == exfat::kTypeFile && !deleted && (LoadLE<WORD>(bytes.data() + at + exfat::kFileAttributes) & exfat::kAttrDirectory) == 0) {
            if (w.state == ENGINE_STOP) return static_cast<int>(ENG_STATUS_STOPPED);
            at += exfat::kEntrySize;
            continue;
        }
        const auto set = exfat::ParseEntrySet(bytes.data() + at, bytes.size() - at, nullptr);
        if (!set) {
            at += exfat::kEntrySize;
            continue;
        }
        const bool listed = set->deleted || deleted;
        const FolderRead childRead = set->NoFatChain() ? FolderRead::Contiguous : set->deleted || deleted ? FolderRead::Deleted : FolderRead::Chain;
        if (set->IsFolder()) {
            std::u16string name = set->name;
            for (char16_t& c : name) {
                if (c == u'\\') c = ExFatVolumeData::kBackslashInFolderName;
            }
            folders.push_back({set->firstCluster, childRead, set->dataLength, listed, std::move(name)});
        } else if (listed && set->dataLength != 0 && ExFatSubs::FitsVolume(w.v, set->dataLength)) {
            PostFile(w, folderPath, *set, first, static_cast<DWORD>(at / exfat::kEntrySize), how);
        }
        if (w.state == ENGINE_STOP) return static_cast<int>(ENG_STATUS_STOPPED);
        at += set->entries * exfat::kEntrySize;
    }
    for (const SubFolder& sub : folders) {
        const int status = WalkFolder(w, sub.first, sub.how, sub.dataLength, sub.deleted, folderPath + sub.name + u"\\", depth + 1);
        if (status != static_cast<int>(ENG_STATUS_COMPLETED)) return status;
    }
    return static_cast<int>(ENG_STATUS_COMPLETED);
}

// After the walk from the root: the free clusters that hold a folder's entries and that no walk
// read, each walked as a deleted folder of its own named "Lost folder NNNNNN" (its cluster) in the
// volume's root. Their files carry the unknown-folder flag, so a search for known folders only
// never comes here.
int FindLostFolderFiles(Walk& w, const std::u16string& root) {
    ExfLostFolders::Found found;
    const auto scan = ExfLostFolders::FindEntryClusters(
        w.v, found, [](DWORD percent) { FueComm::SearchProgressToController(ENG_SEARCH_PROGRESS, percent, u"\\"); },
        [&] { return w.state == ENGINE_STOP; });
    if (scan == ExfLostFolders::Scan::Stopped) return static_cast<int>(ENG_STATUS_STOPPED);
    if (scan == ExfLostFolders::Scan::Failed) return static_cast<int>(ENG_STATUS_NO_BUFFER);
    w.recordFlags = RECORD_FLAG_FOLDER_UNKNOWN;
    for (const std::uint32_t cluster : ExfLostFolders::WalkOrder(found, *w.reached)) {
        if (w.reached->count(cluster) != 0) continue;  // read by a lost folder's walk before
        WCHAR name[MAX_PATH] = {};
        FormatW(name, MAX_PATH, u"%sLost folder %06lu\\", root.c_str(), static_cast<unsigned long>(cluster));
        const int status = WalkFolder(w, cluster, FolderRead::Deleted, 0, true, name, 0);
        // A lost folder whose walk cannot go on is left for the next one; a stop ends them all.
        if (status == static_cast<int>(ENG_STATUS_STOPPED)) return status;
    }
    return static_cast<int>(ENG_STATUS_COMPLETED);
}

}  // namespace

std::optional<FILETIME> ModifiedUtc(const exfat::EntrySet& set) {
    const auto ticks = exfat::TimestampToTicks(set.modifyTime, set.modify10ms, set.modifyUtcOffset);
    if (!ticks) return std::nullopt;
    return FileTimeFromTicks(*ticks);
}

ListedTime ListedTimeOf(const exfat::EntrySet& set) {
    ListedTime listed;
    const auto utc = ModifiedUtc(set);
    FILETIME local{};
    SYSTEMTIME t{};
    if (!utc || !FileTimeToLocalFileTime(&*utc, &local) || !FileTimeToSystemTime(&local, &t) || t.wYear < 1980 || t.wYear > 2107) {
        return listed;
    }
    listed.dosDate = static_cast<WORD>(((t.wYear - 1980) << 9) | (t.wMonth << 5) | t.wDay);
    listed.dosTime = static_cast<WORD>((t.wHour << 11) | (t.wMinute << 5) | (t.wSecond / 2));
    FILETIME back{};
    if (DosDateTimeToFileTime(listed.dosDate, listed.dosTime, &back)) listed.ticks = FileTimeTicks(back);
    return listed;
}

BOOL GetDeletedFileHeadersShell(RequestBuffer* request) {
    EngineState& state = Controller::StateOf(Controller::Engine::ExFat);
    ExFatVolumeData& v = ExfRtns::VolumeData();
    const auto setUp = [&](const SearchCriteria& criteria) { return ExfRtns::SetupExfVolumeDataStructures(criteria.volume.c_str(), v) != FALSE; };
    return SearchShell::Serve(state, request, setUp, [&](SearchCriteria& criteria) {
        const std::u16string root = ExfRtns::VolumeRoot(v);
        Walk walk{v, criteria, state, criteria.Pattern(), criteria.Path(), root.size(), {}};
        const bool lostFolders = criteria.includeLostFolders && criteria.includeUnknownFolder;
        std::unordered_set<std::uint32_t> reached;
        walk.reached = lostFolders ? &reached : nullptr;
        int status = WalkFolder(walk, v.Layout.rootCluster, FolderRead::Chain, 0, false, root, 0);
        if (lostFolders && status == static_cast<int>(ENG_STATUS_COMPLETED)) status = FindLostFolderFiles(walk, root);
        FueComm::ReportStatus("ExfDel::GetDeletedFileHeadersShell", -1, status, nullptr);
        Unreadable::ReportSearch({{v.UnreadablePages.size(), u"page of the allocation table", u"pages of the allocation table"},
                                  {v.UnreadableFolders.size(), u"folder", u"folders"},
                                  {v.TooDeepFolders.size(), u"folder nested too deeply", u"folders nested too deeply"}},
                                 criteria.volume.c_str(),
                                 {{v.LongPathFolders.size(), u"folder whose path is too long", u"folders whose path is too long"}});
    });
}

}  // namespace ExfDel
