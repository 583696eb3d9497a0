#include "engine/common/Destination.h"

#include "engine/common/NameChars.h"

#include "platform/sources/fileio.h"
#include "platform/host/hostfiles.h"
#include "platform/win/lasterror.h"
#include "platform/win/sync.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace Destination {
namespace {

const std::u16string kVolumeFolder = u"\\RecoveryBin\\Volume-";
const std::u16string kInProgress = u"\\RecoveryBin\\InProgress";
const std::u16string kInProgress2 = u"\\RecoveryBin\\InProgres2";

bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string WithoutTrailingSeparator(std::u16string path) {
    while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    return path;
}

// "<before>\\Unknown\\<rest>" for the bin's in-progress folders.
std::u16string MapInProgress(const std::u16string& folder, std::size_t at, std::size_t nameLength) {
    std::u16string out = folder.substr(0, at + 1) + u"Unknown\\";
    const std::size_t rest = at + nameLength;
    if (rest < folder.size()) out += folder.substr(rest + 1);
    return out;
}

}  // namespace

std::u16string MapRecoveryBinFolder(const std::u16string& folder) {
    if (const auto at = folder.find(kVolumeFolder); at != std::u16string::npos) {
        std::u16string out = folder.substr(0, at + 1);
        const auto slash = folder.find(u'\\', at + kVolumeFolder.size());
        if (slash != std::u16string::npos) out += folder.substr(slash + 1);
        return out;
    }
    if (const auto at = folder.find(kInProgress); at != std::u16string::npos) return MapInProgress(folder, at, kInProgress.size());
    if (const auto at = folder.find(kInProgress2); at != std::u16string::npos) return MapInProgress(folder, at, kInProgress2.size());
    if (folder == u"\\RecoveryBin\\") return u"";
    return folder;
}

std::u16string SafeComponent(std::u16string name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t& c = name[i];
        // A backslash too: the name would read as a Windows path once copied anywhere else.
        if (c == u'/' || c == u'\\' || NameChars::ControlOrDirection(c)) c = u'_';
        // A surrogate without its partner names no character: it is written as U+FFFD.
        const bool high = NameChars::HighSurrogate(c), low = NameChars::LowSurrogate(c);
        if (high && i + 1 < name.size() && NameChars::LowSurrogate(name[i + 1])) {
            ++i;
        } else if (high || low) {
            c = 0xFFFD;
        }
    }
    if (name.empty() || name == u"." || name == u"..") name = u"_" + name;
    return name;
}

namespace {
std::size_t Utf8Bytes(std::u16string_view text) { return Utf16ToUtf8(text).size(); }

// The rules of the file system holding `folder`. A recovery writes thousands of files into the
// same destination: its answer is kept rather than asked again for every file.
platform::NameRules RulesOf(const std::u16string& folder) {
    thread_local std::u16string lastFolder;
    thread_local platform::NameRules lastRules;
    if (folder != lastFolder || folder.empty()) {
        lastRules = platform::NameRulesOf(folder);
        lastFolder = folder;
    }
    return lastRules;
}

// The longest start of `text` of whole characters that takes at most `room` bytes of UTF-8.
std::u16string_view FittingStart(std::u16string_view text, std::size_t room) {
    std::size_t at = 0, used = 0;
    while (at < text.size()) {
        const bool pair = text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size();
        const std::size_t width = pair ? 2 : 1;
        const std::size_t bytes = Utf8Bytes(text.substr(at, width));
        if (used + bytes > room) break;
        used += bytes;
        at += width;
    }
    return text.substr(0, at);
}
}  // namespace

