// The `volumes` command's listing of the volume table.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace CliVolumes {

// One line per volume (an aligned table), or one JSON object per line.
void List(std::ostream& out, bool json);

}  // namespace CliVolumes
