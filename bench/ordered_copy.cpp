// Copies files from one tree to another in the order a list gives them, one read and one write
// at a time, making folders as they are needed: what creating the recovered files costs the file
// system when they come in the order the recovery writes them (volume order, folders mixed),
// not folder by folder as `cp -r` makes them.
//   bench_ordered_copy FROM TO < LIST    (LIST: one path relative to FROM per line)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Makes every folder of `path` below `root` (the root itself made first).
void MakeFolders(const std::string& root, const std::string& path) {
    for (std::size_t at = root.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
        mkdir(path.substr(0, at).c_str(), 0777);
    }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_ordered_copy FROM TO < LIST\n");
        return 2;
    }
    const std::string from = argv[1], to = argv[2];
    mkdir(to.c_str(), 0777);
    std::vector<char> buffer(1 << 16);
    std::string relative;
    std::size_t files = 0;
    while (std::getline(std::cin, relative)) {
        const std::string source = from + "/" + relative, target = to + "/" + relative;
        const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            std::perror(source.c_str());
            return 1;
        }
        int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 && errno == ENOENT) {
            MakeFolders(to, target);
            out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        if (out < 0) {
            std::perror(target.c_str());
            return 1;
        }
        ssize_t n = 0;
        while ((n = read(in, buffer.data(), buffer.size())) > 0) {
            if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) {
                std::perror(target.c_str());
                return 1;
            }
        }
        close(in);
        close(out);
        ++files;
    }
    std::fprintf(stderr, "%zu files copied\n", files);
    return 0;
}
