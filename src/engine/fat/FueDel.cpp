#include "engine/fat/FueDel.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/DasdRead.h"
#include "engine/common/FueComm.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/NameMatch.h"
#include "engine/common/SearchCriteria.h"
#include "engine/common/SearchShell.h"
#include "engine/common/Unreadable.h"
#include "engine/fat/FatLostFolders.h"
#include "engine/fat/FatSubs.h"
#include "engine/fat/FueRtns.h"
#include "platform/fs/fat_format.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace FueDel {
namespace {

OrvAlloc::HandleHeap& Heap() { return OrvAlloc::Heap(); }

DWORD SlotOf(const FatWalkState& w, const BYTE* at) { return static_cast<DWORD>((at - w.BufferStart) / kEntrySize); }

bool AtEnd(const FatWalkState& w, const BYTE* at) { return at + kEntrySize > w.BufferEnd || at[0] == fat::kEntryFree; }

// Locks level `Depth` again and puts the cursor at `slot`.
bool RelockLevel(FatVolumeData& v, DWORD slot) {
    FatWalkState& w = v.Walk;
    auto* start = static_cast<BYTE*>(Heap().Lock(w.LevelMemory[w.Depth]));
    if (start == nullptr) return false;
    w.BufferStart = start;
    w.BufferEnd = start + w.LevelSize[w.Depth];
    w.Cursor = start + static_cast<std::size_t>(slot) * kEntrySize;
    if (w.Cursor > w.BufferEnd) w.Cursor = w.BufferEnd;
    return true;
}

// Reads the first cluster of a folder whose chain is gone (a deleted or a lost folder) into
// `cluster`, sectors that cannot be read as zeros. No when its first entries cannot be read: the
// folder is noted as unreadable, to be told at the end. Failed when the device fails.
Entered ReadFolderStart(FatVolumeData& v, ULONGLONG lcn, BYTE* cluster) {
    std::vector<DasdRead::Gap> gaps;
    if (!DasdRead::DasdReadSalvaging(v.VolumeHandle, lcn, 1, cluster, v.BytesPerSector, v.BytesPerCluster, v.BytesPerSector,
                                     0x00, gaps)) {
        return Entered::Failed;
    }
    if (!gaps.empty() && gaps.front().offset == 0) {
        v.UnreadableFolders.insert(lcn);
        return Entered::No;
    }
    return Entered::Yes;
}

// Makes the folder of `clusters` clusters in `runs` (whose first is `folderLcn`) the walk's
// level `Depth`, locked, cursor at its start. Sectors that cannot be read read as zeros: the
// folder's entries end there, and it is noted as unreadable.
bool LoadLevel(FatVolumeData& v, const std::vector<FatSubs::Run>& runs, ULONGLONG clusters, ULONGLONG folderLcn) {
    FatWalkState& w = v.Walk;
    const std::size_t size = static_cast<std::size_t>(v.BytesPerCluster * clusters + v.BytesPerSector);
    w.LevelMemory[w.Depth] = Heap().Allocate(OrvAlloc::GHND, size);
    w.LevelSize[w.Depth] = size;
    if (w.LevelMemory[w.Depth] == 0 || !RelockLevel(v, 0)) return false;
    bool gapsMet = false;
    if (!FatSubs::ReadRunsSalvaging(v, runs, w.BufferStart, gapsMet)) return false;
    if (gapsMet) v.UnreadableFolders.insert(folderLcn);
    return true;
}

// A deleted folder's clusters, read by the walk: the lost-folder scan leaves them alone.
void NoteReached(FatVolumeData& v, ULONGLONG firstLcn, ULONGLONG clusters) {
    if (v.ReachedFolders == nullptr) return;
    for (ULONGLONG i = 0; i < clusters; ++i) v.ReachedFolders->insert(firstLcn + i);
}

std::u16string& FolderPrefix(FatWalkState& w);

// With the scan: the deleted folder just loaded as the current level, when its entries end
// inside a long name, is kept with that name's pieces, for the stray cluster that goes on with it.
void NoteOpenEnd(FatVolumeData& v) {
    FatWalkState& w = v.Walk;
    if (v.ReachedFolders == nullptr || w.LevelSize[w.Depth] < v.BytesPerSector) return;
    const auto read = static_cast<std::size_t>(w.LevelSize[w.Depth] - v.BytesPerSector);
    std::vector<BYTE> pieces = FatSubs::OpenNameAtEnd(w.BufferStart, read);
    if (!pieces.empty()) v.OpenFolderEnds.push_back({FolderPrefix(w), std::move(pieces), v.WalkRecordFlags});
}

// Leaves the current (deeper) level for its parent, where the walk goes on after the folder.
bool PopLevel(FatVolumeData& v) {
    FatWalkState& w = v.Walk;
    Heap().Unlock(w.LevelMemory[w.Depth]);
    Heap().Free(w.LevelMemory[w.Depth]);
    w.LevelMemory[w.Depth] = 0;
    w.LevelSize[w.Depth] = 0;
    w.PathComponent[w.Depth][0] = 0;
    w.LevelStartLcn[w.Depth] = 0;
    --w.Depth;
    w.Path.Forget();
    w.EntryIndex = 0;
    if (v.DeletedFolderDepth != -1 && static_cast<LONG>(w.Depth) < v.DeletedFolderDepth) v.DeletedFolderDepth = -1;
    return RelockLevel(v, w.ResumeIndex[w.Depth]);
}

// Posts what the walk finds from level 0 until the walk is over. `rootChars` is the length of
// the volume's root ("X:\" with its backslash), after which a file's folder begins.
// Whether an entry's size and listed write time are within the search's limits.
bool WithinLimits(const SearchLimits& limits, const BYTE* entry) {
    FILETIME written{};
    const ULONGLONG ticks = DosDateTimeToFileTime(LoadLE<WORD>(entry + fat::kDirWriteDate), LoadLE<WORD>(entry + fat::kDirWriteTime), &written)
                                ? FileTimeTicks(written)
                                : 0;
    return limits.Keeps(LoadLE<DWORD>(entry + fat::kDirFileSize), ticks);
}

int PostWalk(FatVolumeData& v, const SearchCriteria& criteria, EngineState& state, std::size_t rootChars, DWORD recordFlags) {
    const std::u16string pattern = criteria.Pattern();
    const std::u16string searchPath = criteria.Path();
    ULONGLONG lastHolder = ~0ULL;
    DWORD threshold = 0;
    FileEntry file;
    std::u16string folder;
    for (;;) {
        if (!NextFatFileEntry(v, file)) return static_cast<int>(ENG_STATUS_FAILED);
        const std::u16string& path = *file.path;
        if (path.empty()) return static_cast<int>(ENG_STATUS_COMPLETED);
        // The folder is what follows the volume part, from its backslash to the one before the
        // entry's name (a name may hold backslashes of its own); it is put together only when it
        // is needed (a progress report, or a file that may be listed).
        const std::size_t folderEnd = path.size() - (file.named ? file.nameChars : 0);
        bool haveFolder = false;
        auto takeFolder = [&] {
            if (!haveFolder) folder.assign(path, rootChars - 1, folderEnd - (rootChars - 1));
            haveFolder = true;
        };
        if (file.holderLcn != lastHolder) threshold = 0;
        lastHolder = file.holderLcn;
        if (file.percent >= threshold) {
            takeFolder();
            FueComm::SearchProgressToController(ENG_SEARCH_PROGRESS, file.percent, folder.c_str());
            threshold = file.percent + 10;
        }
        // Only deleted entries, or entries inside a deleted folder, with data, are named in full.
        if (file.named && (!criteria.limits.Any() || WithinLimits(criteria.limits, file.entry))) {
            const WCHAR* name = path.c_str() + folderEnd;
            takeFolder();
            if ((pattern.empty() || NameMatch::NameMatchesPattern(name, pattern.c_str())) &&
                NameMatch::FolderMatchesFilter(folder.c_str(), searchPath.c_str(), criteria.includeSubDirectories)) {
                // A path too long for the list is not hidden: the file is listed by its name with
                // the folder unknown (its keys find it all the same), and its folder is told at
                // the end.
                const bool placed = path.size() < MAX_PATH;
                if (!placed) v.LongPathFolders.insert(file.holderLcn);
                const DWORD flags = recordFlags | (placed ? 0 : RECORD_FLAG_FOLDER_UNKNOWN);
                // A name holding a backslash carries its length, so that no folder is made of it.
                const std::size_t nameChars =
                    std::u16string_view(name, file.nameChars).find(u'\\') != std::u16string_view::npos ? file.nameChars : 0;
                const DWORD key1 = static_cast<DWORD>(file.holderLcn) | (file.deletedFolderDepth != -1 ? kInsideDeletedFolder : 0);
                if (placed || criteria.includeUnknownFolder) {
                    FueComm::DeletedFileToController(key1, file.entryIndex, placed ? path.c_str() : name,
                                                     LoadLE<WORD>(file.entry + fat::kDirWriteTime),
                                                     LoadLE<WORD>(file.entry + fat::kDirWriteDate),
                                                     LoadLE<DWORD>(file.entry + fat::kDirFileSize), 0, flags, nameChars,
                                                     FatSubs::DataState(v, file.entry));
                }
            }
        }
        if (state == ENGINE_STOP) return static_cast<int>(ENG_STATUS_STOPPED);
    }
}

// Makes the lost folder at `lcn` level 0 of a new walk, named "Lost folder NNNNNN" (its FAT
// cluster number) in the volume's root, and read as a deleted folder is. A folder's first
// cluster opens with "."; a stray one (a later cluster of a deleted folder that no walk reached)
// holds entries only, and is read with the free clusters after it that continue it.
bool BeginLostFolderWalk(FatVolumeData& v, ULONGLONG lcn, bool stray, const std::u16string& volumeRoot) {
    FatWalkState& w = v.Walk;
    ULONGLONG clusters = 0;
    // A stray cluster that goes on with the long name a walked deleted folder ended in is that
    // folder's next cluster, and its files are listed there. Only when exactly one folder's name
    // fits; else nothing proves which folder it is. The name cut by the cluster's start keeps its
    // short name: the recovery reads the stray cluster alone and finds the file by that name.
    auto continued = v.OpenFolderEnds.end();
    {
        OrvAlloc::LockedBlock cluster(v.ClusterBuffer);
        if (!cluster || ReadFolderStart(v, lcn, cluster.bytes()) != Entered::Yes) return false;
        if (stray ? !FatSubs::HoldsStrayEntries(v, cluster.bytes()) : !FatSubs::IsFolderStart(v, lcn, cluster.bytes())) return false;
        clusters = stray ? FatSubs::StrayEntryClusters(v, lcn, cluster.bytes()) : FatSubs::DeletedFolderClusters(v, lcn, cluster.bytes());
        std::size_t fitting = 0;
        for (auto end = v.OpenFolderEnds.begin(); stray && end != v.OpenFolderEnds.end(); ++end) {
            if (end->folder.size() < MAX_PATH && FatSubs::ContinuesName(v, end->pieces, cluster.bytes())) {
                continued = end;
                ++fitting;
            }
        }
        if (fitting != 1) continued = v.OpenFolderEnds.end();
    }
    FatVolumeData::OpenFolderEnd from;
    if (continued != v.OpenFolderEnds.end()) {
        from = std::move(*continued);
        v.OpenFolderEnds.erase(continued);
    }
    w.Depth = 0;
    if (!LoadLevel(v, {{lcn, clusters}}, clusters, lcn)) return false;
    if (!from.folder.empty()) {
        FormatW(w.PathComponent[0], MAX_PATH, u"%s", from.folder.c_str());
        v.WalkRecordFlags = from.recordFlags;
    } else {
        FormatW(w.PathComponent[0], MAX_PATH, u"%sLost folder %06lu\\", volumeRoot.c_str(), static_cast<unsigned long>(lcn + fat::kFirstDataCluster));
        v.WalkRecordFlags = RECORD_FLAG_FOLDER_UNKNOWN;
    }
    w.LevelStartLcn[0] = lcn;
    w.FirstVisit = 1;
    w.EntryIndex = 0;
    v.DeletedFolderDepth = 0;
    w.Path.Forget();
    v.WalkRootKey = static_cast<DWORD>(lcn);
    NoteReached(v, lcn, clusters);
    v.WalkedFolders.insert(lcn);
    NoteOpenEnd(v);
    return true;
}

// After the walk from the root: the free clusters that open a folder no walk reached, each
// walked as a deleted folder of its own; then the stray clusters of folder entries that none of
// those walks read either. Their files carry the unknown-folder flag, so a search for known
// folders only never comes here.
int FindLostFolderFiles(FatVolumeData& v, const SearchCriteria& criteria, EngineState& state, const std::u16string& volumeRoot) {
    std::vector<FatLostFolders::Found> found;
    const auto scan = FatLostFolders::FindFolderClusters(
        v, found,
        [&](DWORD percent) { FueComm::SearchProgressToController(ENG_SEARCH_PROGRESS, percent, u"\\"); },
        [&] { return state == ENGINE_STOP; });
    if (scan == FatLostFolders::Scan::Stopped) return static_cast<int>(ENG_STATUS_STOPPED);
    if (scan == FatLostFolders::Scan::Failed) return static_cast<int>(ENG_STATUS_NO_BUFFER);
    const auto walkFrom = [&](ULONGLONG lcn, bool stray) {
        if (v.ReachedFolders->count(lcn) != 0) return static_cast<int>(ENG_STATUS_COMPLETED);  // read by a walk before
        const bool begun = BeginLostFolderWalk(v, lcn, stray, volumeRoot);
        const int status = begun ? PostWalk(v, criteria, state, volumeRoot.size(), v.WalkRecordFlags) : 0;
        EndWalk(v);
        // A lost folder whose walk cannot go on is left for the next one; a stop ends them all.
        return status == static_cast<int>(ENG_STATUS_STOPPED) ? status : static_cast<int>(ENG_STATUS_COMPLETED);
    };
    for (const ULONGLONG lcn : FatLostFolders::WalkOrder(found, *v.ReachedFolders)) {
        if (walkFrom(lcn, false) == static_cast<int>(ENG_STATUS_STOPPED)) return static_cast<int>(ENG_STATUS_STOPPED);
    }
    for (const FatLostFolders::Found& f : found) {
        if (f.stray && walkFrom(f.lcn, true) == static_cast<int>(ENG_STATUS_STOPPED)) return static_cast<int>(ENG_STATUS_STOPPED);
    }
    return static_cast<int>(ENG_STATUS_COMPLETED);
}

int FindDeletedFatFiles(FatVolumeData& v, const SearchCriteria& criteria, EngineState& state) {
    if (state == ENGINE_STOP) return static_cast<int>(ENG_STATUS_STOPPED);
    const std::u16string volumeRoot = v.Walk.PathComponent[0];
    const bool lostFolders = criteria.includeLostFolders && criteria.includeUnknownFolder;
    std::unordered_set<ULONGLONG> reached;
    v.ReachedFolders = lostFolders ? &reached : nullptr;
    v.OpenFolderEnds.clear();
    int status = PostWalk(v, criteria, state, volumeRoot.size(), 0);
    if (lostFolders && status == static_cast<int>(ENG_STATUS_COMPLETED)) {
        EndWalk(v);
        status = FindLostFolderFiles(v, criteria, state, volumeRoot);
    }
    v.ReachedFolders = nullptr;
    v.OpenFolderEnds.clear();
    return status;
}


}  // namespace

