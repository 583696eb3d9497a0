// Test helpers for the fixture volumes: decompressed images, attachments that undo themselves,
// private copies with byte patches, manifests, tool facts and SHA-256.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/wintypes.h"

namespace testsupport {

// A per-process temporary folder, removed when the process ends.
const std::string& TempDir();

// The decompressed image tests/fixtures/<name>.img.zst (made once per process; read-only use).
const std::string& FixtureImage(const std::string& name);

// A private copy of a fixture image with bytes changed at the given offsets.
struct Patch {
    std::uint64_t offset;
    std::vector<BYTE> bytes;
};
std::string PatchedCopy(const std::string& name, const std::vector<Patch>& patches, const std::string& tag);
std::vector<BYTE> ReadBytes(const std::string& path, std::uint64_t offset, std::size_t size);

// A copy of the NTFS fixture in which the file record named `oldName` is named `newName` (no
// longer): the name's length and characters in its $FILE_NAME change, the value keeps its size,
// and nothing else of the record (its update sequence included) is touched.
std::string RenamedNtfsCopy(std::u16string_view oldName, std::u16string_view newName, const std::string& tag);

// Names NTFS takes (it refuses only "/") that neither a terminal nor a host path may take as
// they are: each with the name a recovery gives its file on the host and the text a listing
// shows for it.
struct HostileName {
    const char* tag;
    std::u16string name;
    std::u16string host;
    std::string shown;
};
const std::vector<HostileName>& HostileNames();

// Attaches a source for the life of the object; fails the current test when it cannot.
class AttachedFixture {
public:
    AttachedFixture(WCHAR letter, const std::string& path, int partition = 0);
    ~AttachedFixture();
    AttachedFixture(const AttachedFixture&) = delete;
    AttachedFixture& operator=(const AttachedFixture&) = delete;
    bool ok() const { return ok_; }

private:
    WCHAR letter_;
    bool ok_;
};

struct ManifestRow {
    std::u16string path;  // "\Docs\report.txt"
    std::uint64_t size;
    std::string mtime;    // UTC, ISO 8601
    std::string sha256;
    std::string state;    // live, deleted, reused, gone
};
std::vector<ManifestRow> ReadManifest(const std::string& name);
// key=value lines of tests/fixtures/<name>.facts
std::map<std::string, std::string> ReadFacts(const std::string& name);

std::string Sha256File(const std::string& path);
// An empty folder's path under TempDir (whatever was there before is removed).
std::string FreshFolder(const std::string& tag);
// A host file's modification time in seconds since 1970 (-1 when it cannot be read), and a
// manifest's UTC time ("2020-09-13T12:26:40Z") in the same unit.
std::int64_t ModifiedSeconds(const std::u16string& path);
std::int64_t IsoSeconds(const std::string& iso);
// A host file's whole content (empty when it cannot be read).
std::string ReadWholeFile(const std::u16string& path);
std::string Sha256(const BYTE* data, std::size_t size);

}  // namespace testsupport
