// FAT table access: a folder's clusters as an extent list (from the table, or from the operating
// system for the root of FAT32), reading folders, and the 32-byte entries (their layout is
// platform/fs/fat_format's).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/common/Reports.h"
#include "engine/fat/FatVolumeData.h"
#include "platform/fs/fat_format.h"

namespace FatSubs {

// The runs a chain or the operating system gave, now in the extent buffer: how many, and the
// clusters they hold (0 and 0 for a broken chain).
struct ChainRuns {
    ULONGLONG runs = 0;
    ULONGLONG clusters = 0;
};
// Follows the chain of the folder whose first cluster is `startLcn` (kNoCluster: none) into a
// one-file extent list in the extent buffer. A chain that meets a free entry, loops, leaves the
// table or is longer than a folder may be (2 MiB) is broken: no runs. Nothing when the table
// cannot be read or the buffer cannot grow.
std::optional<ChainRuns> BuildFatChainExtents(FatVolumeData& v, ULONGLONG startLcn);
// The runs of the folder `path` (the FAT32 root), from the operating system, into the extent
// buffer.
std::optional<ChainRuns> GetRetrievalExtents(FatVolumeData& v, const std::u16string& path);
// A private copy of a folder's entries: the root (lcn 0x7FFFFFFF) from the walk's level 0, any
// other folder from its first cluster (alone, or with its whole chain). `count` gets the bytes
// copied for the root, else the clusters read.
bool ReadFatDirectory(FatVolumeData& v, LONG firstLcn, bool firstClusterOnly, OrvAlloc::HeapHandle& copy, ULONGLONG& count);

// The runs of the extent list in the buffer.
struct Run {
    ULONGLONG lcn;
    ULONGLONG clusters;
};
std::vector<Run> ListRuns(const FatVolumeData& v);
// Reads a folder's `runs` one after the other into `out`; sectors that cannot be read read as
// zeros (an end mark: the folder's entries end there) and set `gapsMet`. False when the device
// fails outright.
bool ReadRunsSalvaging(FatVolumeData& v, const std::vector<Run>& runs, BYTE* out, bool& gapsMet);

// The table entry of FAT cluster `cluster` (the last few pages read are kept); false when its
// page cannot be read.
bool TableEntry(FatVolumeData& v, ULONGLONG cluster, ULONGLONG& value);
// Forgets the pages kept, so that the next entries are read from the volume as it is now (a
// mounted device changes under a recovery: each file is judged by the table of its own time).
void ForgetTablePages(FatVolumeData& v);

// The table's form: FAT32, or 16-bit entries (the engine serves no FAT12 volume).
inline fat::Kind Kind(const FatVolumeData& v) { return v.FsType == FS_FAT32 ? fat::Kind::Fat32 : fat::Kind::Fat16; }

// Entry fields.
inline ULONGLONG FirstCluster(const FatVolumeData& v, const BYTE* entry) { return fat::FirstCluster(entry, v.FsType == FS_FAT32); }
// Whether a file of `size` bytes fits in the volume's data area at all. An entry claiming more
// is damage: no data of it can be found, and recovering it would write gigabytes of nothing.
bool FitsVolume(const FatVolumeData& v, ULONGLONG size);

// How many clusters a deleted folder takes from `firstLcn` (whose bytes are `firstCluster`): its
// chain is gone, so the clusters after the first count while they are free in the table and
// hold well-formed folder entries (valid attributes, allowed name characters, first clusters
// and sizes inside the volume), up to the first end-of-folder mark. At least 1.
inline constexpr ULONGLONG kMaxDeletedFolderClusters = 4096;
ULONGLONG DeletedFolderClusters(FatVolumeData& v, ULONGLONG firstLcn, const BYTE* firstCluster);
// Whether the cluster at `lcn` (its bytes in `cluster`) opens a folder: a "." entry that names
// the cluster itself, a ".." entry, and well-formed entries up to the first end mark.
bool IsFolderStart(const FatVolumeData& v, ULONGLONG lcn, const BYTE* cluster);
// Whether the first `length` bytes of a cluster (its first sector) can begin a cluster that
// IsFolderStart or HoldsStrayEntries takes: a first slot in use, and every slot up to the first
// end mark well formed. Both ask that of the whole cluster, so a cluster whose first sector fails
// here is neither, and the rest of it need not be read.
bool MayBeginEntries(const FatVolumeData& v, const BYTE* bytes, std::size_t length);
// The entry's first cluster as an LCN; kNoCluster for a cluster below 2 (an empty file).
ULONGLONG FirstLcn(const FatVolumeData& v, const BYTE* entry);
// What is left of a deleted entry's data: its chain is gone, so a recovery reads the free
// clusters from its first one on, as many as its size wants, and fills the rest after the first
// cluster in use; the state counts the same clusters. A table page that cannot be read leaves it
// unknown.
FoundState DataState(FatVolumeData& v, const BYTE* entry);
// Whether a cluster that does not open a folder holds nothing but folder entries, by tests strict
// enough that file data and random bytes fail them: every slot a sound short entry (8.3 bytes,
// attributes, case bits, dates and times in range, first cluster and size within the volume, a
// size only with a cluster) or a long-name piece whose order runs down to the short entry it
// belongs to and whose checksum is that entry's, no "." or "..", and after an end mark nothing
// but zeros; at least one short entry. Such a cluster is a later cluster of a folder (a deleted
// folder's, once its first cluster is gone or elsewhere).
bool HoldsStrayEntries(const FatVolumeData& v, const BYTE* cluster);
// The clusters from `firstLcn` (whose bytes are `firstCluster`) that hold stray entries of one
// folder: the first, and each free cluster after it that holds stray entries too, while the one
// before has no end mark. The search and the recovery count them alike, so keys find the same
// entries.
ULONGLONG StrayEntryClusters(FatVolumeData& v, ULONGLONG firstLcn, const BYTE* firstCluster);
// The long-name pieces that end `bytes` of folder entries (all a walk read of a folder) without
// the short entry they name: that name goes on in a later cluster of the folder, lying elsewhere.
// Empty when the entries end otherwise.
std::vector<BYTE> OpenNameAtEnd(const BYTE* entries, std::size_t bytes);
// Whether the stray cluster `cluster` goes on with the name `open` (OpenNameAtEnd) left
// unfinished, which proves it the next cluster of that folder: it begins with the rest of the
// name's pieces and their short entry, every piece carries the short entry's checksum, live
// pieces count down to it, the name ends (its NUL and padding) in its last piece and nowhere
// else, and for a deleted short entry, whose first byte is gone, the byte its checksum needs is
// the long name's first letter (from which the short name was made).
bool ContinuesName(const FatVolumeData& v, const std::vector<BYTE>& open, const BYTE* cluster);
inline bool IsLongName(const BYTE* entry) { return fat::IsLongNamePiece(entry); }
inline bool IsVolumeLabel(const BYTE* entry) { return !IsLongName(entry) && (entry[fat::kDirAttributes] & fat::kAttrVolumeLabel) != 0; }
inline bool IsFolder(const BYTE* entry) { return !IsLongName(entry) && (entry[fat::kDirAttributes] & fat::kAttrDirectory) != 0; }
// The name of the entry at `entry` in a buffer starting at `start`: its long name when long-name
// entries lie right before it, else the short name (OEM code page 437; a byte 0xE5 shows as "~").
std::u16string EntryName(const BYTE* start, const BYTE* entry);
// The same, appended to `out`; returns the name's length.
std::size_t AppendEntryName(const BYTE* start, const BYTE* entry, std::u16string& out);
std::size_t EntryNameLength(const BYTE* start, const BYTE* entry);

}  // namespace FatSubs
