#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "collect.h"
#include "engine/common/Controller.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/common/Requests.h"
#include "engine/exfat/ExfDel.h"
#include "engine/exfat/ExfKestrun.h"
#include "engine/exfat/ExfRtns.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueKestrun.h"
#include "engine/fat/FueRtns.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueKestrun.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/win/messages.h"
#include "platform/sources/volume_source.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"
#include "unzstd.h"

namespace fuzz {
namespace fs = std::filesystem;

const std::string& ScratchDir() {
    static const std::string dir = [] {
        const std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string pattern = base + "/kestrex-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        static std::string toRemove;
        toRemove = pattern;
        std::atexit([] { std::error_code ec; fs::remove_all(toRemove, ec); });
        // The engines' message boxes are expected on damaged volumes: keep them quiet.
        platform::SetMessageBoxPresenter([](HWND, LPCWSTR, LPCWSTR, UINT) { return IDOK; });
        return pattern;
    }();
    return dir;
}

const std::string& FixtureFile(const std::string& name) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string image = ScratchDir() + "/" + name + ".img";
    if (!testsupport::Decompress(std::string(KESTREX_FIXTURES_DIR) + "/" + name + ".img.zst", image)) std::abort();
    return made.emplace(name, image).first->second;
}

namespace {

// The destination lies three folders down from the scratch folder, each made once and holding
// nothing but the next: a name that climbs out of the destination lands in one of them.
const std::string& Destination() {
    static const std::string destination = [] {
        const std::string guards = ScratchDir() + "/out/of/reach";
        std::error_code ec;
        fs::create_directories(guards, ec);
        if (ec) std::abort();
        return guards + "/recovered";
    }();
    return destination;
}

// True when `folder` holds nothing but (perhaps) `only`.
bool HoldsAtMost(const fs::path& folder, const fs::path& only) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() != only) return false;
    }
    return !ec;
}

// Runs an engine shell with a window that takes (and so frees) every report it posts and decodes
// it as the front ends do, keeping only the ENG_FILE_FOUND blocks, as posted.
std::vector<std::vector<BYTE>> RunShell(testsupport::Shell shell, const std::vector<BYTE>& payload) {
    std::vector<std::vector<BYTE>> found;
    HWND window = platform::CreateMessageWindow([&](const MSG& m) {
        auto block = OrvAlloc::TakeBlock(static_cast<OrvAlloc::HeapHandle>(m.lParam));
        switch (static_cast<UINT>(m.wParam)) {
            case ENG_FILE_FOUND:
                if (DecodeFileFound(block.data(), block.size())) found.push_back(std::move(block));
                break;
            case ENG_SEARCH_PROGRESS: DecodeProgress(block.data(), block.size()); break;
            case ENG_FILE_RESULT: DecodeFileResult(block.data(), block.size()); break;
            case ENG_RECOVER_PROGRESS: DecodeRecoverProgress(block.data(), block.size()); break;
            case ENG_MESSAGE_BOX: DecodeMessageBox(block.data(), block.size()); break;
            default: break;
        }
    });
    Controller::SetMainWindow(window);
    OwnedRequest packed = PackRequest(payload);
    RequestBuffer buffer = packed.Buffer();
    shell(&buffer);
    Controller::SetMainWindow(nullptr);
    platform::DestroyMessageWindow(window);
    return found;
}

std::vector<std::vector<BYTE>> Search(Controller::Engine engine) {
    static const std::vector<BYTE> payload = BuildSearchPayload(testsupport::Search());
    switch (engine) {
        case Controller::Engine::Ntfs: return RunShell(NueDel::GetDeletedFileHeadersShell, payload);
        case Controller::Engine::Fat: return RunShell(FueDel::GetDeletedFileHeadersShell, payload);
        case Controller::Engine::ExFat: return RunShell(ExfDel::GetDeletedFileHeadersShell, payload);
    }
    return {};
}

// A listed file larger than this is not recovered: the fuzz volumes hold at most 33 MiB, so only
// a sparse or compressed file's declared size can be larger, and writing its gigabytes of zeros
// (as a recovery rightly does) would take an input past its time limit and tell nothing new.
constexpr ULONGLONG kMaxRecoveredBytes = 64ULL << 20;

