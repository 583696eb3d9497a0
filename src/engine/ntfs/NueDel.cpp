#include "engine/ntfs/NueDel.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <optional>
#include <string>

#include "engine/common/Controller.h"
#include "engine/common/FsSubs.h"
#include "engine/common/FueComm.h"
#include "engine/common/Unreadable.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/NameMatch.h"
#include "engine/common/SearchCriteria.h"
#include "engine/ntfs/NtfsSubs.h"
#include "engine/ntfs/NueComm.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/fs/ntfs_format.h"
#include "platform/host/system.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace NueDel {
namespace {

constexpr ULONGLONG kRootFolderRecord = 5;
constexpr ULONGLONG kFirstUserRecord = 16;
constexpr std::size_t kPathLimit = MAX_PATH;  // 260
constexpr int kVolumeChars = 67;
constexpr char16_t kFolderBackslash = 0x29F5;

// "X:" for a drive letter, else the volume's GUID path without its backslash.
std::u16string VolumePart(const NtfsVolumeData& v) {
    if (v.DriveLetter != 0) return std::u16string{v.DriveLetter, u':'};
    return v.DevicePath;
}

// A record of a folder, wherever it is: through the driver when it is in use under this number,
// else straight from the MFT. Nothing when neither gives this number.
const BYTE* ParentRecord(NtfsVolumeData& v, ULONGLONG number, std::vector<BYTE>& holder) {
    holder.resize(static_cast<std::size_t>(v.BytesPerFileRecord));
    ULONGLONG got = number;
    if (NtfsSubs::FetchRecordInUse(v, got, holder.data()) && got == number) return holder.data();
    got = number;
    const BYTE* record = nullptr;
    if (!NtfsSubs::ReadRecordNotInUse(v, got, record) || record == nullptr || got != number) return nullptr;
    std::memcpy(holder.data(), record, holder.size());
    return holder.data();
}

int SearchLoop(NtfsVolumeData& v, const SearchCriteria& criteria, EngineState& state) {
    if (!NueRtns::LoadMftBitmap(v)) return static_cast<int>(ENG_STATUS_NO_VOLUME);
    NtfsSubs::MftReading reading(v);
    if (!reading.ok()) return static_cast<int>(ENG_STATUS_NO_BUFFER);

    const std::u16string pattern = criteria.Pattern();
    const std::u16string searchPath = criteria.Path();
    int status = 0;
    DWORD lastPercent = 0;
    std::u16string name, folderPath;
    for (ULONGLONG number = kFirstUserRecord; number < v.MftRecordCount; ++number) {
        if (state == ENGINE_STOP) {
            status = static_cast<int>(ENG_STATUS_STOPPED);
            break;
        }
        const BYTE* record = nullptr;
        if (!NtfsSubs::ReadRecordNotInUse(v, number, record) || record == nullptr) continue;
        const auto percent = static_cast<DWORD>(number * 100 / v.MftRecordCount);
        if (percent >= lastPercent + 4) {
            NueComm::SearchProgressToController(ENG_SEARCH_PROGRESS, percent);
            lastPercent = percent;
        }
        const RecordCheck check = CheckRecord(v, record);
        if (check.reason != 0 || check.file.dataSize == 0) continue;
        if (!criteria.limits.Keeps(check.file.dataSize, check.file.fileTime)) continue;
        ULONGLONG parent = 0;
        if (!NtfsSubs::GetLongName(v, record, name, parent)) continue;
        if (!pattern.empty() && !NameMatch::NameMatchesPattern(name.c_str(), pattern.c_str())) continue;
        const NameBuilt built = BuildFullNameFor(v, folderPath, name, parent);
        if (built == NameBuilt::No) continue;
        if (!NameMatch::FolderMatchesFilter(folderPath.c_str(), searchPath.c_str(),
                                            criteria.includeSubDirectories)) {
            continue;
        }
        const bool folderUnknown = built == NameBuilt::FolderUnknown;
        if (criteria.includeUnknownFolder || !folderUnknown) {
            const ULONGLONG fileTime = check.file.fileTime, size = check.file.dataSize;
            // The run table still holds this record's runs: nothing since has decoded others.
            const FoundState left = check.file.resident ? FoundState{FILE_STATE_WHOLE, 100}  // in the record
                                                        : NtfsSubs::DataStateOfRuns(v);
            NueComm::DeletedFileToController(static_cast<DWORD>(number), v.FullName, static_cast<DWORD>(fileTime),
                                             static_cast<DWORD>(fileTime >> 32), static_cast<DWORD>(size),
                                             static_cast<DWORD>(size >> 32), folderUnknown ? TRUE : FALSE, name.size(), left);
        }
        status = static_cast<int>(ENG_STATUS_COMPLETED);
    }
    return status;
}


// Learns the folders from `parent` up to the root (or to a folder already known) and records
// each with its own parent and name. A chain that breaks marks every folder on it broken.
NtfsVolumeData::FolderLink* LinkOf(NtfsVolumeData& v, ULONGLONG folder) {
    const std::uint32_t* index = v.Folders.Find(folder);
    return index != nullptr ? &v.FolderLinks[*index] : nullptr;
}

void AddLink(NtfsVolumeData& v, ULONGLONG folder, ULONGLONG parent, const std::u16string& name, bool broken) {
    NtfsVolumeData::FolderLink link;
    link.parent = parent;
    link.nameAt = static_cast<std::uint32_t>(v.FolderText.size());
    link.nameLength = static_cast<std::uint32_t>(name.size());
    link.broken = broken;
    v.FolderText += name;
    v.Folders[folder] = static_cast<std::uint32_t>(v.FolderLinks.size());
    v.FolderLinks.push_back(link);
}

void LearnFolders(NtfsVolumeData& v, ULONGLONG parent) {
    std::vector<ULONGLONG> chain;
    std::vector<BYTE> holder;
    std::u16string folderName;
    bool broken = false;
    for (ULONGLONG folder = parent; folder != kRootFolderRecord && LinkOf(v, folder) == nullptr;) {
        // Each folder adds at least a backslash and a path stops at 260 characters, so a chain
        // longer than that (a loop among them) can never give a path.
        if (chain.size() >= kPathLimit || std::find(chain.begin(), chain.end(), folder) != chain.end()) {
            broken = true;
            break;
        }
        const BYTE* record = ParentRecord(v, folder, holder);
        ULONGLONG next = 0;
        chain.push_back(folder);
        const auto header = record != nullptr ? ntfs::ReadRecordHeader({record, holder.size()}) : std::nullopt;
        if (!header || !header->Directory() || !NtfsSubs::GetLongName(v, record, folderName, next)) {
            AddLink(v, folder, 0, u"", true);
            broken = true;
            break;
        }
        // A folder's own "\" would split it in two wherever its path is read (the list's folder
        // column, the search's folder filter, the folders a recovery recreates): in a path it is
        // written as U+29F5, a reverse solidus that separates nothing.
        std::replace(folderName.begin(), folderName.end(), u'\\', kFolderBackslash);
        AddLink(v, folder, next, folderName, false);
        folder = next;
    }
    if (broken) {
        for (const ULONGLONG folder : chain) LinkOf(v, folder)->broken = true;
    }
}

// The whole path of a learned folder ("\\A\\B\\") by its links up to the root, kept in the folder
// text; false when the chain is broken or leaves no room for any name.
bool ComposeFolderPath(NtfsVolumeData& v, NtfsVolumeData::FolderLink& start) {
    thread_local std::vector<const NtfsVolumeData::FolderLink*> chain;
    chain.clear();
    std::size_t length = 0;
    for (const NtfsVolumeData::FolderLink* link = &start;;) {
        if (link->broken || chain.size() >= kPathLimit) return false;
        chain.push_back(link);
        length += link->nameLength + 1;
        if (length + 2 >= kPathLimit) return false;
        if (link->parent == kRootFolderRecord) break;
        link = LinkOf(v, link->parent);
        if (link == nullptr) return false;
    }
    std::u16string& text = v.FolderText;
    const std::size_t at = text.size();
    text.reserve(at + length + 2);  // the names are copied from this same text: it must not move meanwhile
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        text += u'\\';
        text.append(text, (*it)->nameAt, (*it)->nameLength);
    }
    text += u'\\';
    text += u'\0';
    start.pathAt = static_cast<std::uint32_t>(at);
    start.pathLength = static_cast<std::uint32_t>(text.size() - at - 1);
    start.composed = true;
    return true;
}

