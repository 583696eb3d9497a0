// A FAT folder's bytes as the root of the walk: the entry listing (and every folder it enters,
// on the fixture's clusters), entry names and paths, and the buffer compaction.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/common/OrvAlloc.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueRtns.h"
#include "platform/sources/volumes.h"
#include "support.h"

namespace {

FatVolumeData& Volume() {
    static FatVolumeData* volume = [] {
        std::string error;
        if (!platform::AttachVolume(u'X', fuzz::FixtureFile("fat16"), 0, &error)) std::abort();
        FatVolumeData& v = FueRtns::VolumeData();
        if (!FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE)) std::abort();
        return &v;
    }();
    return *volume;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    FatVolumeData& v = Volume();
    FueDel::EndWalk(v);
    // The folder: the input after its first byte, in whole entries, with room to spare as the
    // loaded root has.
    const std::size_t bytes = (size - 1) / kEntrySize * kEntrySize;
    FatWalkState& w = v.Walk;
    w.LevelMemory[0] = OrvAlloc::Heap().Allocate(OrvAlloc::GHND, bytes + 512);
    if (w.LevelMemory[0] == 0) return 0;
    w.LevelSize[0] = bytes + 512;
    w.LevelStartLcn[0] = kNoCluster;
    {
        OrvAlloc::LockedBlock level(w.LevelMemory[0]);
        if (bytes > 0) std::memcpy(level.get(), data + 1, bytes);
    }
    if (!FueDel::BeginWalk(v)) return 0;
    if ((data[0] & 1) != 0) FueDel::CompactFolderBuffer(v, (data[0] & 2) != 0 ? FueDel::KEEP_FOLDERS : FueDel::KEEP_NOTHING);
    FueDel::FileEntry entry;
    for (int steps = 0; steps < 100000 && FueDel::NextFatFileEntry(v, entry) && !entry.path->empty(); ++steps) {
        if (entry.named) FueDel::GetFatEntryPath(v);
    }
    FueDel::EndWalk(v);
    return 0;
}
