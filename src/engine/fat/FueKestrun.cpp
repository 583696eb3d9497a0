#include "engine/fat/FueKestrun.h"

#include <cstring>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/DasdRead.h"
#include "engine/common/Destination.h"
#include "engine/common/FueComm.h"
#include "engine/common/RecoverStart.h"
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

// "X:\Docs\a.txt" (or "\\?\Volume{...}\Docs\a.txt") split into "\Docs\" and "a.txt".
bool SplitPath(const std::u16string& path, std::u16string& folder, std::u16string& name) {
    const std::size_t volumeEnd = path.rfind(u"\\\\?\\", 0) == 0 ? path.find(u'}') : path.find(u':');
    const std::size_t last = path.rfind(u'\\');
    if (volumeEnd == std::u16string::npos || last == std::u16string::npos || last <= volumeEnd) return false;
    folder = path.substr(volumeEnd + 1, last - volumeEnd);
    name = path.substr(last + 1);
    return true;
}

// The entry's write time (local, as FAT keeps it) onto the new file.
void KeepWriteTime(HANDLE file, const BYTE* entry) {
    FILETIME local{}, utc{};
    if (DosDateTimeToFileTime(LoadLE<WORD>(entry + fat::kDirWriteDate), LoadLE<WORD>(entry + fat::kDirWriteTime), &local) &&
        LocalFileTimeToFileTime(&local, &utc)) {
        SetFileTime(file, nullptr, nullptr, &utc);
    }
}

DWORD CopyFatFileData(FatVolumeData& v, ULONGLONG firstLcn, ULONGLONG size, const std::u16string& name,
                      const std::u16string& destination, const std::u16string& folder, bool recreate, std::u16string& written,
                      EngineState& state, const BYTE* entry) {
    OrvAlloc::LockedBlock transfer(v.TransferBuffer);
    if (!transfer) return ENG_STATUS_NO_BUFFER;
    BYTE* buffer = transfer.AlignedBytes(v.BytesPerSector);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (Destination::CreateUniqueOutputFile(file, destination, name, recreate, folder, written) != ENG_STATUS_COMPLETED) {
        return ENG_STATUS_DEST_NOT_CREATED;
    }
    const platform::HandleCloser closer(file);
    if (size == 0) {
        KeepWriteTime(file, entry);
        return FAT_STEP_WRITTEN;
    }
    bool tailFilled = false, unreadable = false;
    DWORD lastPercent = 0;
    ULONGLONG lcn = firstLcn;
    const auto chunk = static_cast<std::size_t>(std::max<ULONGLONG>(kChunk, v.BytesPerCluster));  // at least a cluster
    for (ULONGLONG offset = 0; offset < size; offset += chunk) {
        if (state == ENGINE_STOP) return ENG_STATUS_STOPPED;
        const std::size_t length = static_cast<std::size_t>(std::min<ULONGLONG>(chunk, size - offset));
        if (tailFilled) {
            std::memset(buffer, kFill, length);
        } else if (!ReadFatFileData(v, lcn, length, buffer, tailFilled, unreadable)) {
            return ENG_STATUS_FAILED;
        }
        DWORD done = 0;
        if (!WriteFile(file, buffer, static_cast<DWORD>(length), &done, nullptr) || done != length) return ENG_STATUS_FAILED;
        const auto percent = static_cast<DWORD>(offset * 100 / size);
        if (percent >= lastPercent + 10) {
            FueComm::KestrunProgressToController(ENG_RECOVER_PROGRESS, percent, name.c_str());
            lastPercent = percent;
        }
        lcn += length / v.BytesPerCluster;
    }
    KeepWriteTime(file, entry);
    return tailFilled || unreadable ? FAT_STEP_TAIL_FILLED : FAT_STEP_WRITTEN;
}

