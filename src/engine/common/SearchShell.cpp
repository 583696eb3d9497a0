/*
 * Runs one search for an engine. It marks the state busy, reports the start, reads the criteria,
 * lets setUp open the volume and search walk it, then always reports done, frees the criteria's
 * copies and sets the state idle.
 */
#include "engine/common/SearchShell.h"

#include "engine/common/FueComm.h"
#include "engine/common/Unreadable.h"
#include "engine/common/VolumePaths.h"

namespace SearchShell {

BOOL Serve(EngineState& state, RequestBuffer* request, const std::function<bool(const SearchCriteria&)>& setUp,
           const std::function<void(SearchCriteria&)>& search) {
    state = ENGINE_BUSY;
    FueComm::DataToController(ENG_SEARCH_STARTED, nullptr, 0, STATUS_MSG_SEARCH_STARTED);
    SearchCriteria criteria;
    const bool read = criteria.Read(request, VolumePaths::kDevicePathChars);
    if (!read) {
        FueComm::EngineMessageToController(MSG_VOLUME_NOT_SUPPORTED);
    } else if (!setUp(criteria)) {
        Unreadable::ReportNotSetUp(criteria.volume.c_str());
    } else {
        search(criteria);
    }
    FueComm::DataToController(ENG_SEARCH_DONE, nullptr, 0, STATUS_MSG_SEARCH_DONE);
    criteria.Free();
    state = ENGINE_IDLE;
    // A volume that cannot be set up still gives TRUE; only an unreadable request gives FALSE.
    return read ? TRUE : FALSE;
}

}  // namespace SearchShell