// The folder path of `parent` ("\\A\\B\\", or "\\" for the root); null when its chain is broken or
// the path would leave no room for a name of `nameChars`. A name fits when the folders, the name
// and two more characters stay below 260, the test the climb from the file makes at each folder
// (the path only grows on the way up).
const WCHAR* FolderPathOf(NtfsVolumeData& v, ULONGLONG parent, std::size_t nameChars, std::size_t& length) {
    if (parent == kRootFolderRecord) {
        length = 1;
        return u"\\";  // a file in the root has no folder to climb and no limit to meet
    }
    NtfsVolumeData::FolderLink* link = LinkOf(v, parent);
    if (link == nullptr) {
        LearnFolders(v, parent);
        link = LinkOf(v, parent);
        if (link == nullptr) return nullptr;
    }
    if (link->broken || (!link->composed && !ComposeFolderPath(v, *link))) return nullptr;
    length = link->pathLength;
    if ((length - 1) + nameChars + 2 >= kPathLimit) return nullptr;
    return v.FolderText.data() + link->pathAt;
}

}  // namespace

void ClearParentCache(NtfsVolumeData& v) {
    v.CachedParent = ~0ULL;
    v.CachedFullName.clear();
    v.CachedFolderEnd = 0;
    v.Folders.Clear();
    v.FolderLinks.clear();
    v.FolderText.clear();
}