std::u16string GetFatEntryName(const FatVolumeData& v) { return FatSubs::EntryName(v.Walk.BufferStart, v.Walk.Cursor); }

namespace {
// Leaves the walk's path holding the folders of the current level ("X:\\A\\B\\"). That part
// stays the same while the walk is at one level; it is put together again only when the level
// changes.
std::u16string& FolderPrefix(FatWalkState& w) {
    FatWalkPath& p = w.Path;
    if (p.prefixDepth != w.Depth || p.text.size() < p.prefixChars) {
        p.text.clear();
        for (DWORD level = 0; level <= w.Depth && level < kMaxLevels; ++level) p.text += w.PathComponent[level];
        p.prefixChars = p.text.size();
        p.prefixDepth = w.Depth;
    }
    p.text.resize(p.prefixChars);
    return p.text;
}
}  // namespace

const std::u16string& GetFatEntryPath(FatVolumeData& v) {
    std::u16string& path = FolderPrefix(v.Walk);
    FatSubs::AppendEntryName(v.Walk.BufferStart, v.Walk.Cursor, path);
    return path;
}

void CompactFolderBuffer(FatVolumeData& v, int selection) {
    FatWalkState& w = v.Walk;
    BYTE* write = w.BufferStart;
    BYTE* names = nullptr;  // the long-name entries right before the entry in hand
    for (BYTE* at = w.BufferStart; !AtEnd(w, at); at += kEntrySize) {
        if (FatSubs::IsLongName(at)) {
            if (names == nullptr) names = at;
            continue;
        }
        const bool keep = selection == KEEP_FOLDERS && FatSubs::IsFolder(at) && !fat::IsDotEntry(at);
        if (keep) {
            BYTE* from = names != nullptr ? names : at;
            const std::size_t bytes = static_cast<std::size_t>(at + kEntrySize - from);
            std::memmove(write, from, bytes);
            write += bytes;
        }
        names = nullptr;
    }
    if (write + kEntrySize <= w.BufferEnd) write[0] = fat::kEntryFree;
    w.Cursor = w.BufferStart;
}

