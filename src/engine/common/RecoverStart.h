// The start both recover shells share: the request read and its destination folder made ready.
// When either fails the user is told (the message box, then ENG_RECOVER_DONE).
#pragma once

#include <optional>
#include <string>

#include "engine/common/Destination.h"
#include "engine/common/Requests.h"

namespace RecoverStart {

// Posts the unusable-destination message box and ENG_RECOVER_DONE.
void ReportUnusableDestination();

// Posts the unusable-destination message box alone: files were written, but the destination
// could not make them durable.
void ReportUnflushedDestination();

// The request, with `destination` the folder to write into; nothing when the request cannot be
// read or its destination cannot be used (reported already).
template <typename Request>
std::optional<Request> Begin(RequestBuffer* request, std::optional<Request> (*parse)(const BYTE*, std::size_t),
                             std::u16string& destination) {
    const BYTE* payload = nullptr;
    std::size_t length = 0;
    std::optional<Request> parsed;
    if (request != nullptr && ReadRequestPayload(*request, &payload, &length)) parsed = parse(payload, length);
    if (!parsed || !Destination::PrepareDestination(parsed->DestinationFolder, destination)) {
        ReportUnusableDestination();
        return std::nullopt;
    }
    return parsed;
}

}  // namespace RecoverStart
