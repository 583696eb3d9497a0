/*
 * Opens an NTFS volume and fills the engine's single volume record, then loads the MFT's
 * allocation bitmap into it on demand. SetupNueVolumeDataStructures runs OpenAndMeasure,
 * AllocateBuffers and BuildMftRunList in that order, and any failure releases the whole record
 * again. LoadMftBitmap needs a volume that is set up. RefreshMftBitmapFor needs a bitmap already
 * loaded, because it reuses the bitmap's stored runs and buffer. ReleaseNtfsVolume clears
 * everything except the user account found by LookUpCurrentUser, so that lookup survives a change
 * of volume.
 */
#include "engine/ntfs/NueRtns.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/common/DasdRead.h"
#include "engine/common/FueComm.h"
#include "engine/common/VolumePaths.h"
#include "engine/ntfs/NtfsSubs.h"
#include "platform/sources/fileio.h"
#include "platform/win/lasterror.h"
#include "platform/win/modules.h"
#include "platform/fs/ntfs_format.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace NueRtns {
namespace {

constexpr ULONGLONG kMftMirrorRecord = 1;
constexpr ULONGLONG kUpCaseRecord = 10;
// Largest file record accepted from the driver; the geometry check below rejects anything bigger,
// since record buffers are sized from BytesPerFileRecord.
constexpr std::size_t kMaxRecordBytes = 65536;

// Accepts only volumes reported as NTFS. The handle is opened unbuffered, so all later reads
// through it must be sector-sized and sector-aligned.
bool OpenAndMeasure(NtfsVolumeData& v) {
    DWORD fsType = FS_NONE;
    if (!FsSubs::GetVolumeFileSystem(v.DevicePath, &fsType, nullptr) || fsType != FS_NTFS) return false;
    v.Extents.FsType = fsType;
    v.VolumeHandle = CreateFileW(v.DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (v.VolumeHandle == INVALID_HANDLE_VALUE) return false;
    BYTE answer[ntfs::kVolumeDataSize] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(v.VolumeHandle, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, answer, sizeof answer, &returned, nullptr)) {
        return false;
    }
    const auto data = ntfs::LoadVolumeData(answer);
    if (!data) return false;
    v.TotalClusters = data->totalClusters;
    v.BytesPerSector = data->bytesPerSector;
    v.BytesPerCluster = data->bytesPerCluster;
    v.BytesPerFileRecord = data->bytesPerFileRecord;
    ULONGLONG zoneStart = data->mftZoneStart;
    ULONGLONG zoneEnd = data->mftZoneEnd;
    // The zero tests come before the shape tests because those use BytesPerSector as a divisor.
    if (v.BytesPerSector == 0 || v.BytesPerFileRecord == 0 || v.TotalClusters == 0 || v.BytesPerCluster == 0) return false;
    // Everything below divides by these or sizes buffers from them: believe only sane shapes.
    if (!std::has_single_bit(v.BytesPerSector) || v.BytesPerSector > 4096 || v.BytesPerFileRecord % 512 != 0 ||
        v.BytesPerFileRecord > kMaxRecordBytes || v.BytesPerCluster % v.BytesPerSector != 0 ||
        v.BytesPerFileRecord % v.BytesPerSector != 0) {
        return false;
    }
    // Clamps the MFT zone into the volume and keeps end ≥ start; e.g. TotalClusters 1000,
    // zoneStart 1200, zoneEnd 900 gives start 999 and end max(900,999)=999.
    zoneStart = std::min(zoneStart, v.TotalClusters - 1);
    zoneEnd = std::min(std::max(zoneEnd, zoneStart), v.TotalClusters - 1);
    v.Extents.MftZoneStart = static_cast<LONGLONG>(zoneStart);
    v.Extents.MftZoneEnd = static_cast<LONGLONG>(zoneEnd);
    v.MftByteOffset = v.BytesPerCluster * data->mftStartLcn;
    // Whole records only: a valid data length of 1 MiB with 1024-byte records gives 1024;
    // BuildMftRunList and LoadMftBitmap may lower this count further.
    v.MftRecordCount = data->mftValidDataLength / v.BytesPerFileRecord;
    // Rounds the cluster count up to whole 32-bit words and adds one word: 100 clusters gives
    // (3+1+1)*32 = 160 bits.
    v.BitmapBits = (v.TotalClusters / 32 + (v.TotalClusters % 32 != 0 ? 1 : 0) + 1) * 32;
    return true;
}

// A zero handle means the allocation failed; `handle` is overwritten either way.
bool Allocate(OrvAlloc::HeapHandle& handle, std::size_t size) {
    handle = OrvAlloc::Heap().Allocate(OrvAlloc::GHND, size);
    return handle != 0;
}

bool AllocateBuffers(NtfsVolumeData& v) {
    const auto sector = static_cast<std::size_t>(v.BytesPerSector);
    // The transfer buffer holds one 64 KiB chunk, or one cluster where clusters are larger.
    const auto chunk = static_cast<std::size_t>(std::max<ULONGLONG>(kRecordWindowBytes, v.BytesPerCluster));
    // Both the transfer buffer and the record window get one sector beyond their stated size. On a
    // failure here, handles already allocated are freed by the caller's ReleaseNtfsVolume.
    if (!Allocate(v.TransferBuffer, sector + chunk) || !Allocate(v.RunTable, kRunTableSize)) return false;
    v.RunTableSize = kRunTableSize;
    if (!Allocate(v.RecordWindow, sector + kRecordWindowBytes)) return false;
    return true;
}

// The first run of the unnamed $DATA of a record in use, fetched through the driver.
bool FirstDataRun(NtfsVolumeData& v, ULONGLONG number, std::vector<BYTE>& record, LONGLONG& lcn, ULONGLONG& length,
                  bool requireKeyZero) {
    record.assign(static_cast<std::size_t>(v.BytesPerFileRecord), 0);
    ULONGLONG got = number;
    // The fetch may come back with another record number; that counts as failure, so runs are
    // never taken from the wrong record.
    if (!NtfsSubs::FetchRecordInUse(v, got, record.data()) || got != number) return false;
    const auto decoded = NtfsSubs::DecodeRuns(v, record.data(), ntfs::kAttrData, u"");
    if (!decoded) return false;
    const auto view = NtfsSubs::ReadRunTable(v);
    if (view.count == 0 || view.runs.empty()) return false;
    if (requireKeyZero && decoded->key != 0) return false;
    // Only the first run is returned, although the decoded run table may hold more.
    lcn = view.runs.front().first;
    length = view.runs.front().second;
    return true;
}

bool BuildMftRunList(NtfsVolumeData& v) {
    std::vector<BYTE> record;
    LONGLONG mirrorLcn = 0, upcaseLcn = 0;
    ULONGLONG mirrorLength = 0, upcaseLength = 0;
    // The mirror's and $UpCase's records only place the extra stretch: when either cannot be read
    // (a bad sector, an image that ends inside the MFT) the volume is searched without it.
    if (!FirstDataRun(v, kMftMirrorRecord, record, mirrorLcn, mirrorLength, true) ||
        !FirstDataRun(v, kUpCaseRecord, record, upcaseLcn, upcaseLength, false)) {
        // Both are set to -1 so that the stretch test further down is skipped.
        mirrorLcn = upcaseLcn = -1;
    }
    LONGLONG mftLcn = 0;
    ULONGLONG mftLength = 0;
    // $MFT's own record is fetched last because each FirstDataRun overwrites the run table.
    // ReadRunTable just below must see $MFT's runs, not $UpCase's.
    if (!FirstDataRun(v, ntfs::kMftRecord, record, mftLcn, mftLength, true)) return false;
    auto view = NtfsSubs::ReadRunTable(v);
    std::vector<std::pair<LONGLONG, ULONGLONG>> runs = view.runs;
    // The stretch from the mirror to the end of $UpCase's first run is read as MFT records too.
    // Only a stretch that goes forwards and stays inside the volume is taken.
    const ULONGLONG upcaseEnd = static_cast<ULONGLONG>(upcaseLcn) + upcaseLength;
    // The >= 0 tests come first, so the casts of -1 never count. Example: mirror at LCN 2 and
    // $UpCase's run at 100 for 4 clusters gives the extra run (2, 102).
    if (mirrorLcn >= 0 && upcaseLcn >= 0 && upcaseEnd > static_cast<ULONGLONG>(mirrorLcn) && upcaseEnd <= v.TotalClusters) {
        runs.emplace_back(mirrorLcn, upcaseEnd - static_cast<ULONGLONG>(mirrorLcn));
    }
    ULONGLONG mftClusters = 0;
    // Counts only $MFT's own runs, not the extra stretch: 64 clusters of 4096 bytes with 1024-byte
    // records caps the count at 256.
    for (std::size_t i = 0; i < view.runs.size(); ++i) mftClusters += view.runs[i].second;
    const ULONGLONG mftDataSize = mftClusters * v.BytesPerCluster;
    // An MFT that claims more records than its own runs hold is believed only as far as they go.
    v.MftRecordCount = std::min(v.MftRecordCount, mftDataSize / v.BytesPerFileRecord);
    // Packed layout per run: little-endian 8-byte LCN followed by 8-byte cluster length.
    if (!Allocate(v.MftRuns, runs.size() * kRunSize)) return false;
    OrvAlloc::LockedBlock block(v.MftRuns);
    if (!block) return false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        StoreLE<LONGLONG>(block.bytes() + i * kRunSize, runs[i].first);
        StoreLE<ULONGLONG>(block.bytes() + i * kRunSize + 8, runs[i].second);
    }
    v.MftRunCount = runs.size();
    return true;
}

}  // namespace