bool FolderLinksToParent(FatVolumeData& v) {
    const FatWalkState& w = v.Walk;
    if (w.Depth == 0) return false;
    for (const BYTE* at = w.BufferStart; !AtEnd(w, at); at += kEntrySize) {
        if (std::memcmp(at, fat::kDotDotName, fat::kDirBaseNameLength) != 0) continue;  // the base name alone
        const ULONGLONG cluster = FatSubs::FirstCluster(v, at);
        // A ".." of cluster 0 names the root folder.
        if (cluster == 0) return w.Depth - 1 == 0;
        return cluster >= fat::kFirstDataCluster && cluster - fat::kFirstDataCluster == w.LevelStartLcn[w.Depth - 1];
    }
    return false;
}

namespace {
// Whether the level's folder opens with its "." entry, naming the folder's own first cluster.
bool FolderNamesItself(const FatVolumeData& v) {
    const FatWalkState& w = v.Walk;
    if (AtEnd(w, w.BufferStart) || std::memcmp(w.BufferStart, fat::kDotName, fat::kDirNameLength) != 0 || !FatSubs::IsFolder(w.BufferStart)) {
        return false;
    }
    const ULONGLONG cluster = FatSubs::FirstCluster(v, w.BufferStart);
    return cluster >= fat::kFirstDataCluster && cluster - fat::kFirstDataCluster == w.LevelStartLcn[w.Depth];
}
}  // namespace