NameBuilt BuildFullNameFor(NtfsVolumeData& v, std::u16string& folderPath, const std::u16string& fileName, ULONGLONG parent) {
    folderPath.clear();
    std::u16string& full = v.ScratchPath;

    // The last file's folder, when this one has the same parent: it ends where the last path's
    // folder ended, not at the last "\" of that path, which may be one of the last name's own.
    if (parent == v.CachedParent && !v.CachedFullName.empty()) {
        const std::size_t folderEnd = v.CachedFolderEnd;
        if (folderEnd + fileName.size() >= kPathLimit) return NameBuilt::No;
        full.assign(v.CachedFullName, 0, folderEnd);
        full += fileName;
        const std::size_t volumeEnd = v.DriveLetter != 0 ? full.find(u':') : full.find(u'}');
        if (volumeEnd == std::u16string::npos || volumeEnd >= folderEnd) return NameBuilt::No;
        folderPath.assign(full, volumeEnd + 1, folderEnd - 1 - volumeEnd);
        v.FullName = full;
        v.CachedFullName = full;
        return NameBuilt::InFolder;
    }
    v.CachedParent = parent;
    std::size_t folderLength = 0;
    const WCHAR* folder = FolderPathOf(v, parent, fileName.size(), folderLength);
    if (folder == nullptr) {
        v.FullName = fileName;
        v.CachedFullName.clear();  // a broken chain gives no folder to reuse
        return NameBuilt::FolderUnknown;
    }
    folderPath.assign(folder, folderLength);
    full = VolumePart(v);
    full += folderPath;
    v.CachedFolderEnd = full.size();
    full += fileName;
    v.FullName = full;
    v.CachedFullName = full;
    return NameBuilt::InFolder;
}

