// The criteria a search shell keeps for the running search: copies of the request's pattern and
// path in handle-heap blocks of their own (freed when the search ends), the subfolder,
// unknown-folder and lost-folder choices, the size and time limits, and the volume name.
#pragma once

#include <string>

#include "engine/common/OrvAlloc.h"
#include "engine/common/Requests.h"
#include "platform/win/wintypes.h"

struct SearchCriteria {
    DWORD includeSubDirectories = 1;
    bool includeUnknownFolder = false;
    bool includeLostFolders = false;
    SearchLimits limits;  // by size and time
    OrvAlloc::OwnedBlock pattern;
    OrvAlloc::OwnedBlock path;
    std::u16string volume;

    // Reads the request, keeps its criteria (the volume name cut to `volumeChars`) and checks
    // that an engine serves the volume. False for a request that cannot be read and for a volume
    // no engine serves.
    bool Read(RequestBuffer* request, std::size_t volumeChars);
    std::u16string Pattern() const { return Text(pattern); }
    std::u16string Path() const { return Text(path); }
    void Free() {
        pattern.reset();
        path.reset();
    }

private:
    static std::u16string Text(const OrvAlloc::OwnedBlock& block);
};