// Recovers the listed files (ENG_FILE_FOUND blocks) into the destination with their folders
// recreated, aborts when anything landed outside it, and removes it.
void Recover(Controller::Engine engine, const std::vector<const std::vector<BYTE>*>& files) {
    const std::string& destination = Destination();
    std::vector<BYTE> payload;
    if (engine == Controller::Engine::Ntfs) {
        NtfsRecoverRequest request{Utf8ToUtf16(destination), RECOVER_OPTION_RECREATE_FOLDERS, {}};
        for (const auto* block : files) {
            const auto f = DecodeFileFound(block->data(), block->size());
            if (f && f->header.DataSize <= kMaxRecoveredBytes) request.Entries.push_back({f->header.RecordId1, 0});
        }
        payload = BuildRecoverPayload(request);
    } else {
        FatRecoverRequest request{Utf8ToUtf16(destination), RECOVER_OPTION_RECREATE_FOLDERS, {}};
        for (const auto* block : files) {
            const auto f = DecodeFileFound(block->data(), block->size());
            if (f && f->header.DataSize <= kMaxRecoveredBytes) {
                request.Entries.push_back({f->header.RecordId1, f->header.RecordId2, f->fullName});
            }
        }
        payload = BuildRecoverPayload(request);
    }
    RunShell(engine == Controller::Engine::Ntfs  ? NueKestrun::KestrunFileShell
             : engine == Controller::Engine::Fat ? FueKestrun::KestrunFileShell
                                                 : ExfKestrun::KestrunFileShell,
             payload);
    // Whatever the names on the volume, nothing may land outside the destination: not beside it
    // (in the folders above it, which hold nothing else), nor through a link made inside it.
    const fs::path recovered(destination);
    for (fs::path folder = recovered; folder.parent_path() != fs::path(ScratchDir()); folder = folder.parent_path()) {
        if (!HoldsAtMost(folder.parent_path(), folder)) std::abort();
    }
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(destination, ec)) {
        if (entry.is_symlink(ec)) std::abort();
    }
    fs::remove_all(destination, ec);
}

// Nothing of a volume may stay in the engines for the next input.
void ReleaseEngines() {
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
}

}  // namespace

PatchedVolume::PatchedVolume(const std::string& fixture, Controller::Engine engine) : engine_(engine) {
    // Only a name: the volume table serves it from `copy_`, no file of that name is ever made.
    name_ = ScratchDir() + "/" + fixture + "-patched.img";
    const std::string unpacked = ScratchDir() + "/" + fixture + "-unpacked.img";
    if (!testsupport::Decompress(std::string(KESTREX_FUZZ_FIXTURES_DIR) + "/" + fixture + ".img.zst", unpacked)) std::abort();
    std::error_code ec;
    image_.resize(static_cast<std::size_t>(fs::file_size(unpacked, ec)));
    std::ifstream in(unpacked, std::ios::binary);
    if (ec || image_.empty() || !in.read(reinterpret_cast<char*>(image_.data()), static_cast<std::streamsize>(image_.size()))) {
        std::abort();
    }
    fs::remove(unpacked, ec);
    copy_ = image_;
    cut_ = image_.size();
    Learn();
}

PatchedVolume::~PatchedVolume() { platform::volume_source_testing::ServeFromMemory(name_, nullptr, 0); }

void PatchedVolume::Serve(std::uint64_t size) {
    platform::volume_source_testing::ServeFromMemory(name_, copy_.data(), size);
}

