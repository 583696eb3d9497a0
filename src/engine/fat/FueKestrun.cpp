#include "engine/fat/FueKestrun.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/DasdRead.h"
#include "engine/common/RecoverShell.h"
#include "engine/common/VolumePaths.h"
#include "engine/fat/FatSubs.h"
#include "engine/fat/FueRtns.h"
#include "platform/fs/fat_format.h"
#include "platform/sources/fileio.h"
#include "platform/host/hostfiles.h"
#include "platform/sources/volumes.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace FueKestrun {
namespace {

// The entry's write time (local, as FAT keeps it) in UTC; false when it names no time.
bool WriteTimeOf(const BYTE* entry, FILETIME& utc) {
    FILETIME local{};
    return DosDateTimeToFileTime(LoadLE<WORD>(entry + fat::kDirWriteDate), LoadLE<WORD>(entry + fat::kDirWriteTime), &local) &&
           LocalFileTimeToFileTime(&local, &utc);
}

// The entry's write time onto the new file.
void KeepWriteTime(RecoverShell::OutputFile& out, const BYTE* entry) {
    FILETIME utc{};
    if (WriteTimeOf(entry, utc)) out.KeepTime(utc);
}

DWORD CopyFatFileData(FatVolumeData& v, ULONGLONG firstLcn, ULONGLONG size, const std::u16string& folder,
                      RecoverShell::OutputFile& out, const BYTE* entry) {
    OrvAlloc::LockedBlock transfer(v.TransferBuffer);
    if (!transfer) return ENG_STATUS_NO_BUFFER;
    BYTE* buffer = transfer.AlignedBytes(v.BytesPerSector);
    if (out.Create(folder) != ENG_STATUS_COMPLETED) return ENG_STATUS_DEST_NOT_CREATED;
    bool tailFilled = false, unreadable = false;
    ULONGLONG lcn = firstLcn;
    const auto chunk = static_cast<std::size_t>(std::max<ULONGLONG>(kChunk, v.BytesPerCluster));  // at least a cluster
    const DWORD status = out.CopySteps(size, chunk, false, [&](ULONGLONG, std::size_t length) {
        if (tailFilled) {
            std::memset(buffer, kFill, length);
        } else if (!ReadFatFileData(v, lcn, length, buffer, tailFilled, unreadable)) {
            return false;
        }
        lcn += length / v.BytesPerCluster;
        return out.Write(buffer, length);
    });
    if (status != ENG_STATUS_COMPLETED) return status;
    KeepWriteTime(out, entry);
    return tailFilled || unreadable ? RESULT_WRITTEN_FILLED : RESULT_WRITTEN;
}

DWORD RecoverOneFatFile(FatVolumeData& v, const FatRecoverEntry& e, RecoverShell::Target& target) {
    FatSubs::ForgetTablePages(v);  // free or in use as the volume is now, not as the search saw it
    std::u16string folder, name;
    BYTE entry[kEntrySize];
    // The entry is found by its keys; its own name, which may hold backslashes, ends the path.
    if (!ReadFatEntry(v, e.RecordId1, e.RecordId2, entry, name) || !VolumePaths::FolderOfListedPath(e.Path, name, folder)) return FAT_STEP_NOT_FOUND;
    const ULONGLONG cluster = FatSubs::FirstCluster(v, entry);
    const ULONGLONG size = LoadLE<DWORD>(entry + fat::kDirFileSize);
    if (!FatSubs::FitsVolume(v, size)) return FAT_STEP_NOT_FOUND;
    FILETIME modified{};
    if (target.skipExisting() && WriteTimeOf(entry, modified) && target.AlreadyThere(folder, name, size, modified)) return RESULT_SKIPPED;
    // Refused before anything is made: a half-written file on a full disk helps no one.
    if (!target.HasRoomFor(size)) return RESULT_DEST_FULL;
    // Data-area clusters count from the first data cluster (LCN 0); an entry without one has none.
    const ULONGLONG lcn = cluster >= fat::kFirstDataCluster ? cluster - fat::kFirstDataCluster : kNoCluster;
    // An image cut short before the file's first cluster holds nothing of it to write.
    if (size > 0 && lcn != kNoCluster && v.DataAreaOffset + lcn * v.BytesPerCluster >= platform::PresentBytes(v.DevicePath)) {
        return ENG_STATUS_FAILED;
    }
    RecoverShell::OutputFile out(target, name);
    return CopyFatFileData(v, lcn, size, folder, out, entry);
}

// The listed files of one request, each found again by its keys and name.
class FatFiles final : public RecoverShell::FileSteps {
public:
    FatFiles(FatVolumeData& v, const std::vector<FatRecoverEntry>& entries)
        : FileSteps("FueKestrun::KestrunFileShell"), v_(v), entries_(entries) {}
    std::size_t Count() const override { return entries_.size(); }
    // The root is loaded again whenever the walk has none (no search set it up, or it was let go).
    bool Ready() override {
        if (v_.Walk.LevelMemory[0] != 0) return true;
        if (!FueRtns::LoadFatRoot(v_)) return false;
        v_.Walk.EntryIndex = 0;
        return true;
    }
    DWORD Number(std::size_t) const override { return 0; }
    LPCWSTR StartedText(std::size_t index) const override { return entries_[index].Path.c_str(); }
    DWORD Recover(std::size_t index, RecoverShell::Target& target) override {
        return RecoverOneFatFile(v_, entries_[index], target);
    }
    LPCWSTR OldName(std::size_t index) const override { return entries_[index].Path.c_str(); }

private:
    FatVolumeData& v_;
    const std::vector<FatRecoverEntry>& entries_;
};

}  // namespace

