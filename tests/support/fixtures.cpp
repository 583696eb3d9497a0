/*
 * Provides disk images and helpers for the engine tests. TempDir gives one private folder per
 * process, removed at exit. FixtureImage decompresses each named image into it once, makes it
 * read-only and records its SHA-256. A global environment hashes every such image again when the
 * tests end and fails any that changed. PatchedCopy and RenamedNtfsCopy make writable copies with
 * bytes overwritten. The rest read manifests, facts and files, hash with a built-in SHA-256, and
 * convert times.
 */
#include "fixtures.h"
#include "unzstd.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <sys/stat.h>

#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace testsupport {
namespace fs = std::filesystem;

// The lambda runs once per process on first use. mkdtemp fills in the X's in place, and a failure
// aborts since no fixture could be made.
const std::string& TempDir() {
    static const std::string dir = [] {
        std::string pattern = (fs::temp_directory_path() / "kestrex-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        // atexit takes a plain function, so the lambda cannot capture pattern; the path is kept in
        // a static instead. The error_code overload keeps removal at exit from throwing.
        static std::string toRemove;
        toRemove = pattern;
        std::atexit([] { std::error_code ec; fs::remove_all(toRemove, ec); });
        return pattern;
    }();
    return dir;
}

namespace {
// Every image a test process decompressed, with its checksum then; checked again when the
// process's tests are over, so a test that wrote to a source volume fails.
struct MadeImages {
    // Guards both maps. The two are filled together, under this lock, for each name.
    std::mutex mutex;
    std::map<std::string, std::string> paths;
    std::map<std::string, std::string> checksums;
};
MadeImages& Made() {
    // Allocated and never deleted, so it stays usable in the environment's TearDown whatever order
    // statics are destroyed in.
    static auto* made = new MadeImages;
    return *made;
}

class SourcesUnchanged : public ::testing::Environment {
public:
    void TearDown() override {
        auto& m = Made();
        std::lock_guard lock(m.mutex);
        for (const auto& [name, path] : m.paths) {
            EXPECT_EQ(Sha256File(path), m.checksums[name]) << "the source image " << name << " was written to";
        }
    }
};
// Registered during static initialization. gtest takes ownership of the environment and runs its
// TearDown after all tests.
[[maybe_unused]] auto* const g_sourcesUnchanged = ::testing::AddGlobalTestEnvironment(new SourcesUnchanged);
}  // namespace

const std::string& FixtureImage(const std::string& name) {
    auto& m = Made();
    // The lock is held across decompression, so concurrent callers for one name wait and the image
    // is made only once.
    std::lock_guard lock(m.mutex);
    auto& made = m.paths;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string packed = std::string(KESTREX_FIXTURES_DIR) + "/" + name + ".img.zst";
    const std::string image = TempDir() + "/" + name + ".img";
    if (!Decompress(packed, image)) {
        ADD_FAILURE() << "cannot decompress " << packed;
    }
    // Only read bits are left, so opening the image for writing is refused. The checksum recorded
    // next also catches changes that get through anyway.
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    m.checksums[name] = Sha256File(image);
    // The returned reference points into a std::map, whose elements stay at the same address when
    // other names are added later.
    return made.emplace(name, image).first->second;
}

std::string PatchedCopy(const std::string& name, const std::vector<Patch>& patches, const std::string& tag) {
    const std::string copy = TempDir() + "/" + name + "-" + tag + ".img";
    // overwrite_existing lets a second call with the same tag start again from the pristine image.
    fs::copy_file(FixtureImage(name), copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    // Opening with in|out does not truncate, so only the patched ranges change. Patches apply in
    // order, so a later overlapping patch wins.
    std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& p : patches) {
        f.seekp(static_cast<std::streamoff>(p.offset));
        f.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    }
    return copy;
}

std::string RenamedNtfsCopy(std::u16string_view oldName, std::u16string_view newName, const std::string& tag) {
    constexpr std::size_t kRecordBytes = 1024, kSectorBytes = 512;
    std::ifstream in(FixtureImage("ntfs"), std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in UTF-16LE, after the $FILE_NAME's length byte and name space.
    std::string pattern;
    // The name is laid out as UTF-16LE bytes; for example "ab" becomes 'a', 0, 'b', 0.
    for (const char16_t c : oldName) {
        pattern += static_cast<char>(c & 0xFF);
        pattern += static_cast<char>(c >> 8);
    }
    std::vector<Patch> patches;
    for (std::size_t at = image.find(pattern); at != std::string::npos; at = image.find(pattern, at + 1)) {
        // Only in a file record (a folder's index holds a copy too), before the sector's last
        // two bytes, which hold the update sequence number on the volume.
        const std::size_t record = (at - at % kRecordBytes), within = at - record;
        // A match counts only in a record starting "FILE" whose byte two before the name equals
        // the old name's length in characters.
        if (within < 2 || image.compare(record, 4, "FILE") != 0 || static_cast<unsigned char>(image[at - 2]) != oldName.size()) continue;
        // The new name must end before the sector's last two bytes. For example, at sector offset
        // 500 a 3-character name ends at 506, below 510.
        EXPECT_LT(within % kSectorBytes + 2 * newName.size(), kSectorBytes - 2);
        // The new length byte replaces the old one and the name-space byte at at-1 is kept. A
        // shorter name leaves the old name's tail bytes after it.
        std::vector<BYTE> bytes{static_cast<BYTE>(newName.size()), static_cast<BYTE>(image[at - 1])};
        for (const char16_t c : newName) {
            bytes.push_back(static_cast<BYTE>(c & 0xFF));
            bytes.push_back(static_cast<BYTE>(c >> 8));
        }
        patches.push_back({at - 2, std::move(bytes)});
    }
    EXPECT_EQ(patches.size(), 1u) << "records named so";
    EXPECT_LE(newName.size(), oldName.size());
    return PatchedCopy("ntfs", patches, tag);
}

const std::vector<HostileName>& HostileNames() {
    static const std::vector<HostileName> names = {
        {"title", u"\x1b]0;PWNED\x07.txt", u"_]0;PWNED_.txt", R"(\x1b]0;PWNED\x07.txt)"},
        {"newline", u"line\nbreak.txt", u"line_break.txt", R"(line\x0abreak.txt)"},
        {"soh", u"\x01start.txt", u"_start.txt", R"(\x01start.txt)"},
        {"rlo", u"photo\u202Egpj.exe", u"photo_gpj.exe", R"(photo\u202egpj.exe)"},
        {"backslash", u"back\\slash.txt", u"back_slash.txt", R"(back\slash.txt)"},
        {"nul", std::u16string(u"nul\0name.txt", 12), u"nul_name.txt", R"(nul\x00name.txt)"},
        {"drive", u"C:\\Windows", u"C:_Windows", R"(C:\Windows)"},
    };
    return names;
}

std::vector<BYTE> ReadBytes(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<BYTE> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // When the file ends first, the result shrinks to what was read, possibly nothing.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

AttachedFixture::AttachedFixture(WCHAR letter, const std::string& path, int partition) : letter_(letter) {
    std::string error;
    // ok_ records whether attaching worked, so the destructor detaches only a volume this object
    // attached.
    ok_ = platform::AttachVolume(letter, path, partition, &error);
    EXPECT_TRUE(ok_) << error;
}

AttachedFixture::~AttachedFixture() {
    if (ok_) platform::DetachVolume(letter_);
}

std::vector<ManifestRow> ReadManifest(const std::string& name) {
    std::ifstream in(std::string(KESTREX_FIXTURES_DIR) + "/" + name + ".manifest.tsv");
    std::vector<ManifestRow> rows;
    std::string line;
    // The first line is a header. Every later line must carry a numeric size in its second tab
    // field, or stoull throws.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, size;
        ManifestRow r;
        std::getline(fields, path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, r.mtime, '\t');
        std::getline(fields, r.sha256, '\t');
        std::getline(fields, r.state, '\t');
        r.path = Utf8ToUtf16(path);
        r.size = std::stoull(size);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::map<std::string, std::string> ReadFacts(const std::string& name) {
    std::ifstream in(std::string(KESTREX_FIXTURES_DIR) + "/" + name + ".facts");
    std::map<std::string, std::string> facts;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // The split is at the first '=', so values may contain '='. Lines without one are skipped,
        // and a repeated key keeps its last value.
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// SHA-256 as published in FIPS 180-4.
namespace {
// Bytes collect in a 64-byte block that is compressed each time it fills. length_ counts input
// bytes for the final length field.
class Sha256State {
public:
    void Update(const BYTE* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            block_[fill_++] = data[i];
            if (fill_ == 64) Compress();
        }
        length_ += size;
    }
    std::string Finish() {
        // The bit count is taken before padding, because the Update calls below also add to
        // length_.
        const std::uint64_t bits = length_ * 8;
        const BYTE one = 0x80, zero = 0;
        Update(&one, 1);
        while (fill_ != 56) Update(&zero, 1);
        BYTE tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<BYTE>(bits >> (56 - 8 * i));
        Update(tail, 8);
        std::string hex;
        char digits[9];
        for (auto v : h_) {
            std::snprintf(digits, sizeof digits, "%08x", v);
            hex += digits;
        }
        return hex;
    }

private:
    // Shifts by n and by 32-n, so n must be 1 to 31, as every call here is.
    static std::uint32_t Rot(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress() {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        // The block is read as sixteen big-endian words, then extended to 64.
        for (int i = 0; i < 16; ++i) {
            w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 | static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rot(w[i - 15], 7) ^ Rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rot(w[i - 2], 17) ^ Rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto v = h_;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rot(v[4], 6) ^ Rot(v[4], 11) ^ Rot(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const std::uint32_t s0 = Rot(v[0], 2) ^ Rot(v[0], 13) ^ Rot(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Shifts the eight working words down one place, with the two new values entering at
            // positions 0 and 4.
            v = {t1 + s0 + maj, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i) h_[i] += v[i];
        fill_ = 0;
    }
    std::array<std::uint32_t, 8> h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    BYTE block_[64] = {};
    std::size_t fill_ = 0;
    std::uint64_t length_ = 0;
};
}  // namespace

std::string Sha256(const BYTE* data, std::size_t size) {
    Sha256State s;
    s.Update(data, size);
    return s.Finish();
}

std::string Sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Sha256State s;
    std::vector<char> buffer(1 << 20);
    // The last short read sets failbit, but gcount still reports its bytes, so they are hashed
    // before the loop stops. A file that cannot be opened hashes as empty input.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        s.Update(reinterpret_cast<const BYTE*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    }
    return s.Finish();
}

std::string FreshFolder(const std::string& tag) {
    const std::string path = TempDir() + "/" + tag;
    // Only removes; the folder is created later by whoever writes into it.
    std::filesystem::remove_all(path);
    return path;
}

std::int64_t ModifiedSeconds(const std::u16string& path) {
    struct stat st {};
    // Returns -1 when stat fails, for example when the file does not exist.
    return stat(Utf16ToUtf8(path).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

std::int64_t IsoSeconds(const std::string& iso) {
    std::tm parts{};
    // Expects the form "2021-06-15T14:37:58Z". Fields that do not parse stay 0.
    std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                &parts.tm_sec);
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // After the adjustment that example holds tm_year 121 and tm_mon 5, and timegm reads the
    // fields as UTC.
    return static_cast<std::int64_t>(timegm(&parts));
}

std::string ReadWholeFile(const std::u16string& path) {
    std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testsupport
