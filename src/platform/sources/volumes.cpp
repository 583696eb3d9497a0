/*
 * Keeps a process-wide table that maps image files, partitions of them and host block devices to
 * drive letters and generated volume GUID paths, and answers Windows volume queries from it.
 * Attach calls open a source, optionally cut out a partition slice, probe its file system and
 * build an AttachedVolume, which is inserted under the table mutex only if neither its letter nor
 * its source and offset are already in use. Lookups go through FindVolume, which accepts letter
 * forms and GUID paths. The exported functions resolve a root with it, then ask the volume for its
 * NTFS, FAT or exFAT service, which is opened on first use. Drive types come from sysfs for block
 * devices, and builds with the test seam can override them per letter.
 */
#include "platform/sources/volumes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/sources/device_access.h"
#include "platform/sources/partitions.h"
#include "platform/win/wstring.h"
#include "platform/win/modules.h"

namespace platform {
namespace {

// Shared state behind one mutex: the attached volumes in attach order, and per-letter drive-type
// overrides read by GetDriveTypeW. Every reader and writer in this file takes the mutex.
// std::mutex is not recursive, so no function may call FindVolume or another locking function
// while holding it.
struct Table {
    std::mutex mutex;
    std::vector<std::shared_ptr<AttachedVolume>> volumes;
    std::map<WCHAR, UINT> driveTypeOverrides;
};

// Allocated once and never deleted, so the table stays usable from code that runs during static
// destruction. The function-local static makes its first construction thread-safe.
Table& TheTable() {
    static auto* table = new Table;
    return *table;
}

// ASCII-only uppercase: 'e' becomes 'E', and anything outside a to z is returned unchanged for
// IsLetter to reject.
WCHAR UpperLetter(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }
bool IsLetter(WCHAR c) { return c >= u'A' && c <= u'Z'; }

// Letter 0 is never asked about here, since its one caller passes only D to Z.
bool LetterTaken(const Table& t, WCHAR letter) {
    return std::any_of(t.volumes.begin(), t.volumes.end(), [&](const auto& v) { return v->Info().letter == letter; });
}

// Automatic letters start at D, leaving A to C for explicit attachments. 0 means D to Z are all in
// use; AttachImage then stops, while DiscoverBlockDevices attaches the volume with no letter.
WCHAR NextFreeLetter(const Table& t) {
    for (WCHAR c = u'D'; c <= u'Z'; ++c) {
        if (!LetterTaken(t, c)) return c;
    }
    return 0;
}

// 64-bit FNV-1a over the bytes of the text with a caller-chosen starting basis; 0x100000001B3 is
// the FNV 64-bit prime.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ULL;
    }
    return h;
}

// What kind of drive a block device is, from the kernel's description of its disk.
UINT BlockDeviceDriveType(std::uint64_t deviceNumber) {
    char link[64];
    // /sys/dev/block/MAJOR:MINOR is a symlink into the device's sysfs directory, and resolving it
    // gives a path whose last component is the kernel's device name. A link that cannot be
    // resolved makes the device count as fixed.
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(deviceNumber), minor(deviceNumber));
    char resolved[PATH_MAX];
    if (realpath(link, resolved) == nullptr) return DRIVE_FIXED;
    std::string dir = resolved;
    // A partition's directory holds a 'partition' file and sits inside its disk's directory, so
    // for sda1 the parent sda supplies the name and the removable flag.
    if (access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.rfind('/'));  // the whole disk
    const std::string name = dir.substr(dir.rfind('/') + 1);
    auto startsWith = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    // Classified by name prefix alone: nbd, rbd and drbd as remote, sr as CD-ROM, ram, zram and
    // pmem as RAM disks. The removable flag is consulted only when none of these match.
    if (startsWith("nbd") || startsWith("rbd") || startsWith("drbd")) return DRIVE_REMOTE;
    if (startsWith("sr")) return DRIVE_CDROM;
    if (startsWith("ram") || startsWith("zram") || startsWith("pmem")) return DRIVE_RAMDISK;
    if (SystemFileLine(dir + "/removable") == "1") return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// Opens the source and, for partition N, its slice. Says what went wrong.
