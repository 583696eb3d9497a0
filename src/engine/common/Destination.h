// Where recovered files go: the destination folder (a host path), the folders recreated under it
// for a file's folder on the volume, and a new file under a name that does not collide. Folder
// paths from a volume are Windows paths ("\Docs\Old\"); they become host path components only
// here, each made safe, so that nothing a volume holds can place a file outside the destination.
#pragma once

#include <string>
#include <vector>

#include "engine/common/Reports.h"
#include "platform/host/hostfiles.h"
#include "platform/win/handles.h"
#include "platform/win/wintime.h"
#include "platform/win/wintypes.h"

namespace Destination {

inline constexpr int kMaxAttempts = 100000;

// The bin's own folders put back where the files came from: "\RecoveryBin\Volume-X\Docs\" is
// "\Docs\", "\RecoveryBin\InProgress\a\" is "\Unknown\a\", "\RecoveryBin\" is empty; anything
// else stays as it is.
std::u16string MapRecoveryBinFolder(const std::u16string& folder);

// One component of a name from a volume, made safe for the host: "/", "\", NUL and the other
// controls and direction characters of NameChars become "_" (no file is made with an ESC, a
// newline or a U+202E in its name), never "." or "..", never empty, a surrogate without its
// partner as U+FFFD.
std::u16string SafeComponent(std::u16string name);

// A safe component as the destination's file system takes it with `reserve` bytes left over:
// characters a FAT or exFAT file system refuses (and dots and blanks at the end) become "_";
// a name longer than the file system allows is cut by whole characters and gets "~" and its
// extension back ("long…name~.txt").
std::u16string FitComponent(std::u16string name, const platform::NameRules& rules, std::size_t reserve);

// The host folder for a file's volume folder under the destination (created as needed); false
// when it cannot be made.
bool BuildDestinationFolder(const std::u16string& destination, const std::u16string& volumeFolder, std::u16string& out);

// Creates every missing folder along a host path; false on the first one that cannot be made.
bool CreateFolderPath(const std::u16string& path);

// The destination folder as given, without a trailing "/" (or "\"); made when missing. False
// when it is not, and cannot become, a folder new files can be created in, or when it lies on
// the disk of an attached block-device source; `why` then says why in the system's words
// where the system gave a reason (empty otherwise).
bool PrepareDestination(const std::u16string& given, std::u16string& folder, std::u16string* why = nullptr);

// The destination folder held open while one recovery runs on this thread: every output file
// of the run is created below this one descriptor, so the folder is not looked up again for
// each file, and a destination path swapped for a link in the middle of the run cannot send
// the later files elsewhere. Without one (or for another destination), each file opens the
// destination itself.
class HeldFolder {
public:
    explicit HeldFolder(const std::u16string& destination);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    friend class StagedFile;
    std::u16string base_;
    HANDLE handle_;
    HeldFolder* outer_;
};

// One output file of a recovery. It is written without a name (platform::CreateUnnamedFileIn),
// or where the destination cannot make such files under a temporary name of its own in its
// folder (platform::CreateTemporaryFileIn), and takes its final name only once it is whole: a
// run that is killed or fails leaves no part of a file under a name a user would take for the
// file. The staged file owns the file's handle: it is closed once the file is named or discarded.
// The folder is the destination, or (with `recreateFolders`) the file's recreated folder below
// it; where that cannot be made or written in (a file in the way, a read-only folder), the
// nearest folder above it that can. The final name is `name` made safe and fitted to the
// destination's file system, then "name;0", "name;1", ... while the name is taken.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile() { Discard(); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the file: ENG_STATUS_COMPLETED with the open handle in `file` (this one's, to
    // write through until Commit or Discard closes it), or
    // ENG_STATUS_DEST_NOT_CREATED with the last error set (ERROR_DISK_FULL for want of room or
    // of inodes).
    DWORD Create(HANDLE& file, const std::u16string& destination, const std::u16string& name, bool recreateFolders,
                 const std::u16string& volumeFolder);
    bool Made() const { return file_.handle != INVALID_HANDLE_VALUE; }
    // Gives the written file its final name, never replacing anything; `path` receives it. False
    // (the file removed, the last error set) when no name could be given.
    bool Commit(std::u16string& path);
    // Closes the file and, if it was not committed, removes it.
    void Discard();

    // Whether the file's plain final name (no ";N") in its folder is a regular file of `size`
    // bytes, last modified at `modified`: the same file, written by an earlier run.
    static bool AlreadyThere(const std::u16string& destination, const std::u16string& name, bool recreateFolders,
                             const std::u16string& volumeFolder, ULONGLONG size, const FILETIME& modified);

private:
    // The destination's descriptor: the held one, or one opened into `opened`.
    static HANDLE RootFolder(const std::u16string& base, platform::HandleCloser& opened);

    platform::HandleCloser file_;    // the file being written
    bool unnamed_ = false;           // made without a name (else temporary_ is its name)
    platform::HandleCloser folder_;  // the folder the file is in (when it is not the held one)
    HANDLE in_ = INVALID_HANDLE_VALUE;
    std::u16string base_;  // the destination
    std::u16string folderPath_;
    std::u16string temporary_;
    std::u16string name_;  // safe, not yet fitted
};

// Makes the files of a recovery durable in batches: the file systems they were written to are
// flushed at most every `interval` and once more at the end, instead of one device flush per
// file. The flushes in the middle of a run go on in a thread of their own while the recovery
// writes the next files; the one at the end waits for everything. A crash in between can lose
// what was written since the last flush that finished, never more.
class DurableBatch {
public:
    explicit DurableBatch(DWORD intervalMilliseconds = 2000);
    ~DurableBatch();
    DurableBatch(const DurableBatch&) = delete;
    DurableBatch& operator=(const DurableBatch&) = delete;
    // A file written and closed; a flush starts when the last one is older than the interval.
    // False when a flush failed (one started earlier, whose end this call saw).
    bool Written(const std::u16string& path);
    // Waits for a flush under way, then flushes what was written since; false when either failed.
    bool Flush();

private:
    static DWORD FlushInBackground(LPVOID self);
    bool FinishBackground();

    std::vector<std::u16string> pending_;
    std::vector<std::u16string> flushing_;  // the batch the background flush works on
    HANDLE thread_ = nullptr;
    bool backgroundOk_ = true;
    ULONGLONG interval_;
    ULONGLONG lastFlush_;
};

// Whether the destination has room for the next file of a recovery. The file system is measured
// again only when the file would take more than half of what the last measurement left after
// the files allowed since, or when that measurement is a second old: a run of small files asks
// the host once a second rather than once a file, and a file near the limit is always judged by
// a fresh measurement. Where free space cannot be measured, nothing is refused.
class SpaceCheck {
public:
    explicit SpaceCheck(const std::u16string& destination);
    bool HasRoomFor(ULONGLONG bytes);

private:
    std::u16string path_;
    bool known_ = false;
    ULONGLONG left_ = 0;
    ULONGLONG measuredAt_ = 0;
};

}  // namespace Destination