Entered EnterFatFolder(FatVolumeData& v, bool& deleted) {
    FatWalkState& w = v.Walk;
    deleted = false;
    auto notEntered = [&]() {
        w.Path.text.clear();
        w.Path.Forget();
        if (w.Depth + 1 < kMaxLevels) w.PathComponent[w.Depth + 1][0] = 0;
        return Entered::No;
    };
    BYTE* e = w.Cursor;
    for (;; e = w.Cursor += kEntrySize) {
        if (AtEnd(w, e)) return notEntered();
        const ULONGLONG lcn = FatSubs::FirstLcn(v, e);
        for (DWORD level = 0; level <= w.Depth; ++level) {
            if (lcn == w.LevelStartLcn[level]) return notEntered();  // already on the path
        }
        if (FatSubs::IsLongName(e) || FatSubs::IsVolumeLabel(e) || fat::IsDotEntry(e)) continue;
        break;
    }
    if (w.Depth + 1 >= kMaxLevels) {
        // The walk holds a buffer for each level: deeper folders are not walked, and said so.
        v.TooDeepFolders.insert(FatSubs::FirstLcn(v, e));
        return notEntered();
    }
    // The folder's name as one part of the path: a backslash of its own must not read as a
    // separator in its files' paths, nor make two folders when the path is recreated.
    std::u16string component = GetFatEntryName(v);
    for (char16_t& c : component) {
        if (c == u'\\') c = kBackslashInFolderName;
    }
    component += u'\\';
    FormatW(w.PathComponent[w.Depth + 1], MAX_PATH, u"%s", component.c_str());
    w.Path.Forget();

    ULONGLONG firstLcn = FatSubs::FirstLcn(v, e);
    // A folder reached a second time (its entry copied into another folder) is walked once.
    if (v.WalkedFolders.count(firstLcn) != 0) return notEntered();
    ULONGLONG clusters = 0;
    std::vector<FatSubs::Run> runs;
    if (e[0] == fat::kEntryDeleted || v.DeletedFolderDepth != -1) {
        // A deleted folder's chain is gone: its first cluster, and the free clusters after it
        // that still read as its entries.
        deleted = true;
        if (firstLcn == kNoCluster || firstLcn >= v.TotalClusters) return notEntered();
        OrvAlloc::LockedBlock cluster(v.ClusterBuffer);
        if (!cluster) return Entered::Failed;
        const Entered start = ReadFolderStart(v, firstLcn, cluster.bytes());
        if (start != Entered::Yes) return start == Entered::Failed ? Entered::Failed : notEntered();
        if (!fat::IsDotEntry(cluster.bytes()) || (cluster.bytes()[fat::kDirAttributes] & fat::kAttrDirectory) == 0) {
            return notEntered();
        }
        clusters = FatSubs::DeletedFolderClusters(v, firstLcn, cluster.bytes());
        runs.push_back({firstLcn, clusters});
        NoteReached(v, firstLcn, clusters);
    } else {
        // A broken chain is not followed; the runs of a sound one all lie inside the volume.
        const auto chain = FatSubs::BuildFatChainExtents(v, firstLcn);
        if (!chain || chain->runs == 0) return notEntered();
        clusters = chain->clusters;
        runs = FatSubs::ListRuns(v);
        if (runs.empty()) return notEntered();
        firstLcn = runs.front().lcn;
    }

    // Descend.
    w.ResumeIndex[w.Depth] = SlotOf(w, e) + 1;
    Heap().Unlock(w.LevelMemory[w.Depth]);
    ++w.Depth;
    w.Path.Forget();
    w.FirstVisit = 1;
    w.LevelStartLcn[w.Depth] = firstLcn;
    w.EntryIndex = 0;
    return LoadLevel(v, runs, clusters, firstLcn) ? Entered::Yes : Entered::Failed;
}