FileInformation GetFileInformation(NtfsVolumeData& v, const BYTE* record) {
    const std::size_t size = static_cast<std::size_t>(v.BytesPerFileRecord);
    FileInformation file;
    std::optional<ntfs::AttributeHeader> info, list, data;
    ntfs::WalkAttributes(record, size, [&](const ntfs::AttributeHeader& a) {
        if (a.type == ntfs::kAttrStandardInformation && !info) info = a;
        if (a.type == ntfs::kAttrAttributeList && !list) list = a;
        if (a.type == ntfs::kAttrData && !data && ntfs::NameIs(record, a, u"")) data = a;
        return false;
    });
    const auto standard = info ? ntfs::ReadStandardInformation(ntfs::ResidentBytes(record, size, *info)) : std::nullopt;
    if (!standard) return file;
    file.sparse = standard->Sparse();
    file.compressed = standard->Compressed();
    const FILETIME utc = FileTimeFromTicks(standard->modificationTime);
    FILETIME local{};
    file.fileTime = FileTimeToLocalFileTime(&utc, &local) ? FileTimeTicks(local) : FileTimeTicks(utc);

    if (list) {
        file.kind = list->nonResident ? KIND_NON_RESIDENT_LIST : KIND_RESIDENT_LIST;
        return file;
    }
    if (!data) {
        file.kind = KIND_NO_DATA;
        file.ok = true;
        return file;
    }
    if ((data->flags & ntfs::kAttrFlagEncrypted) != 0) {
        file.kind = KIND_ENCRYPTED;
        return file;
    }
    if (!data->nonResident) {
        const auto resident = ntfs::ResidentBytes(record, size, *data);
        if (resident.data() == nullptr) return file;
        file.dataSize = resident.size();
        file.kind = KIND_NO_DATA;
        file.resident = true;
        file.ok = true;
        return file;
    }
    const auto sizes = ntfs::ReadNonResident(record, size, *data);
    const auto runs = sizes ? NtfsSubs::DecodeRuns(v, record, ntfs::kAttrData, u"") : std::nullopt;
    if (!runs) return file;
    file.dataSize = sizes->dataSize;
    file.kind = runs->count != 0 ? KIND_NON_RESIDENT : KIND_NO_DATA;
    file.ok = true;
    return file;
}

RecordCheck CheckRecord(NtfsVolumeData& v, const BYTE* record) {
    const auto refused = [](DWORD reason) { return RecordCheck{reason, {}}; };
    const auto header = ntfs::ReadRecordHeader({record, static_cast<std::size_t>(v.BytesPerFileRecord)});
    if (!header) return refused(REASON_NO_FILE_INFORMATION);
    if (header->InUse()) return refused(REASON_IN_USE);
    // A record without links is an extension of another file's record, unless it is a base record:
    // some drivers (ntfs-3g among them) drop a file's link count to 0 when they delete it, and
    // such a file is still whole.
    if (header->linkCount == 0 && ntfs::RecordNumberOf(header->baseReference) != 0) return refused(REASON_NO_LINKS);
    if (header->Directory()) return refused(REASON_DIRECTORY);
    RecordCheck check{0, GetFileInformation(v, record)};
    if (!check.file.ok) check.reason = REASON_NO_FILE_INFORMATION;
    return check;
}

BOOL GetDeletedFileHeadersShell(RequestBuffer* request) {
    EngineState& state = Controller::StateOf(Controller::Engine::Ntfs);
    state = ENGINE_BUSY;
    NtfsVolumeData& v = NueRtns::VolumeData();
    if (!NueRtns::LookUpCurrentUser(v)) {
        state = ENGINE_IDLE;
        return FALSE;
    }
    FueComm::DataToController(ENG_SEARCH_STARTED, nullptr, 0, STATUS_MSG_SEARCH_STARTED);
    ClearParentCache(v);
    SearchCriteria criteria;
    const bool read = criteria.Read(request, kVolumeChars);
    if (!read) {
        FueComm::EngineMessageToController(MSG_VOLUME_NOT_SUPPORTED);
    } else if (!NueRtns::SetupNueVolumeDataStructures(criteria.volume.c_str(), v, TRUE)) {
        Unreadable::ReportNotSetUp(criteria.volume.c_str());
    } else {
        v.UnreadableRecords.clear();
        NtfsSubs::ForgetClusterBitmap(v);  // the bitmap as it is now, not as an earlier search read it
        const int status = SearchLoop(v, criteria, state);
        NtfsSubs::ForgetClusterBitmap(v);
        FueComm::ReportStatus("NueDel::GetDeletedFileHeadersShell", -1, status, nullptr);
        Unreadable::ReportSearch({{v.UnreadableRecords.size(), u"MFT record", u"MFT records"}}, criteria.volume.c_str());
    }
    FueComm::DataToController(ENG_SEARCH_DONE, nullptr, 0, STATUS_MSG_SEARCH_DONE);
    criteria.Free();
    state = ENGINE_IDLE;
    return read ? TRUE : FALSE;
}

}  // namespace NueDel