void PatchedVolume::Learn() {
    std::string error;
    Serve(cut_);
    if (!platform::AttachVolume(u'X', name_, 0, &error)) std::abort();
    auto found = Search(engine_);
    ReleaseEngines();
    platform::DetachVolume(u'X');
    // What the recovery of each file alone reads, after the search it follows (the search leaves
    // the engine the volume's layout; a patch that changes that changes the listing too).
    struct Log {
        std::vector<Range> reads;
        bool recording = false;
    };
    const auto log = std::make_shared<Log>();  // shared with the watcher, which may outlive this call
    platform::volume_source_testing::ServeFromMemory(name_, copy_.data(), cut_, [log](std::uint64_t offset, std::size_t size) {
        if (log->recording) log->reads.push_back({offset, offset + size});
    });
    for (auto& report : found) {
        Listed file{std::move(report), {}};
        if (!platform::AttachVolume(u'X', name_, 0, &error)) std::abort();
        Search(engine_);
        log->reads.clear();
        log->recording = true;
        Recover(engine_, {&file.report});
        log->recording = false;
        ReleaseEngines();
        platform::DetachVolume(u'X');
        auto& reads = log->reads;
        std::sort(reads.begin(), reads.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
        for (const Range& r : reads) {
            if (!file.reads.empty() && r.offset <= file.reads.back().end) {
                file.reads.back().end = std::max(file.reads.back().end, r.end);
            } else {
                file.reads.push_back(r);
            }
        }
        listed_.push_back(std::move(file));
    }
    Serve(cut_);
}

bool PatchedVolume::Touched(const std::vector<Range>& reads) const {
    if (reads.empty()) return true;
    if (cut_ < reads.back().end) return true;
    for (const Range& c : changed_) {
        // The first read that ends after the patch starts: touched when it starts before the patch ends.
        const auto it = std::upper_bound(reads.begin(), reads.end(), c.offset,
                                         [](std::uint64_t at, const Range& r) { return at < r.end; });
        if (it != reads.end() && it->offset < c.end) return true;
    }
    return false;
}

void PatchedVolume::SearchAndRecover(const std::uint8_t* data, std::size_t size) {
    if (Apply(data, size)) {
        const auto found = Search(engine_);
        // The fixture as it is (a seed that patches in the fixture's own bytes): every file.
        const bool unchanged = changed_.empty() && cut_ == image_.size();
        std::vector<const std::vector<BYTE>*> recover;
        for (const auto& report : found) {
            const auto same = std::find_if(listed_.begin(), listed_.end(), [&](const Listed& l) { return l.report == report; });
            if (same == listed_.end() || unchanged || Touched(same->reads)) recover.push_back(&report);
        }
        if (!recover.empty()) Recover(engine_, recover);
    }
    ReleaseEngines();
    Undo();
}

bool PatchedVolume::Apply(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    int patches = 0;
    while (at + 6 <= size && patches < 64) {
        std::uint32_t offset = 0;
        std::uint16_t length = 0;
        std::memcpy(&offset, data + at, 4);
        std::memcpy(&length, data + at + 4, 2);
        at += 6;
        if (offset == 0xFFFFFFFFu) {  // a cut, not a patch
            cut_ = std::min<std::uint64_t>(cut_, (std::uint64_t{length} * 512) % image_.size());
            continue;
        }
        ++patches;
        const std::uint64_t start = offset % image_.size();
        const std::size_t n = std::min<std::size_t>({length, size - at, static_cast<std::size_t>(image_.size() - start)});
        // Only the bytes that differ from the fixture count as changed (the seeds patch in the
        // fixture's own bytes, the fuzzer then changes a few of them).
        const std::uint8_t* fixture = image_.data() + start;
        std::size_t first = 0, last = n;
        while (first < last && data[at + first] == fixture[first]) ++first;
        while (last > first && data[at + last - 1] == fixture[last - 1]) --last;
        if (first < last) {
            std::memcpy(copy_.data() + start + first, data + at + first, last - first);
            changed_.push_back({start + first, start + last});
        }
        at += n;
    }
    if (cut_ < image_.size()) Serve(cut_);
    std::string error;
    return platform::AttachVolume(u'X', name_, 0, &error);
}

void PatchedVolume::Undo() {
    platform::DetachVolume(u'X');
    if (cut_ < image_.size()) Serve(image_.size());
    cut_ = image_.size();
    for (const Range& c : changed_) {
        std::memcpy(copy_.data() + c.offset, image_.data() + c.offset, static_cast<std::size_t>(c.end - c.offset));
    }
    changed_.clear();
}

}  // namespace fuzz
