// Decompresses a committed .zst fixture into a file. Used by the tests and the fuzz targets.
#pragma once

#include <string>

namespace testsupport {
bool Decompress(const std::string& from, const std::string& to);
}  // namespace testsupport
