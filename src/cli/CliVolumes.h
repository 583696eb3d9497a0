// The volume table of a command-line run: what the user attaches (and, unless told not to, the
// host's block devices), and the `volumes` command's listing.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace CliVolumes {

struct Attachments {
    std::vector<std::string> volumes;  // "X=PATH" or "X=PATH@N"
    std::vector<std::string> images;   // every supported partition, next free letters
    bool discover = true;
};

// KESTREX_VOLUMES first, then --volume, then --image, then the block devices. False with the
// reason in `error` when one of them cannot be attached.
bool Attach(const Attachments& attachments, std::string* error);

// One line per volume (an aligned table), or one JSON object per line.
void List(std::ostream& out, bool json);

}  // namespace CliVolumes