NtfsVolumeData& VolumeData() {
    // Created on first call and never destroyed, so the record lives as long as the process.
    static auto* data = new NtfsVolumeData;
    return *data;
}

void ReleaseNtfsVolume(NtfsVolumeData& v) {
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    // The record window is unlocked only when a pointer to it was taken, and only then freed.
    if (v.RecordWindow != 0 && v.RecordWindowPointer != nullptr) heap.Unlock(v.RecordWindow);
    for (OrvAlloc::HeapHandle h : {v.RunTable, v.MftRuns, v.MftBitmap, v.RecordWindow, v.TransferBuffer}) {
        if (h != 0) heap.Free(h);
    }
    if (v.VolumeHandle != INVALID_HANDLE_VALUE) {
        // The handle is dropped from DasdRead before it is closed.
        DasdRead::ForgetVolume(v.VolumeHandle);
        CloseHandle(v.VolumeHandle);
    }
    // The account stays: it belongs to the process, not to the volume.
    std::vector<BYTE> sid = std::move(v.UserSid);
    // 512 characters each, matching the sizes LookUpCurrentUser passes to LookupAccountSidW.
    WCHAR user[512], domain[512];
    std::memcpy(user, v.UserName, sizeof user);
    std::memcpy(domain, v.UserDomain, sizeof domain);
    v = NtfsVolumeData{};
    v.UserSid = std::move(sid);
    std::memcpy(v.UserName, user, sizeof user);
    std::memcpy(v.UserDomain, domain, sizeof domain);
}

