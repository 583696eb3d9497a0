// One file record, as the search meets it: the update-sequence check, the attribute walk, the
// long-name look-up (through an attribute list to the fixture's records), the run decoder, the
// record check and the folder path built from the record's parent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ntfs/NtfsSubs.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/fs/ntfs_format.h"
#include "platform/sources/volumes.h"
#include "support.h"

namespace {

NtfsVolumeData& Volume() {
    static NtfsVolumeData* volume = [] {
        std::string error;
        if (!platform::AttachVolume(u'X', fuzz::FixtureFile("ntfs"), 0, &error)) std::abort();
        NtfsVolumeData& v = NueRtns::VolumeData();
        if (!NueRtns::SetupNueVolumeDataStructures(u"X:\\", v, TRUE) || !NueRtns::LoadMftBitmap(v)) std::abort();
        return &v;
    }();
    return *volume;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NtfsVolumeData& v = Volume();
    std::vector<BYTE> record(static_cast<std::size_t>(v.BytesPerFileRecord), 0);
    if (size > 0) std::memcpy(record.data(), data, std::min(size, record.size()));
    if (!NtfsSubs::CheckUpdateSequence(record.data(), record.size())) return 0;
    NtfsSubs::FindAttribute(ntfs::kAttrFileName, record.data(), record.size());
    NtfsSubs::FindAttribute(ntfs::kAttrData, record.data(), record.size());
    std::u16string name;
    ULONGLONG parent = 0;
    const bool named = NtfsSubs::GetLongName(v, record.data(), name, parent);
    NtfsSubs::DecodeRuns(v, record.data(), ntfs::kAttrData, u"");
    NueDel::CheckRecord(v, record.data());
    if (named) {
        std::u16string folder;
        NueDel::ClearParentCache(v);
        NueDel::BuildFullNameFor(v, folder, name, parent);
    }
    return 0;
}
