#include "frontend/RecoverSelection.h"

#include "engine/common/Destination.h"
#include "engine/common/Requests.h"
#include "frontend/ResultRows.h"

namespace RecoverSelection {

std::optional<DWORD> ParseTypedId(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<DWORD>(value);
}

std::vector<BYTE> BuildPayload(const FoundFiles& files, std::span<const std::size_t> picked, std::u16string_view destination,
                               bool recreateFolders, Controller::Engine engine, bool skipExisting,
                               std::vector<ULONGLONG>* sizes) {
    if (sizes != nullptr) sizes->clear();
    // The option goes with the first entry written. (Tying it to the first selected row, as the
    // list once did, dropped the user's choice whenever that row was left out.)
    const DWORD options = (recreateFolders ? RECOVER_OPTION_RECREATE_FOLDERS : 0) | (skipExisting ? RECOVER_OPTION_SKIP_EXISTING : 0);
    if (engine == Controller::Engine::Ntfs) {
        NtfsRecoverRequest request;
        request.DestinationFolder = destination;
        for (const std::size_t index : picked) {
            const DWORD record = files.Header(index).RecordId1;
            if (static_cast<LONG>(record) <= 0) continue;
            request.Entries.push_back(NtfsRecoverEntry{record, 0});
            if (sizes != nullptr) sizes->push_back(files.Header(index).DataSize);
        }
        if (request.Entries.empty()) return {};
        request.RecoverOptions = options;
        return BuildRecoverPayload(request);
    }
    FatRecoverRequest request;
    request.DestinationFolder = destination;
    for (const std::size_t index : picked) {
        const FendrelUiRecordHeader header = files.Header(index);
        const ResultRows::NameParts parts = ResultRows::SplitFullName(files.FullName(index), header);
        // A file without a second value (none posted) asks for 0, and a file without a folder has
        // the unknown-folder text before its name, as the list shows it.
        const DWORD second = header.RecordId2 == RECORD_ID_NONE ? 0 : header.RecordId2;
        std::u16string path(ResultRows::FolderText(parts));
        path += parts.name;
        request.Entries.push_back(FatRecoverEntry{header.RecordId1, second, std::move(path)});
        if (sizes != nullptr) sizes->push_back(header.DataSize);
    }
    if (request.Entries.empty()) return {};
    request.RecoverOptions = options;
    return BuildRecoverPayload(request);
}

bool AbsoluteDestination(std::u16string_view typed) { return !typed.empty() && typed.front() == u'/'; }

std::optional<DestinationRefusal> CheckDestination(std::u16string_view typed) {
    if (!AbsoluteDestination(typed)) return DestinationRefusal{DestinationRefusal::Kind::NotAbsolute, {}};
    std::u16string folder, why;
    if (Destination::PrepareDestination(std::u16string(typed), folder, &why)) return std::nullopt;
    return DestinationRefusal{DestinationRefusal::Kind::Unusable, std::move(why)};
}

}  // namespace RecoverSelection