BOOL SetupNueVolumeDataStructures(LPCWSTR volumeName, NtfsVolumeData& v, BOOL force) {
    if (volumeName == nullptr || *volumeName == 0) return FALSE;
    // A case-insensitive match with the open volume returns without reopening; `force` always
    // reopens.
    if (!force && v.VolumeHandle != INVALID_HANDLE_VALUE && lstrcmpiW(volumeName, v.VolumeName) == 0) return TRUE;
    std::u16string root = volumeName;
    // The name is non-empty here, so back() has a character. GetDriveTypeW needs the trailing
    // backslash, and network drives are refused.
    if (root.back() != u'\\') root += u'\\';
    if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) return FALSE;
    // The old volume is released before the new name is copied in, because the release clears the
    // whole record.
    ReleaseNtfsVolume(v);
    lstrcpynW(v.VolumeName, volumeName, kVolumeNameChars);
    const bool ok = VolumePaths::DevicePathFor(volumeName, v.DriveLetter, v.DevicePath) && OpenAndMeasure(v) &&
                    AllocateBuffers(v) && BuildMftRunList(v);
    if (!ok) {
        ReleaseNtfsVolume(v);
        return FALSE;
    }
    // The volume is registered with DasdRead only after every setup step succeeded.
    DasdRead::SetVolumeInUse(v.VolumeHandle, FS_NTFS, 0);
    FueComm::ReportStatus("NueRtns::SetupNueVolumeDataStructures", -1, -1, nullptr);
    return TRUE;
}

