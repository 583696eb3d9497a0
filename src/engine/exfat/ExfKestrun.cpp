#include "engine/exfat/ExfKestrun.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/VolumePaths.h"
#include "engine/exfat/ExFatSubs.h"
#include "engine/exfat/ExfDel.h"
#include "engine/exfat/ExfRtns.h"
#include "platform/sources/volumes.h"

namespace ExfKestrun {
namespace {

using ExFatSubs::FolderRead;

// Writes the file's bytes: the plan's clusters in file order, a cluster in use since (or, for a
// guess, every cluster from the first in use on) as "*", and zeros past the valid data length.
DWORD CopyData(ExFatVolumeData& v, const exfat::EntrySet& set, const ExFatSubs::DataPlan& plan, const std::u16string& folder,
               RecoverShell::OutputFile& out) {
    if (out.Create(folder) != ENG_STATUS_COMPLETED) return ENG_STATUS_DEST_NOT_CREATED;
    const std::uint64_t clusterBytes = v.Layout.BytesPerCluster();
    const auto step = static_cast<std::size_t>(std::max<std::uint64_t>(kChunk / clusterBytes, 1) * clusterBytes);
    std::vector<BYTE> buffer(step + v.BytesPerSector);
    const std::uint64_t valid = std::min(set.validDataLength, set.dataLength);
    // The plan's clusters by their place in the file, walked along with the copy.
    std::size_t run = 0;
    std::uint64_t inRun = 0, placed = 0;
    bool filled = false, unreadable = false;
    const DWORD status = out.CopySteps(set.dataLength, step, false, [&](ULONGLONG offset, std::size_t length) {
        const std::uint64_t clusters = (length + clusterBytes - 1) / clusterBytes;
        std::uint64_t done = 0;
        while (done < clusters) {
            BYTE* at = buffer.data() + done * clusterBytes;
            const std::uint64_t fileCluster = offset / clusterBytes + done;
            if (fileCluster * clusterBytes >= valid) {
                std::memset(at, 0, static_cast<std::size_t>((clusters - done) * clusterBytes));
                break;
            }
            const bool have = run < plan.runs.size() && (!plan.guessed || placed < plan.usable);
            const std::uint32_t cluster = have ? static_cast<std::uint32_t>(plan.runs[run].first + inRun) : 0;
            // Consecutive free clusters of one run are read at once.
            std::uint64_t count = 0;
            if (have) {
                const std::uint64_t most = std::min(clusters - done, plan.runs[run].clusters - inRun);
                while (count < most && ExFatSubs::ClusterFree(v, cluster + count) && (!plan.guessed || placed + count < plan.usable)) ++count;
            }
            if (count > 0) {
                if (!ExFatSubs::ReadClusters(v, cluster, count, at, ExFatVolumeData::kFill, unreadable)) return false;
            } else {
                count = 1;
                std::memset(at, ExFatVolumeData::kFill, static_cast<std::size_t>(clusterBytes));
                filled = true;
            }
            done += count;
            placed += count;
            inRun += count;
            if (run < plan.runs.size() && inRun >= plan.runs[run].clusters) {
                ++run;
                inRun = 0;
            }
        }
        // Zeros from the valid data length on, inside the cluster it ends in too.
        if (valid < offset + length && valid > offset) std::memset(buffer.data() + (valid - offset), 0, static_cast<std::size_t>(offset + length - valid));
        return out.Write(buffer.data(), length);
    });
    if (status != ENG_STATUS_COMPLETED) return status;
    if (const auto modified = ExfDel::ModifiedUtc(set)) out.KeepTime(*modified);
    return filled || unreadable ? RESULT_WRITTEN_FILLED : RESULT_WRITTEN;
}

DWORD RecoverOne(ExFatVolumeData& v, const FatRecoverEntry& e, RecoverShell::Target& target) {
    // Free or in use as the volume is now, not as the search saw it.
    ExFatSubs::ForgetTablePages(v);
    if (!ExFatSubs::ReadBitmap(v)) return ENG_STATUS_FAILED;
    const auto set = ReadExFatEntry(v, e.RecordId1, e.RecordId2);
    std::u16string folder;
    if (!set || !VolumePaths::FolderOfListedPath(e.Path, set->name, folder) || !ExFatSubs::FitsVolume(v, set->dataLength)) {
        return EXFAT_STEP_NOT_FOUND;
    }
    const auto modified = ExfDel::ModifiedUtc(*set);
    if (target.skipExisting() && modified && target.AlreadyThere(folder, set->name, set->dataLength, *modified)) return RESULT_SKIPPED;
    // Refused before anything is made: a half-written file on a full disk helps no one.
    if (!target.HasRoomFor(set->dataLength)) return RESULT_DEST_FULL;
    const ExFatSubs::DataPlan plan = ExFatSubs::PlanData(v, *set);
    // An image cut short before the file's first cluster holds nothing of it to write.
    if (!plan.runs.empty() && v.Layout.ClusterOffset(plan.runs.front().first) >= platform::PresentBytes(v.DevicePath)) {
        return ENG_STATUS_FAILED;
    }
    RecoverShell::OutputFile out(target, set->name);
    return CopyData(v, *set, plan, folder, out);
}

// The listed files of one request, each found again by its keys and name.
class ExFatFiles final : public RecoverShell::FileSteps {
public:
    ExFatFiles(ExFatVolumeData& v, const std::vector<FatRecoverEntry>& entries)
        : FileSteps("ExfKestrun::KestrunFileShell"), v_(v), entries_(entries) {}
    std::size_t Count() const override { return entries_.size(); }
    // The files are found again on the volume the search set up.
    bool Ready() override { return v_.Ready; }
    DWORD Number(std::size_t) const override { return 0; }
    LPCWSTR StartedText(std::size_t index) const override { return entries_[index].Path.c_str(); }
    DWORD Recover(std::size_t index, RecoverShell::Target& target) override { return RecoverOne(v_, entries_[index], target); }
    LPCWSTR OldName(std::size_t index) const override { return entries_[index].Path.c_str(); }

private:
    ExFatVolumeData& v_;
    const std::vector<FatRecoverEntry>& entries_;
};

}  // namespace

std::optional<exfat::EntrySet> ReadExFatEntry(ExFatVolumeData& v, DWORD recordId1, DWORD recordId2) {
    const DWORD slot = recordId2 & ExFatVolumeData::kSlotMask;
    const DWORD how = recordId2 >> ExFatVolumeData::kReadShift;
    if (how > static_cast<DWORD>(FolderRead::Deleted)) return std::nullopt;
    const auto read = static_cast<FolderRead>(how);
    // A deleted (or lost) folder's first cluster taken since holds some other folder's entries
    // or a file's data now, never the set the search listed.
    if (read == FolderRead::Deleted && !ExFatSubs::ClusterFree(v, recordId1)) return std::nullopt;
    // A contiguous folder's length is not in the keys: enough of it to hold the set.
    const std::uint64_t reach = (std::uint64_t{slot} + exfat::kMaxSecondaryCount + 1) * exfat::kEntrySize;
    const auto runs = ExFatSubs::FolderClusters(v, recordId1, read, reach);
    std::vector<BYTE> bytes;
    bool gaps = false;
    if (runs.empty() || !ExFatSubs::ReadFolder(v, runs, bytes, gaps)) return std::nullopt;
    const std::uint64_t at = std::uint64_t{slot} * exfat::kEntrySize;
    if (at + exfat::kEntrySize > bytes.size()) return std::nullopt;
    auto set = exfat::ParseEntrySet(bytes.data() + at, bytes.size() - at, nullptr);
    if (!set || set->IsFolder() || (!set->deleted && read != FolderRead::Deleted)) return std::nullopt;
    return set;
}

BOOL KestrunFileShell(RequestBuffer* request) {
    ExFatVolumeData& v = ExfRtns::VolumeData();
    return RecoverShell::Serve<FatRecoverRequest>(Controller::StateOf(Controller::Engine::ExFat), request, ParseFatRecoverPayload,
                                                  [&](const FatRecoverRequest& parsed) { return ExFatFiles(v, parsed.Entries); });
}

DWORD KestrunFileToSink(RequestBuffer* request, RecoverShell::ByteSink& sink) {
    ExFatVolumeData& v = ExfRtns::VolumeData();
    return RecoverShell::ReadToSink<FatRecoverRequest>(Controller::StateOf(Controller::Engine::ExFat), request, ParseFatRecoverPayload,
                                                       [&](const FatRecoverRequest& parsed) { return ExFatFiles(v, parsed.Entries); },
                                                       sink);
}

}  // namespace ExfKestrun