DWORD RecoverOneFatFile(FatVolumeData& v, const FatRecoverEntry& e, const std::u16string& destination, bool recreate,
                        std::u16string& written, EngineState& state) {
    written.clear();
    FatSubs::ForgetTablePages(v);  // free or in use as the volume is now, not as the search saw it
    std::u16string folder, name;
    BYTE entry[kEntrySize];
    if (!SplitPath(e.Path, folder, name) || !FindFatEntry(v, e.RecordId1, e.RecordId2, name, entry)) return FAT_STEP_NOT_FOUND;
    const ULONGLONG cluster = FatSubs::FirstCluster(v, entry);
    const ULONGLONG size = LoadLE<DWORD>(entry + fat::kDirFileSize);
    if (!FatSubs::FitsVolume(v, size)) return FAT_STEP_NOT_FOUND;
    // An image cut short before the file's first cluster holds nothing of it to write.
    if (size > 0 && cluster >= 2 && v.DataAreaOffset + (cluster - 2) * v.BytesPerCluster >= platform::PresentBytes(v.DevicePath)) {
        return ENG_STATUS_FAILED;
    }
    FueComm::KestrunProgressToController(ENG_RECOVER_PROGRESS, 0, name.c_str());
    const DWORD status = CopyFatFileData(v, cluster < 2 ? kNoCluster : cluster - 2, size, name, destination, folder, recreate, written, state, entry);
    FueComm::KestrunProgressToController(ENG_RECOVER_PROGRESS, 100, name.c_str());
    return status;
}

DWORD ResultOf(DWORD status) {
    return status == FAT_STEP_WRITTEN ? RESULT_WRITTEN : status == FAT_STEP_TAIL_FILLED ? RESULT_WRITTEN_FILLED : RESULT_FAILED;
}

}  // namespace

bool FindFatEntry(FatVolumeData& v, DWORD recordId1, DWORD recordId2, const std::u16string& name, BYTE* entry) {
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
    const std::u16string found = FatSubs::EntryName(folder.bytes(), at);
    if (CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, found.c_str(), -1, name.c_str(), -1) != CSTR_EQUAL) return false;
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
    EngineState& state = Controller::StateOf(Controller::Engine::Fat);
    state = ENGINE_BUSY;
    FatVolumeData& v = FueRtns::VolumeData();
    std::u16string destination;
    const auto parsed = RecoverStart::Begin<FatRecoverRequest>(request, ParseFatRecoverPayload, destination);
    if (!parsed) {
        state = ENGINE_IDLE;
        return FALSE;
    }
    const bool recreate = (parsed->RecoverOptions & RECOVER_OPTION_RECREATE_FOLDERS) != 0;
    BOOL result = TRUE;
    std::u16string written;
    const Destination::HeldFolder held(destination);
    Destination::DurableBatch durable;
    bool durableFailed = false;
    for (const auto& e : parsed->Entries) {
        if (v.Walk.LevelMemory[0] == 0) {
            if (!FueRtns::LoadFatRoot(v)) {
                result = FALSE;
                break;
            }
            v.Walk.EntryIndex = 0;
        }
        FueComm::SearchProgressToController(ENG_RECOVER_STARTED, 0, e.Path.c_str());
        const DWORD status = RecoverOneFatFile(v, e, destination, recreate, written, state);
        FueComm::ReportStatus("FueKestrun::KestrunFileShell", -1, static_cast<int>(status), nullptr);
        if (status == ENG_STATUS_STOPPED) break;
        if (!written.empty()) durableFailed |= !durable.Written(written);
        FueComm::FileResultToController(ResultOf(status), 0, e.Path.c_str(), written.c_str());
    }
    // What was written is on stable storage before the run's end is reported.
    if (!durable.Flush() || durableFailed) RecoverStart::ReportUnflushedDestination();
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    if (result) FueComm::DataToController(ENG_RECOVER_SUCCEEDED, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    state = ENGINE_IDLE;
    return result;
}

}  // namespace FueKestrun