bool NextFatFileEntry(FatVolumeData& v, FileEntry& out) {
    FatWalkState& w = v.Walk;
    for (;;) {
        if (w.FirstVisit) {
            // List the level's files.
            while (!AtEnd(w, w.Cursor)) {
                BYTE* e = w.Cursor;
                if (!FatSubs::IsVolumeLabel(e) && !FatSubs::IsLongName(e) && !FatSubs::IsFolder(e)) {
                    const ULONGLONG size = LoadLE<DWORD>(e + fat::kDirFileSize);
                    out.holderLcn = w.Depth == 0 ? v.WalkRootKey : w.LevelStartLcn[w.Depth];
                    // Only an entry the search may list needs its name spelled out; for the others
                    // the path holds the folder, and the length of the whole path is counted.
                    out.named = (e[0] == fat::kEntryDeleted || v.DeletedFolderDepth != -1) && size != 0 &&
                                FatSubs::FitsVolume(v, size);
                    out.path = &w.Path.text;
                    FolderPrefix(w);
                    out.nameChars = out.named ? FatSubs::AppendEntryName(w.BufferStart, e, w.Path.text) : 0;
                    std::memcpy(out.entry, e, kEntrySize);
                    out.entryIndex = w.EntryIndex;
                    out.deletedFolderDepth = v.DeletedFolderDepth;
                    const auto slots = static_cast<ULONGLONG>(w.BufferEnd - w.BufferStart) / kEntrySize;
                    out.percent = static_cast<DWORD>(static_cast<ULONGLONG>(w.EntryIndex) * 100 / (slots + 1));
                    w.Cursor += kEntrySize;
                    ++w.EntryIndex;
                    return true;
                }
                w.Cursor += kEntrySize;
                ++w.EntryIndex;
            }
            CompactFolderBuffer(v, KEEP_FOLDERS);
            w.FirstVisit = 0;
        }
        // Walk the level's sub-folders.
        bool descended = false;
        while (!descended) {
            if (AtEnd(w, w.Cursor)) {
                if (w.Depth == 0) {
                    Heap().Unlock(w.LevelMemory[0]);
                    Heap().Free(w.LevelMemory[0]);
                    w.LevelMemory[0] = 0;
                    w.LevelSize[0] = 0;
                    w.PathComponent[0][0] = 0;
                    w.LevelStartLcn[0] = 0;
                    w.BufferStart = w.BufferEnd = w.Cursor = nullptr;
                    w.Path.text.clear();
                    w.Path.Forget();
                    out.path = &w.Path.text;
                    return true;  // the walk is over
                }
                if (!PopLevel(v)) return false;
                continue;
            }
            if (!FatSubs::IsFolder(w.Cursor)) {
                w.Cursor += kEntrySize;
                continue;
            }
            bool deleted = false;
            const Entered entered = EnterFatFolder(v, deleted);
            if (entered == Entered::Failed) {
                w.Path.text.clear();
                w.Path.Forget();
                return false;
            }
            if (entered == Entered::No) {
                if (!AtEnd(w, w.Cursor)) w.Cursor += kEntrySize;
                continue;
            }
            if (deleted && v.DeletedFolderDepth == -1) v.DeletedFolderDepth = static_cast<LONG>(w.Depth);
            // The walk goes down through folder entries alone and never follows "..". A deleted
            // folder's ".." is what shows that its cluster still holds that folder; a live
            // folder's chain is sound, and its "." shows it as well: a damaged ".." only gets it
            // named at the end.
            if (FolderLinksToParent(v)) {
                descended = true;
            } else if (!deleted && FolderNamesItself(v)) {
                v.DamagedParentFolders.insert(w.LevelStartLcn[w.Depth]);
                descended = true;
            } else if (!PopLevel(v)) {
                return false;
            }
            if (descended) {
                v.WalkedFolders.insert(w.LevelStartLcn[w.Depth]);
                if (deleted) NoteOpenEnd(v);
            }
        }
    }
}

