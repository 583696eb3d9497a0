// Runs a fuzz target over files, or over every file of folders, once each: the seed corpus and
// the inputs that once crashed become ordinary test cases. Prints how many ran.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// A target's one-time set-up, where it has one (libFuzzer calls it likewise).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// Under AddressSanitizer an allocation past a gigabyte fails the replay, as the fuzzer's memory
// limit fails the run: the inputs that once made a damaged volume ask for gigabytes keep failing
// if that comes back, instead of passing slowly.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024"; }

namespace {

void RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) RunFile(entry.path()), ++count;
            }
        } else if (std::filesystem::exists(path)) {
            RunFile(path), ++count;
        }
    }
    std::printf("%zu inputs ran\n", count);
    return count > 0 ? 0 : 1;  // a replay that ran nothing tests nothing
}
