// The frame of a search on the FAT and exFAT engines: the engine's state word busy while it runs,
// the started and done reports, the criteria read from the request (one that cannot be read is
// refused as a volume not supported), the volume set up (one that cannot be is reported so), and
// the state idle again at the end, whatever the search did.
#pragma once

#include <functional>

#include "engine/common/Controller.h"
#include "engine/common/Requests.h"
#include "engine/common/SearchCriteria.h"

namespace SearchShell {

// `setUp` opens the volume the criteria name; `search` then walks it and reports its status and
// what it could not read. False when the request could not be read.
BOOL Serve(EngineState& state, RequestBuffer* request, const std::function<bool(const SearchCriteria&)>& setUp,
           const std::function<void(SearchCriteria&)>& search);

}  // namespace SearchShell
