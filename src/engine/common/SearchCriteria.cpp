/*
 * Turns one packed search request into the criteria a search shell keeps. The header is checked,
 * the payload parsed, the flags and limits copied, and the pattern and path copied into
 * handle-heap blocks that Free releases.
 */
#include "engine/common/SearchCriteria.h"

#include <cstring>

#include "engine/common/FsSubs.h"

namespace {

// Each copy has room for 260 characters beyond the text, as the shells have always sized them.
constexpr std::size_t kSlackChars = 261;

// Allocates two bytes for each character of the text plus kSlackChars, then copies the text with
// its terminating zero: a 10-character pattern gets 542 bytes, of which 22 are written.
bool Copy(OrvAlloc::OwnedBlock& block, const std::u16string& text) {
    void* address = nullptr;
    // The block is unlocked before returning, so readers lock it again through Text.
    if (!OrvAlloc::AllocAndLock(2 * (text.size() + kSlackChars), block.out(), &address)) return false;
    std::memcpy(address, text.c_str(), 2 * (text.size() + 1));
    OrvAlloc::Heap().Unlock(block.get());
    return true;
}

}  // namespace

std::u16string SearchCriteria::Text(const OrvAlloc::OwnedBlock& block) {
    OrvAlloc::LockedBlock locked(block.get());
    return locked ? std::u16string(static_cast<const WCHAR*>(locked.get())) : std::u16string();
}

bool SearchCriteria::Read(RequestBuffer* request, std::size_t volumeChars) {
    if (request == nullptr) return false;
    const BYTE* payload = nullptr;
    std::size_t length = 0;
    if (!ReadRequestPayload(*request, &payload, &length)) return false;
    const auto search = ParseSearchPayload(payload, length);
    if (!search) return false;
    includeSubDirectories = search->bIncludeSubDirectories;
    includeUnknownFolder = (search->SearchOptions & SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER) != 0;
    includeLostFolders = (search->SearchOptions & SEARCH_OPTION_LOST_FOLDERS) != 0;
    limits = search->Limits;
    // When the path copy fails, the pattern copy stays allocated until Free.
    if (!Copy(pattern, search->FilePattern) || !Copy(path, search->SearchPath)) return false;
    volume = search->VolumeRoot.substr(0, volumeChars);
    // Support is checked on the full root, not the cut name, and the criteria stay filled even
    // when the check fails.
    return FsSubs::IsSupportedFileSystem(search->VolumeRoot.c_str());
}