std::u16string FitComponent(std::u16string name, const platform::NameRules& rules, std::size_t reserve) {
    if (rules.dosCharacters) {
        for (char16_t& c : name) {
            if (c < 0x20 || std::u16string_view(u"\"*:<>?\\|").find(c) != std::u16string_view::npos) c = u'_';
        }
        // Such a file system drops dots and blanks at the end of a name, and names would meet.
        while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.back() = u'_';
    }
    const std::size_t limit = rules.maxBytes > reserve ? rules.maxBytes - reserve : 1;
    if (Utf8Bytes(name) <= limit) return name;
    // Too long: the start of the name, a "~" to show it was cut, and the extension when it is
    // short enough to keep.
    const std::size_t dot = name.rfind(u'.');
    std::u16string extension = dot != std::u16string::npos && dot > 0 ? name.substr(dot) : std::u16string();
    if (Utf8Bytes(extension) > 32 || Utf8Bytes(extension) + 2 > limit) extension.clear();
    const std::u16string_view stem = std::u16string_view(name).substr(0, extension.empty() ? name.size() : dot);
    return std::u16string(FittingStart(stem, limit - Utf8Bytes(extension) - 1)) + u"~" + extension;
}

bool CreateFolderPath(const std::u16string& path) {
    if (path.empty()) return false;
    for (std::size_t at = path.find(u'/', 1);; at = path.find(u'/', at + 1)) {
        const std::u16string prefix = at == std::u16string::npos ? path : path.substr(0, at);
        if (!prefix.empty() && !IsFolder(prefix) && !CreateDirectoryW(prefix.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (at == std::u16string::npos) return IsFolder(path);
    }
}

bool PrepareDestination(const std::u16string& given, std::u16string& folder, std::u16string* why) {
    if (why != nullptr) why->clear();
    folder = WithoutTrailingSeparator(given);
    // Never onto the disk being recovered from: the new files could take the very clusters.
    if (folder.empty() || platform::OnAttachedSourceDisk(folder)) return false;
    if (!IsFolder(folder) && !CreateFolderPath(folder)) return false;
    // A folder no file can be made in is refused now, with the reason, rather than failing
    // every file of the run.
    std::u16string problem = platform::WhyNotWritable(folder);
    if (problem.empty()) return true;
    if (why != nullptr) *why = std::move(problem);
    return false;
}

namespace {
// The components of a file's volume folder below the destination ("Docs/Old"), each safe and
// fitted to the destination's file system.
std::u16string RelativeFolder(const std::u16string& destination, const std::u16string& volumeFolder) {
    const std::u16string mapped = MapRecoveryBinFolder(volumeFolder);
    const platform::NameRules rules = RulesOf(destination);
    std::u16string relative;
    std::size_t start = 0;
    while (start <= mapped.size()) {
        const std::size_t end = std::min(mapped.find(u'\\', start), mapped.size());
        if (end > start) {
            if (!relative.empty()) relative += u'/';
            relative += FitComponent(SafeComponent(mapped.substr(start, end - start)), rules, 0);
        }
        start = end + 1;
    }
    return relative;
}

// The folder to create a file in: the destination, or the file's recreated folder below it,
// reached from the destination's own descriptor so that no link below it is ever followed.
HANDLE OpenTargetFolder(const std::u16string& destination, const std::u16string& relative, bool create) {
    if (relative.empty()) return platform::OpenFolder(destination);
    const platform::HandleCloser root(platform::OpenFolder(destination));
    if (root.handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    return platform::OpenFolderBeneath(root.handle, relative, create);
}
}  // namespace

bool BuildDestinationFolder(const std::u16string& destination, const std::u16string& volumeFolder, std::u16string& out) {
    const std::u16string base = WithoutTrailingSeparator(destination);
    const std::u16string relative = RelativeFolder(base, volumeFolder);
    out = relative.empty() ? base : base + u"/" + relative;
    const platform::HandleCloser folder(OpenTargetFolder(base, relative, true));
    return folder.handle != INVALID_HANDLE_VALUE;
}

namespace {
thread_local HeldFolder* t_heldFolder = nullptr;
}  // namespace

HeldFolder::HeldFolder(const std::u16string& destination)
    : base_(WithoutTrailingSeparator(destination)), handle_(platform::OpenFolder(base_)), outer_(t_heldFolder) {
    t_heldFolder = this;
}

HeldFolder::~HeldFolder() {
    t_heldFolder = outer_;
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

namespace {
// The output file's folder path below the destination, one component shorter ("a/b" from
// "a/b/c"; empty from "a").
std::u16string FolderAbove(const std::u16string& relative) {
    const std::size_t slash = relative.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash);
}

// A name from a volume that looks like one of the temporary names keeps a "_" in front, so that
// whatever starts with the temporary prefix in a destination is a temporary file.
std::u16string FinalName(const std::u16string& name) {
    const std::u16string safe = SafeComponent(name);
    return safe.rfind(platform::kTemporaryPrefix, 0) == 0 ? u"_" + safe : safe;
}

}  // namespace

HANDLE StagedFile::RootFolder(const std::u16string& base, platform::HandleCloser& opened) {
    const HeldFolder* held = t_heldFolder;
    if (held != nullptr && held->handle_ != INVALID_HANDLE_VALUE && held->base_ == base) return held->handle_;
    opened.handle = platform::OpenFolder(base);
    return opened.handle;
}

DWORD StagedFile::Create(HANDLE& file, const std::u16string& destination, const std::u16string& name, bool recreateFolders,
                         const std::u16string& volumeFolder) {
    Discard();
    file = INVALID_HANDLE_VALUE;
    const std::u16string base = WithoutTrailingSeparator(destination);
    base_ = base;
    name_ = FinalName(name);
    platform::HandleCloser rootOpened;
    const HANDLE root = RootFolder(base, rootOpened);
    if (root == INVALID_HANDLE_VALUE) return ENG_STATUS_DEST_NOT_CREATED;
    // The file's own folder below the destination; when it cannot be made or written in, the
    // nearest one above it that can, up to the destination itself.
    std::u16string relative = recreateFolders ? RelativeFolder(base, volumeFolder) : std::u16string();
    for (;;) {
        platform::HandleCloser below;
        if (!relative.empty()) {
            below.handle = platform::OpenFolderBeneath(root, relative, true);
            if (below.handle == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_DISK_FULL) return ENG_STATUS_DEST_NOT_CREATED;
                relative = FolderAbove(relative);
                continue;
            }
        }
        const HANDLE in = below.handle != INVALID_HANDLE_VALUE ? below.handle : root;
        // Without a name where the file system can (nothing is left by a run that is killed),
        // under a temporary name where it cannot. Made durable by DurableBatch.
        file_.handle = platform::CreateUnnamedFileIn(in);
        unnamed_ = file_.handle != INVALID_HANDLE_VALUE;
        if (!unnamed_ && GetLastError() == ERROR_NOT_SUPPORTED) file_.handle = platform::CreateTemporaryFileIn(in, temporary_);
        if (file_.handle != INVALID_HANDLE_VALUE) {
            file = file_.handle;
            in_ = in;
            // The folder stays open until the file has its final name (the destination's own
            // descriptor when that is where the file is).
            if (in == below.handle) {
                folder_.handle = below.handle;
                below.handle = INVALID_HANDLE_VALUE;
            } else if (in == rootOpened.handle) {
                folder_.handle = rootOpened.handle;
                rootOpened.handle = INVALID_HANDLE_VALUE;
            }
            folderPath_ = relative.empty() ? base : base + u"/" + relative;
            return ENG_STATUS_COMPLETED;
        }
        temporary_.clear();
        if (GetLastError() != ERROR_ACCESS_DENIED || relative.empty()) return ENG_STATUS_DEST_NOT_CREATED;
        relative = FolderAbove(relative);
    }
}

bool StagedFile::Commit(std::u16string& path) {
    path.clear();
    if (!Made()) return false;
    // The name as the destination's file system takes it, the suffix of a further attempt
    // included: a name cut to fit still gets ";0", ";1", ... when it is taken. The recreated
    // folders lie on the destination's file system and follow its rules.
    const platform::NameRules rules = RulesOf(base_);
    std::u16string suffix;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::u16string component = FitComponent(name_, rules, Utf8Bytes(suffix)) + suffix;
        if (unnamed_ ? platform::NameFileIn(in_, file_.handle, component) : platform::RenameInFolder(in_, temporary_, component)) {
            path = folderPath_ + u"/" + component;
            temporary_.clear();
            unnamed_ = false;
            Discard();  // only closes: the file has its name
            return true;
        }
        // Only a name that is taken (by anything, a link included) is worth another try.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
        suffix.assign(1, u';');
        suffix += Utf8ToUtf16(std::to_string(attempt));
    }
    const DWORD error = GetLastError();
    Discard();
    SetLastError(error);
    return false;
}

void StagedFile::Discard() {
    const DWORD error = GetLastError();
    // An unnamed file goes with its handle; a temporary name is removed.
    if (file_.handle != INVALID_HANDLE_VALUE) CloseHandle(file_.handle);
    file_.handle = INVALID_HANDLE_VALUE;
    if (!temporary_.empty()) platform::RemoveFileIn(in_, temporary_);
    temporary_.clear();
    unnamed_ = false;
    in_ = INVALID_HANDLE_VALUE;
    if (folder_.handle != INVALID_HANDLE_VALUE) CloseHandle(folder_.handle);
    folder_.handle = INVALID_HANDLE_VALUE;
    SetLastError(error);
}

bool StagedFile::AlreadyThere(const std::u16string& destination, const std::u16string& name, bool recreateFolders,
                              const std::u16string& volumeFolder, ULONGLONG size, const FILETIME& modified) {
    const std::u16string base = WithoutTrailingSeparator(destination);
    platform::HandleCloser rootOpened;
    const HANDLE root = RootFolder(base, rootOpened);
    if (root == INVALID_HANDLE_VALUE) return false;
    const std::u16string relative = recreateFolders ? RelativeFolder(base, volumeFolder) : std::u16string();
    const platform::HandleCloser below(relative.empty() ? INVALID_HANDLE_VALUE : platform::OpenFolderBeneath(root, relative, false));
    if (!relative.empty() && below.handle == INVALID_HANDLE_VALUE) return false;
    ULONGLONG haveSize = 0;
    FILETIME haveTime{};
    return platform::RegularFileIn(relative.empty() ? root : below.handle, FitComponent(FinalName(name), RulesOf(base), 0),
                                   haveSize, haveTime) &&
           haveSize == size && FileTimeTicks(haveTime) == FileTimeTicks(modified);
}

DurableBatch::DurableBatch(DWORD intervalMilliseconds) : interval_(intervalMilliseconds), lastFlush_(GetTickCount64()) {}

DurableBatch::~DurableBatch() { FinishBackground(); }

DWORD DurableBatch::FlushInBackground(LPVOID self) {
    auto* batch = static_cast<DurableBatch*>(self);
    batch->backgroundOk_ = platform::FlushFileSystemsOf(batch->flushing_);
    return 0;
}

bool DurableBatch::FinishBackground() {
    if (thread_ != nullptr) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    flushing_.clear();
    const bool ok = backgroundOk_;
    backgroundOk_ = true;
    return ok;
}

bool DurableBatch::Written(const std::u16string& path) {
    pending_.push_back(path);
    if (GetTickCount64() - lastFlush_ < interval_) return true;
    bool ok = FinishBackground();
    lastFlush_ = GetTickCount64();
    flushing_.swap(pending_);
    thread_ = CreateThread(nullptr, 0, FlushInBackground, this, 0, nullptr);
    if (thread_ == nullptr) {  // no thread to be had: flushed here and now
        ok = platform::FlushFileSystemsOf(flushing_) && ok;
        flushing_.clear();
    }
    return ok;
}

bool DurableBatch::Flush() {
    bool ok = FinishBackground();
    lastFlush_ = GetTickCount64();
    if (!pending_.empty()) ok = platform::FlushFileSystemsOf(pending_) && ok;
    pending_.clear();
    return ok;
}

SpaceCheck::SpaceCheck(const std::u16string& destination)
    : path_(destination.rfind(u"\\\\?\\", 0) == 0 ? destination.substr(4) : destination) {}

bool SpaceCheck::HasRoomFor(ULONGLONG bytes) {
    constexpr ULONGLONG kMeasureEvery = 1000;  // milliseconds
    const ULONGLONG now = GetTickCount64();
    if (!known_ || bytes > left_ / 2 || now - measuredAt_ >= kMeasureEvery) {
        ULARGE_INTEGER free{};
        known_ = GetDiskFreeSpaceExW(path_.c_str(), nullptr, nullptr, &free) != FALSE;
        if (!known_) return true;  // not known: not refused
        left_ = free.QuadPart;
        measuredAt_ = now;
    }
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
}

}  // namespace Destination