std::shared_ptr<VolumeSource> OpenPart(const std::string& path, int partition, std::string* error) {
    auto source = VolumeSource::Open(path, error, true);
    // Partition 0 means the whole source, so no partition table is read for it.
    if (source == nullptr || partition == 0) return source;
    PartitionTable table;
    if (!ReadPartitionTable(*source, table, error)) return nullptr;
    if (table.scheme == PartitionScheme::None) {
        if (error != nullptr) *error = path + ": no partition table, so no partition " + std::to_string(partition);
        return nullptr;
    }
    for (const auto& p : table.partitions) {
        // The first table entry with a matching number is returned as a slice of the source at
        // that entry's offset and length.
        if (p.number == partition) return source->Slice(p.offset, p.length);
    }
    if (error != nullptr) *error = path + ": no partition " + std::to_string(partition);
    return nullptr;
}

// The GUID path is computed from the canonical path and the offset before the source may be
// extended, so it does not depend on whether the image is cut short. Length is read again after
// extension. present keeps how much of that length the source holds, and PartialImageNote compares
// the two.
std::shared_ptr<AttachedVolume> MakeVolume(WCHAR letter, std::shared_ptr<VolumeSource> source, int partition) {
    VolumeInfo info;
    info.letter = letter;
    info.sourcePath = source->Path();
    info.partition = partition;
    info.offset = source->Offset();
    info.length = source->Length();
    info.guidPath = VolumeGuidPath(info.sourcePath, info.offset);
    // Only block devices are classified; image files and slices of them report DRIVE_FIXED unless
    // a test override applies.
    info.driveType = source->IsBlockDevice() ? BlockDeviceDriveType(source->DeviceNumber()) : DRIVE_FIXED;
    info.fileSystem = ProbeFileSystem(*source);
    // An image cut short of the file system it holds (a copy that did not finish) is the whole
    // volume, of which only the first part is present: reads of the rest fail as unreadable.
    if (auto whole = source->Extended(DeclaredLength(*source, info.fileSystem))) source = std::move(whole);
    info.length = source->Length();
    info.present = source->Present();
    return std::make_shared<AttachedVolume>(std::move(info), std::move(source));
}

// The file systems an engine reads. An MBR type (0x07 is NTFS's and exFAT's alike) or a GPT
// basic-data type says nothing about which: the boot sector decides.
bool Searchable(FsKind kind) {
    return kind == FsKind::Ntfs || kind == FsKind::Fat || kind == FsKind::ExFat;
}

// Two attachments are the same volume when they share canonical source path and starting offset,
// whatever their letters or partition numbers.
bool SameVolume(const VolumeInfo& a, const std::string& source, std::uint64_t offset) {
    return a.sourcePath == source && a.offset == offset;
}

// Refuses a letter already in use or a volume already attached, leaving the table unchanged. A
// volume with letter 0 skips the letter check, so letterless volumes never clash with each other
// by letter. The caller must hold t.mutex.
bool Insert(Table& t, std::shared_ptr<AttachedVolume> v, std::string* error) {
    const auto& info = v->Info();
    for (const auto& other : t.volumes) {
        if (info.letter != 0 && other->Info().letter == info.letter) {
            if (error != nullptr) {
                *error = std::string("drive letter ") + static_cast<char>(info.letter) + ": is already taken by " +
                         other->Info().sourcePath;
            }
            return false;
        }
        if (SameVolume(other->Info(), info.sourcePath, info.offset)) {
            if (error != nullptr) *error = info.sourcePath + ": this volume is attached already";
            return false;
        }
    }
    t.volumes.push_back(std::move(v));
    return true;
}

// For "e=/img/disk.img@2" the outputs are letter E, path /img/disk.img and partition 2. The last
// '@' is used, so '@' may appear earlier in the path. A path whose last '@' is followed by
// anything other than a number from 1 to 1024 is refused. Without '@', partition stays 0, the
// whole source.
bool ParseVolumeArgument(const std::string& argument, WCHAR& letter, std::string& path, int& partition, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "volume \"" + argument + "\": " + why;
        return false;
    };
    if (argument.size() < 3 || argument[1] != '=') return fail("expected X=PATH or X=PATH@N");
    // Casting through unsigned char keeps bytes above 0x7F from becoming negative values when
    // widened.
    letter = UpperLetter(static_cast<WCHAR>(static_cast<unsigned char>(argument[0])));
    if (!IsLetter(letter)) return fail("the drive letter must be A to Z");
    path = argument.substr(2);
    partition = 0;
    const auto at = path.rfind('@');
    if (at != std::string::npos) {
        const std::string number = path.substr(at + 1);
        char* end = nullptr;
        const long n = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end != 0 || n < 1 || n > 1024) return fail("the partition number must be 1 or more");
        partition = static_cast<int>(n);
        path.resize(at);
    }
    if (path.empty()) return fail("no path");
    return true;
}

}  // namespace