bool ReadFatEntry(FatVolumeData& v, DWORD recordId1, DWORD recordId2, BYTE* entry, std::u16string& name) {
    const bool insideDeleted = (recordId1 & kInsideDeletedFolder) != 0;
    OrvAlloc::HeapHandle copy = 0;
    ULONGLONG count = 0;
    if (!FatSubs::ReadFatDirectory(v, static_cast<LONG>(recordId1 & ~kInsideDeletedFolder), insideDeleted, copy, count)) return false;
    OrvAlloc::OwnedBlock owned(copy);
    const ULONGLONG bytes = (recordId1 & ~kInsideDeletedFolder) == kRootFolderKey ? count : count * v.BytesPerCluster;
    if ((static_cast<ULONGLONG>(recordId2) + 1) * kEntrySize > bytes) return false;
    OrvAlloc::LockedBlock folder(copy);
    if (!folder) return false;
    const BYTE* at = folder.bytes() + static_cast<std::size_t>(recordId2) * kEntrySize;
    if (!insideDeleted && at[0] != fat::kEntryDeleted) return false;
    if (FatSubs::IsVolumeLabel(at) || FatSubs::IsFolder(at) || FatSubs::IsLongName(at)) return false;
    name = FatSubs::EntryName(folder.bytes(), at);
    std::memcpy(entry, at, kEntrySize);
    return true;
}

bool ReadFatFileData(FatVolumeData& v, ULONGLONG lcn, std::size_t bytes, BYTE* buffer, bool& tailFilled,
                     bool& unreadable) {
    if (v.FsType != FS_FAT && v.FsType != FS_FAT32) return false;
    const ULONGLONG needed = (bytes + v.BytesPerCluster - 1) / v.BytesPerCluster;
    ULONGLONG free = 0;
    for (ULONGLONG cluster = lcn + fat::kFirstDataCluster; free < needed && cluster >= fat::kFirstDataCluster && cluster <= v.TotalClusters + 1;
         ++cluster) {
        ULONGLONG value = 0;
        // A table page that cannot be read counts its clusters as in use: never free data unchecked.
        if (!FatSubs::TableEntry(v, cluster, value) || value != fat::kFreeCluster) break;
        ++free;
    }
    std::vector<DasdRead::Gap> gaps;
    if (free > 0 && !DasdRead::DasdReadSalvaging(v.VolumeHandle, lcn, free, buffer, v.BytesPerSector, v.BytesPerCluster,
                                                  v.BytesPerSector, kFill, gaps)) {
        return false;
    }
    unreadable = unreadable || !gaps.empty();
    if (free < needed) {
        tailFilled = true;
        const std::size_t from = static_cast<std::size_t>(free * v.BytesPerCluster);
        std::memset(buffer + from, kFill, static_cast<std::size_t>(needed * v.BytesPerCluster) - from);
    }
    return true;
}

BOOL KestrunFileShell(RequestBuffer* request) {
    FatVolumeData& v = FueRtns::VolumeData();
    return RecoverShell::Serve<FatRecoverRequest>(Controller::StateOf(Controller::Engine::Fat), request, ParseFatRecoverPayload,
                                                  [&](const FatRecoverRequest& parsed) { return FatFiles(v, parsed.Entries); });
}

DWORD KestrunFileToSink(RequestBuffer* request, RecoverShell::ByteSink& sink) {
    FatVolumeData& v = FueRtns::VolumeData();
    return RecoverShell::ReadToSink<FatRecoverRequest>(Controller::StateOf(Controller::Engine::Fat), request,
                                                       ParseFatRecoverPayload,
                                                       [&](const FatRecoverRequest& parsed) { return FatFiles(v, parsed.Entries); },
                                                       sink);
}

}  // namespace FueKestrun
