// The volume table of a run of either program: what the user attaches on the command line
// (and, unless told not to, the host's block devices).
#pragma once

#include <string>
#include <vector>

namespace VolumeAttach {

struct Attachments {
    std::vector<std::string> volumes;  // "X=PATH" or "X=PATH@N"
    std::vector<std::string> images;   // every supported partition, next free letters
    bool discover = true;
};

// KESTREX_VOLUMES first, then --volume, then --image, then the block devices. False with the
// reason in `error` when one of them cannot be attached.
bool Attach(const Attachments& attachments, std::string* error);

}  // namespace VolumeAttach