// Opens at most one file-system service, chosen by the kind probed at attach time, and does so
// only once. loaded_ is set first, so a failed open is not retried and error_ keeps its reason for
// every later call. Callers must hold mutex_.
void AttachedVolume::Load() {
    if (loaded_) return;
    loaded_ = true;
    switch (info_.fileSystem) {
        case FsKind::Ntfs:
            ntfs_ = NtfsVolume::Open(source_, &error_);
            break;
        case FsKind::Fat:
            fat_ = FatVolume::Open(source_, &error_);
            break;
        case FsKind::ExFat:
            exfat_ = ExFatVolume::Open(source_, &error_);
            break;
        case FsKind::Unknown:
            error_ = "no file system this program knows";
            break;
    }
}

// Each accessor locks, loads on first use and returns its service. The service stays null unless
// it matches the probed kind and opened.
std::shared_ptr<NtfsVolume> AttachedVolume::Ntfs() {
    std::lock_guard lock(mutex_);
    Load();
    return ntfs_;
}

std::shared_ptr<FatVolume> AttachedVolume::Fat() {
    std::lock_guard lock(mutex_);
    Load();
    return fat_;
}

std::shared_ptr<ExFatVolume> AttachedVolume::ExFat() {
    std::lock_guard lock(mutex_);
    Load();
    return exfat_;
}

std::string AttachedVolume::Error() {
    std::lock_guard lock(mutex_);
    Load();
    return error_;
}

// Each accessor takes mutex_ in turn, so this must not be called with mutex_ held. The source's
// own sector size is the fallback when no service opened.
std::uint32_t AttachedVolume::SectorSize() {
    if (auto n = Ntfs()) return n->BytesPerSector();
    if (auto f = Fat()) return f->BytesPerSector();
    if (auto e = ExFat()) return e->BytesPerSector();
    return source_->SectorSize();
}

// For partition 3 of /img/disk.img this gives "/img/disk.img@3", the same form ParseVolumeArgument
// accepts.
std::string SourceText(const VolumeInfo& info) {
    std::string text = info.sourcePath;
    if (info.partition != 0) {
        text += '@';
        text += std::to_string(info.partition);
    }
    return text;
}

// present at or above length means the whole volume is there. For 1000 of 4096 bytes the note
// reads "partial image: 1000 of 4096 bytes present".
std::string PartialImageNote(const VolumeInfo& info) {
    if (info.present >= info.length) return {};
    return "partial image: " + std::to_string(info.present) + " of " + std::to_string(info.length) + " bytes present";
}

// Empty both for a name that is not attached and for a complete image.
std::u16string PartialImageNote(std::u16string_view name) {
    const auto volume = FindVolume(name);
    return volume == nullptr ? std::u16string() : Utf8ToUtf16(PartialImageNote(volume->Info()));
}

std::uint64_t PresentBytes(std::u16string_view name) {
    const auto volume = FindVolume(name);
    return volume == nullptr ? 0 : volume->Info().present;
}