bool BeginWalk(FatVolumeData& v) {
    FatWalkState& w = v.Walk;
    w.Depth = 0;
    w.FirstVisit = 1;
    w.EntryIndex = 0;
    v.DeletedFolderDepth = -1;
    v.WalkedFolders.clear();
    w.Path.Forget();
    v.WalkRootKey = kRootFolderKey;
    v.WalkRecordFlags = 0;
    return w.LevelMemory[0] != 0 && RelockLevel(v, 0);
}

void EndWalk(FatVolumeData& v) {
    FatWalkState& w = v.Walk;
    for (int level = 0; level < kMaxLevels; ++level) {
        if (w.LevelMemory[level] == 0) continue;
        if (static_cast<DWORD>(level) == w.Depth && w.BufferStart != nullptr) Heap().Unlock(w.LevelMemory[level]);
        Heap().Free(w.LevelMemory[level]);
        w.LevelMemory[level] = 0;
    }
    w.BufferStart = w.BufferEnd = w.Cursor = nullptr;
}

BOOL GetDeletedFileHeadersShell(RequestBuffer* request) {
    EngineState& state = Controller::StateOf(Controller::Engine::Fat);
    FatVolumeData& v = FueRtns::VolumeData();
    const auto setUp = [&](const SearchCriteria& criteria) { return FueRtns::SetupFueVolumeDataStructures(criteria.volume.c_str(), v, TRUE) != FALSE; };
    return SearchShell::Serve(state, request, setUp, [&](SearchCriteria& criteria) {
        // (The set-up starts them afresh: the root it loads may already have met a bad sector.)
        int status = static_cast<int>(ENG_STATUS_FAILED);
        if (BeginWalk(v)) status = FindDeletedFatFiles(v, criteria, state);
        EndWalk(v);
        FueComm::ReportStatus("FueDel::GetDeletedFileHeadersShell", -1, status, nullptr);
        Unreadable::ReportSearch({{v.UnreadablePages.size(), u"page of the allocation table", u"pages of the allocation table"},
                                  {v.UnreadableFolders.size(), u"folder", u"folders"},
                                  {v.TooDeepFolders.size(), u"folder nested too deeply", u"folders nested too deeply"}},
                                 criteria.volume.c_str(),
                                 {{v.LongPathFolders.size(), u"folder whose path is too long", u"folders whose path is too long"},
                                  {v.DamagedParentFolders.size(), u"folder with a damaged parent entry",
                                   u"folders with a damaged parent entry"}});
    });
}

}  // namespace FueDel