BOOL LoadMftBitmap(NtfsVolumeData& v) {
    std::vector<BYTE> record(static_cast<std::size_t>(v.BytesPerFileRecord));
    ULONGLONG number = ntfs::kMftRecord;
    if (!NtfsSubs::FetchRecordInUse(v, number, record.data()) || number != ntfs::kMftRecord) return FALSE;
    const auto decoded = NtfsSubs::DecodeRuns(v, record.data(), ntfs::kAttrBitmap, u"");
    if (!decoded) return FALSE;
    const auto view = NtfsSubs::ReadRunTable(v);
    v.MftBitmapRuns = view.runs;
    // One cluster more than the attribute's cluster count, so RefreshMftBitmapFor's bounds test
    // has room. An existing bitmap handle is resized rather than allocated again.
    const std::size_t size = static_cast<std::size_t>((decoded->clusters + 1) * v.BytesPerCluster);
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    const OrvAlloc::HeapHandle bitmap = v.MftBitmap == 0 ? heap.Allocate(OrvAlloc::GHND, size)
                                                          : heap.Reallocate(v.MftBitmap, size, OrvAlloc::GHND);
    if (bitmap == 0) return FALSE;
    v.MftBitmap = bitmap;
    v.MftBitmapSize = size;
    OrvAlloc::LockedBlock bits(v.MftBitmap);
    if (!bits) return FALSE;
    std::memset(bits.bytes(), 0xFF, size);  // whatever cannot be read stays "in use": never read
    std::size_t at = 0;
    for (const auto& [lcn, length] : view.runs) {
        // A run without an LCN (sparse) fails the whole load.
        if (lcn < 0) return FALSE;
        // Bits on sectors that cannot be read say "not in use": their records are read and
        // judged by their own headers, not passed over unseen.
        std::vector<DasdRead::Gap> gaps;
        if (!DasdRead::DasdReadSalvaging(v.VolumeHandle, static_cast<ULONGLONG>(lcn), length, bits.bytes() + at,
                                         v.BytesPerSector, v.BytesPerCluster, v.BytesPerSector, 0x00, gaps)) {
            return FALSE;
        }
        // The runs are laid end to end, each run's bytes following the previous run's.
        at += static_cast<std::size_t>(length * v.BytesPerCluster);
    }
    // The bitmap covers the records it has bits for, no more.
    v.MftRecordCount = std::min<ULONGLONG>(v.MftRecordCount, static_cast<ULONGLONG>(at) * 8);
    return TRUE;
}

BOOL RefreshMftBitmapFor(NtfsVolumeData& v, ULONGLONG number) {
    if (v.MftBitmap == 0 || v.BytesPerCluster == 0) return FALSE;
    // The cluster of the bitmap holding the record's bit: record 100000 with 4096-byte clusters is
    // byte 12500, VCN 3.
    const ULONGLONG vcn = number / 8 / v.BytesPerCluster;
    ULONGLONG start = 0;
    for (const auto& [lcn, length] : v.MftBitmapRuns) {
        // Walks the runs, adding up their lengths until the run containing the VCN is found.
        if (vcn >= start + length) {
            start += length;
            continue;
        }
        const ULONGLONG offset = vcn * v.BytesPerCluster;
        // Keeps the one-cluster write inside the allocated bitmap.
        if (lcn < 0 || offset + v.BytesPerCluster > v.MftBitmapSize) return FALSE;
        OrvAlloc::LockedBlock bits(v.MftBitmap);
        std::vector<DasdRead::Gap> gaps;
        return bits && DasdRead::DasdReadSalvaging(v.VolumeHandle, static_cast<ULONGLONG>(lcn) + (vcn - start), 1,
                                                   bits.bytes() + offset, v.BytesPerSector, v.BytesPerCluster,
                                                   v.BytesPerSector, 0x00, gaps);
    }
    // A record whose bit lies past every run has nothing to refresh and counts as success.
    return TRUE;
}

BOOL LookUpCurrentUser(NtfsVolumeData& v) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
    // A fixed buffer: if the user's token information does not fit, GetTokenInformation fails and
    // so does the lookup.
    BYTE buffer[208] = {};
    DWORD returned = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &returned);
    // The token is closed before the result is checked, so no path leaves it open.
    CloseHandle(token);
    if (!read) return FALSE;
    TOKEN_USER user{};
    // The SID pointer copied here points into `buffer`, so it is only valid in this function.
    std::memcpy(&user, buffer, sizeof user);
    DWORD nameChars = 512, domainChars = 512;
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, user.User.Sid, v.UserName, &nameChars, v.UserDomain, &domainChars, &use)) {
        return FALSE;
    }
    const DWORD length = GetLengthSid(user.User.Sid);
    v.UserSid.assign(length, 0);
    // The SID is copied into the record because `buffer` dies on return; CopySid's result is the
    // function's.
    return CopySid(length, v.UserSid.data(), user.User.Sid);
}

}  // namespace NueRtns