// The key joins canonical path and offset, for example "/img/disk.img@1048576", so a source and
// offset get the same name on each call and partitions of one source differ. Two FNV-1a passes
// with different bases give 128 bits. a fills the first three groups (its high 32 bits, then 16
// and 16). b's top 16 bits fill the fourth group and its low 48 bits the last.
std::u16string VolumeGuidPath(const std::string& canonicalSource, std::uint64_t offset) {
    const std::string key = canonicalSource + "@" + std::to_string(offset);
    const std::uint64_t a = Fnv1a(key, 0xCBF29CE484222325ULL);
    const std::uint64_t b = Fnv1a(key, 0x84222325CBF29CE4ULL);
    char text[64];
    std::snprintf(text, sizeof text, "\\\\?\\Volume{%08x-%04x-%04x-%04x-%012llx}\\", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return Utf8ToUtf16(text);
}

// The source is opened and any partition table read before the table lock is taken, so those reads
// do not block lookups. The letter and duplicate checks then run in Insert under the lock, so two
// concurrent attachments cannot both claim one letter.
bool AttachVolume(WCHAR letter, const std::string& path, int partition, std::string* error) {
    letter = UpperLetter(letter);
    if (!IsLetter(letter)) {
        if (error != nullptr) *error = "the drive letter must be A to Z";
        return false;
    }
    auto source = OpenPart(path, partition, error);
    if (source == nullptr) return false;
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    return Insert(t, MakeVolume(letter, std::move(source), partition), error);
}

// Parse and attach failures both leave their reason in error; AttachVolume runs only if parsing
// succeeded.
bool AttachVolumeArgument(const std::string& argument, std::string* error) {
    WCHAR letter = 0;
    std::string path;
    int partition = 0;
    return ParseVolumeArgument(argument, letter, path, partition, error) && AttachVolume(letter, path, partition, error);
}

// A source with no partition table is tried as one volume with partition number 0. Otherwise each
// partition is sliced out, and only those probing as NTFS, FAT or exFAT get the next free letter.
// Letters are chosen and inserted while the lock is held, so no other caller can take one between
// choice and insert.
int AttachImage(const std::string& path, std::string* error) {
    auto source = VolumeSource::Open(path, error, true);
    if (source == nullptr) return 0;
    PartitionTable table;
    if (!ReadPartitionTable(*source, table, error)) return 0;
    std::vector<std::pair<int, std::shared_ptr<VolumeSource>>> parts;
    if (table.scheme == PartitionScheme::None) {
        parts.emplace_back(0, source);
    } else {
        for (const auto& p : table.partitions) parts.emplace_back(p.number, source->Slice(p.offset, p.length));
    }
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    int attached = 0, attachedBefore = 0;
    for (auto& [number, part] : parts) {
        // Unsupported partitions are skipped without using up a letter.
        if (!Searchable(ProbeFileSystem(*part))) continue;
        const WCHAR letter = NextFreeLetter(t);
        // With D to Z exhausted, the remaining partitions are left unattached and the count so far
        // is returned.
        if (letter == 0) break;
        // With a free letter, the one refusal left is a volume attached before.
        if (Insert(t, MakeVolume(letter, part, number), nullptr)) {
            ++attached;
        } else {
            ++attachedBefore;
        }
    }
    // An error is set only when nothing was attached. Its wording tells an image already attached
    // apart from one with no supported volume.
    if (attached == 0 && error != nullptr) {
        *error = path + (attachedBefore > 0 ? ": its volumes are attached already" : ": no NTFS, FAT or exFAT volume to attach");
    }
    return attached;
}

// Answers only for a whole-source volume (partition 0) whose start holds no recognised file
// system. A readable table then yields each entry's number, length and probed file system, which
// may itself be Unknown.
std::optional<std::vector<DiskPartition>> PartitionsOfDisk(std::u16string_view name) {
    const auto volume = FindVolume(name);
    if (volume == nullptr || volume->Info().partition != 0 || volume->Info().fileSystem != FsKind::Unknown) return std::nullopt;
    PartitionTable table;
    std::string error;
    if (!ReadPartitionTable(*volume->Source(), table, &error) || table.scheme == PartitionScheme::None) return std::nullopt;
    std::vector<DiskPartition> parts;
    for (const auto& p : table.partitions) {
        parts.push_back({p.number, p.length, ProbeFileSystem(*volume->Source()->Slice(p.offset, p.length))});
    }
    return parts;
}

std::string PartitionedDiskAdvice(std::u16string_view name) {
    // A table without a single partition is no advice at all: a damaged boot sector with its 55 AA
    // mark reads as one, and the search then refuses the volume as it refuses any it cannot read.
    const auto parts = PartitionsOfDisk(name);
    if (!parts || parts->empty()) return {};
    const auto volume = FindVolume(name);
    if (volume == nullptr) return {};
    const std::string path = volume->Info().sourcePath;
    std::string text = path + " is a whole disk with a partition table, not one volume. Its partitions:";
    const auto kindName = [](FsKind kind) {
        switch (kind) {
            case FsKind::Ntfs: return "NTFS";
            case FsKind::Fat: return "FAT";
            case FsKind::ExFat: return "exFAT";
            default: return "no file system Kestrex reads";
        }
    };
    int usable = 0;
    for (const DiskPartition& p : *parts) {
        text += "\n  " + std::to_string(p.number) + ": " + kindName(p.fileSystem) + ", " + std::to_string(p.length) + " bytes";
        // usable keeps the first searchable partition in table order. With partitions 1 (unknown),
        // 2 (NTFS) and 3 (FAT) it becomes 2, and with none searchable the suggestion falls back to
        // the first partition listed.
        if (Searchable(p.fileSystem)) usable = usable == 0 ? p.number : usable;
    }
    // A volume attached without a letter is shown with X as the letter in the suggested command.
    const char16_t letter = volume->Info().letter != 0 ? volume->Info().letter : u'X';
    text += "\nName one partition as a volume (--volume " + std::string(1, static_cast<char>(letter)) + "=" + path + "@" +
            std::to_string(usable != 0 ? usable : parts->front().number) + "), or attach every partition it holds with --image " +
            path + ".";
    return text;
}

// An unset or empty variable attaches nothing and succeeds. The value is split on ';' with empty
// pieces dropped, so "E=a.img;;F=b.img;" gives two arguments. The loop runs until start passes the
// end, so a last piece without a trailing ';' is kept.
bool AttachFromEnvironment(std::string* error) {
    const char* value = std::getenv("KESTREX_VOLUMES");
    if (value == nullptr || *value == 0) return true;
    std::vector<std::string> arguments;
    std::string text = value;
    for (std::size_t start = 0; start <= text.size();) {
        // find gives npos when no ';' remains, and min turns that into the end of the text.
        const std::size_t end = std::min(text.find(';', start), text.size());
        if (end > start) arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<WCHAR> done;
    for (const auto& argument : arguments) {
        if (!AttachVolumeArgument(argument, error)) {
            for (WCHAR letter : done) DetachVolume(letter);  // all or nothing
            if (error != nullptr) *error = "KESTREX_VOLUMES: " + *error;
            return false;
        }
        // Derives the letter the same way ParseVolumeArgument does, so the rollback detaches
        // exactly the volumes this call attached.
        done.push_back(UpperLetter(static_cast<WCHAR>(static_cast<unsigned char>(argument[0]))));
    }
    return true;
}

// Lists sysfs block device names, sorted so letters are handed out in name order, and opens each
// as /dev/NAME. Devices that cannot be opened, have length 0 or hold no NTFS, FAT or exFAT are
// skipped silently. Each device is inserted under its own lock. When no letter is free,
// NextFreeLetter's 0 attaches it by GUID path only. Devices already attached are refused by Insert
// and not counted.
int DiscoverBlockDevices() {
    DIR* dir = opendir("/sys/class/block");
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    int attached = 0;
    for (const auto& name : names) {
        auto source = VolumeSource::Open("/dev/" + name, nullptr);
        if (source == nullptr || source->Length() == 0) continue;
        if (!Searchable(ProbeFileSystem(*source))) continue;
        auto& t = TheTable();
        std::lock_guard lock(t.mutex);
        if (Insert(t, MakeVolume(NextFreeLetter(t), std::move(source), 0), nullptr)) ++attached;
    }
    return attached;
}

// Also drops any drive-type override for the letter. Returns false when nothing is attached under
// that letter.
bool DetachVolume(WCHAR letter) {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    letter = UpperLetter(letter);
    const auto it = std::find_if(t.volumes.begin(), t.volumes.end(), [&](const auto& v) { return v->Info().letter == letter; });
    if (it == t.volumes.end()) return false;
    t.volumes.erase(it);
    t.driveTypeOverrides.erase(letter);
    return true;
}

void DetachAllVolumes() {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    t.volumes.clear();
    t.driveTypeOverrides.clear();
}

// Copies each VolumeInfo under the lock so callers can walk the result without holding it.
std::vector<VolumeInfo> ListVolumes() {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    std::vector<VolumeInfo> out;
    for (const auto& v : t.volumes) out.push_back(v->Info());
    return out;
}

std::shared_ptr<AttachedVolume> FindVolume(std::u16string_view name) {
    if (name.substr(0, 4) == u"\\\\.\\") name.remove_prefix(4);
    const bool letterForm = (name.size() == 2 || (name.size() == 3 && name[2] == u'\\')) && name[1] == u':';
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (const auto& v : t.volumes) {
        const auto& info = v->Info();
        if (letterForm) {
            if (info.letter != 0 && UpperLetter(name[0]) == info.letter) return v;
            continue;
        }
        std::u16string_view guid = info.guidPath;
        // A stored GUID path is 49 characters including its trailing backslash. A 48-character
        // name is compared against it without that backslash.
        if (name.size() + 1 == guid.size()) guid.remove_suffix(1);  // the form without the backslash
        if (CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, name.data(), static_cast<int>(name.size()), guid.data(),
                           static_cast<int>(guid.size())) == CSTR_EQUAL) {
            return v;
        }
    }
    return nullptr;
}

#ifdef KESTREX_TEST_SEAMS
namespace volumes_testing {
// Takes effect only when GetDriveTypeW finds a volume with that letter. The entry stays until the
// letter is detached or all volumes are.
void OverrideDriveType(WCHAR letter, UINT type) {
    auto& t = TheTable();
    std::lock_guard lock(t.mutex);
    t.driveTypeOverrides[UpperLetter(letter)] = type;
}
}  // namespace volumes_testing
#endif

namespace {

// A root path is a volume name followed by a backslash.
std::shared_ptr<AttachedVolume> FindRoot(LPCWSTR root) {
    if (root == nullptr) return nullptr;
    const std::u16string_view name(root);
    // A name without the trailing backslash, such as "X:", is refused here, so functions using
    // FindRoot need "X:\".
    if (name.empty() || name.back() != u'\\') return nullptr;
    return FindVolume(name);
}

// A null buffer is success with nothing written. size counts the terminating zero, so a
// 5-character text needs size 6. A shorter buffer is left untouched and the caller-chosen error is
// set.
BOOL CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size, DWORD shortError) {
    if (buffer == nullptr) return TRUE;
    if (text.size() + 1 > size) {
        SetLastError(shortError);
        return FALSE;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return TRUE;
}

// Enumeration state behind a handle: the GUID paths captured when the search began and the index
// of the next one to hand out, so later attachments and detachments do not change the list.
class VolumeFind : public KernelObject {
public:
    std::vector<std::u16string> names;
    std::size_t next = 0;
};

// next advances only after a successful copy, so a call that fails for a short buffer can be
// repeated with a larger one and returns the same name.
BOOL NextName(VolumeFind& find, LPWSTR buffer, DWORD size) {
    if (find.next >= find.names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    if (!CopyOut(find.names[find.next], buffer, size, ERROR_FILENAME_EXCED_RANGE)) return FALSE;
    ++find.next;
    return TRUE;
}

}  // namespace

}  // namespace platform

using platform::AttachedVolume;

// Unlike the other queries, root goes straight to FindVolume, so "X:" without a backslash is
// accepted too. The table lock is taken only after FindVolume returns, because FindVolume takes
// the same non-recursive mutex. Overrides apply only to lettered volumes.
UINT GetDriveTypeW(LPCWSTR root) {
    if (root == nullptr) return DRIVE_NO_ROOT_DIR;
    const auto v = platform::FindVolume(root);
    if (v == nullptr) return DRIVE_NO_ROOT_DIR;
    auto& t = platform::TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.driveTypeOverrides.find(v->Info().letter);
    return it != t.driveTypeOverrides.end() && v->Info().letter != 0 ? it->second : v->Info().driveType;
}

// A missing volume is reported before a null output buffer, so an unknown mount point gives
// ERROR_FILE_NOT_FOUND even when volumeName is null.
BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volumeName, DWORD size) {
    const auto v = platform::FindRoot(mountPoint);
    if (v == nullptr) {
        SetLastError(mountPoint == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (volumeName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return platform::CopyOut(v->Info().guidPath, volumeName, size, ERROR_FILENAME_EXCED_RANGE);
}

// A handle is created only if the first name was copied out. With no volumes attached the call
// fails with ERROR_NO_MORE_FILES and leaves no handle to close.
HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD size) {
    auto find = std::make_shared<platform::VolumeFind>();
    for (const auto& info : platform::ListVolumes()) find->names.push_back(info.guidPath);
    if (!platform::NextName(*find, volumeName, size)) return INVALID_HANDLE_VALUE;
    return platform::InsertHandle(find);
}

BOOL FindNextVolumeW(HANDLE handle, LPWSTR volumeName, DWORD size) {
    const auto find = platform::LookupHandleAs<platform::VolumeFind>(handle);
    if (find == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return platform::NextName(*find, volumeName, size);
}

// Rejects handles of other kinds, so a thread handle cannot be closed through this call.
BOOL FindVolumeClose(HANDLE handle) {
    if (platform::LookupHandleAs<platform::VolumeFind>(handle) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

// The root's form is checked first, so a malformed name gives ERROR_INVALID_NAME rather than
// ERROR_PATH_NOT_FOUND. At most one service opens for a volume, and the first non-null one decides
// name, label and serial. A volume whose boot sector says exFAT but whose service failed to open
// still reports exFAT, with an empty label and serial 0.
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* flags, LPWSTR fsName, DWORD fsNameSize) {
    if (root == nullptr || std::u16string_view(root).empty() || std::u16string_view(root).back() != u'\\') {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    const auto v = platform::FindRoot(root);
    if (v == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::u16string name, volumeLabel;
    DWORD volumeSerial = 0;
    if (const auto n = v->Ntfs()) {
        name = u"NTFS";
        volumeLabel = n->Label();
        volumeSerial = static_cast<DWORD>(n->SerialNumber());
    } else if (const auto f = v->Fat()) {
        name = f->Kind() == fat::Kind::Fat32 ? u"FAT32" : u"FAT";
        volumeLabel = f->Label();
        volumeSerial = f->SerialNumber();
    } else if (const auto e = v->ExFat()) {
        name = u"exFAT";
        volumeLabel = e->Label();
        volumeSerial = e->SerialNumber();
    } else if (v->Info().fileSystem == platform::FsKind::ExFat) {
        name = u"exFAT";  // named by its boot sector, though its structures do not hold together
    } else {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return FALSE;
    }
    // A label or name buffer that is too short fails with ERROR_BAD_LENGTH before any scalar
    // output is written.
    if (!platform::CopyOut(volumeLabel, label, labelSize, ERROR_BAD_LENGTH) ||
        !platform::CopyOut(name, fsName, fsNameSize, ERROR_BAD_LENGTH)) {
        return FALSE;
    }
    if (serial != nullptr) *serial = volumeSerial;
    if (maxComponent != nullptr) *maxComponent = 255;
    // Every volume is reported read-only; only NTFS adds the two case flags.
    if (flags != nullptr) {
        *flags = FILE_READ_ONLY_VOLUME | FILE_UNICODE_ON_DISK |
                 (name == u"NTFS" ? FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES : 0);
    }
    return TRUE;
}

// The cluster figures come from whichever service opened. NTFS supplies TotalClusters, while FAT
// and exFAT supply ClusterCount for the same output.
BOOL GetDiskFreeSpaceW(LPCWSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters) {
    const auto v = platform::FindRoot(root);
    if (v == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::uint64_t spc = 0, bps = 0, free = 0, total = 0;
    if (const auto n = v->Ntfs()) {
        spc = n->SectorsPerCluster(), bps = n->BytesPerSector(), free = n->FreeClusters(), total = n->TotalClusters();
    } else if (const auto f = v->Fat()) {
        spc = f->SectorsPerCluster(), bps = f->BytesPerSector(), free = f->FreeClusters(), total = f->ClusterCount();
    } else if (const auto e = v->ExFat()) {
        spc = e->SectorsPerCluster(), bps = e->BytesPerSector(), free = e->FreeClusters(), total = e->ClusterCount();
    } else {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return FALSE;
    }
    // Values above 32 bits saturate: 5,000,000,000 free clusters are reported as 0xFFFFFFFF.
    auto clamp = [](std::uint64_t x) { return static_cast<DWORD>(std::min<std::uint64_t>(x, 0xFFFFFFFF)); };
    if (sectorsPerCluster != nullptr) *sectorsPerCluster = clamp(spc);
    if (bytesPerSector != nullptr) *bytesPerSector = clamp(bps);
    if (freeClusters != nullptr) *freeClusters = clamp(free);
    if (totalClusters != nullptr) *totalClusters = clamp(total);
    return TRUE;
}

namespace {
// Registered during static initialisation, which makes these four functions available under the
// kernel32 module name to lookups through the module exports.
[[maybe_unused]] const bool kExported = platform::RegisterModuleExports(
    "kernel32", {platform::Export("GetVolumeNameForVolumeMountPointW", &GetVolumeNameForVolumeMountPointW),
                 platform::Export("FindFirstVolumeW", &FindFirstVolumeW), platform::Export("FindNextVolumeW", &FindNextVolumeW),
                 platform::Export("FindVolumeClose", &FindVolumeClose)});
}  // namespace
