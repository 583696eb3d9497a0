#include "platform/sources/device_access.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kOk = "OK";

std::string ErrorText(int error) { return std::strerror(error); }

void CloseQuietly(int fd) {
    if (fd >= 0) close(fd);
}

bool HasDotComponent(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

// The program's folder, as platform::ProgramFolder tells it. Written here again on purpose: the
// privileged helper is built from this file and its main alone, with nothing else of the layer.
std::string ProgramFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// The name of the group that may read the device, for the advice ("disk" on most systems).
std::string GroupOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (const group* g = getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr && st.st_gid != 0) return g->gr_name;
    }
    return "disk";
}

// How a user gets the right to read `path` without the helper.
std::string Advice(const std::string& path) {
    const std::string group = GroupOf(path);
    return "Reading a device needs the right to read it: add your user to the group \"" + group + "\" (sudo usermod -aG " +
           group + " \"$USER\", then log in again), or run kestrex-cli with sudo.";
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string SystemFileLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

int OpenCheckedDevice(const std::string& path, bool allowRegularFiles, std::string* why) {
    auto refuse = [&](const std::string& text) {
        if (why != nullptr) *why = path + ": " + text;
        return -1;
    };
    if (path.empty() || path[0] != '/') return refuse("not an absolute path");
    if (path.size() >= PATH_MAX) return refuse("path too long");
    if (HasDotComponent(path)) return refuse("a path with \".\" or \"..\" is refused");
    // Checked before it is opened: opening some character devices (a watchdog, a tape) does
    // something by itself, and this runs as root.
    struct stat before {};
    if (lstat(path.c_str(), &before) != 0) return refuse(ErrorText(errno));
    const bool fileAllowed = allowRegularFiles && S_ISREG(before.st_mode);
    if (!S_ISBLK(before.st_mode) && !fileAllowed) return refuse("not a block device");
    // Without waiting: a FIFO put in the device's place after the look above would otherwise
    // hold this open (and the program asking) until something wrote to it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(ErrorText(errno));
    // The same node it checked, not one put in its place meanwhile.
    struct stat after {};
    const bool same = fstat(fd, &after) == 0 && after.st_dev == before.st_dev && after.st_ino == before.st_ino &&
                      (S_ISBLK(after.st_mode) ? after.st_rdev == before.st_rdev : fileAllowed && S_ISREG(after.st_mode));
    if (!same) {
        close(fd);
        return refuse("changed while it was opened");
    }
    return fd;
}

bool SendDescriptor(int socket, int fd, const std::string& refusal) {
    const std::string text = fd >= 0 ? std::string(kOk) : refusal;
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t sent = 0;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(text.size());
}

int ReceiveDescriptorFrom(const std::vector<std::string>& command, const std::string& path, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why != nullptr) *why = path + ": " + text;
        return -1;
    };
    if (command.empty()) return fail("no helper to ask");
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(ErrorText(errno));
    std::vector<std::string> arguments = command;
    arguments.push_back(path);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);  // dup2 drops close-on-exec
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        return fail(std::string("cannot start ") + argv[0] + ": " + ErrorText(spawned));
    }

    // Read to the end: the text, and every descriptor that came with it (only one is wanted;
    // any other is closed, never leaked).
    std::string text;
    int received = -1;
    int extra = 0;
    for (;;) {
        char buffer[512];
        iovec part{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(ends[0], &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (text.size() < 4096) text.append(buffer, static_cast<std::size_t>(n));
        for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
            if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
                if (received < 0) {
                    received = fd;
                } else {
                    close(fd);
                    ++extra;
                }
            }
        }
        if ((message.msg_flags & MSG_CTRUNC) != 0) ++extra;
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (received < 0 || text != kOk || extra != 0) {
        CloseQuietly(received);
        if (!text.empty() && text != kOk) {
            // The helper's own refusal already names the path.
            if (why != nullptr) *why = text;
            return -1;
        }
        if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
            // pkexec: dismissed, not authorised, or polkit not running
            return fail("the right to read it was not granted through polkit. " + Advice(path));
        }
        return fail("the helper gave no descriptor back");
    }
    // What came back must be the very file the path names, opened for reading only.
    struct stat named {}, got {};
    const int mode = fcntl(received, F_GETFL);
    if (stat(path.c_str(), &named) != 0 || fstat(received, &got) != 0 || named.st_dev != got.st_dev ||
        named.st_ino != got.st_ino || mode < 0 || (mode & O_ACCMODE) != O_RDONLY) {
        close(received);
        return fail("the helper gave back a descriptor of something else");
    }
    return received;
}

std::vector<std::string> OpenDeviceCommand() {
    const char* pkexec = "/usr/bin/pkexec";
    if (access(pkexec, X_OK) != 0) return {};
    const std::string folder = ProgramFolder();
    if (folder.empty()) return {};
    std::string helper;
    for (const std::string& candidate : {folder + "/../lib/kestrex/" + kOpenDeviceHelperName, folder + "/" + kOpenDeviceHelperName}) {
        if (access(candidate.c_str(), X_OK) == 0) {
            helper = CanonicalPath(candidate);
            break;
        }
    }
    if (helper.empty()) return {};
    // pkexec runs a program only through an action that names it; an action file that names
    // another copy of the helper (another install) would only end in a refusal.
    std::ifstream action(std::string(kPolkitActionsFolder) + "/" + kOpenDeviceAction + ".policy");
    const std::string text((std::istreambuf_iterator<char>(action)), std::istreambuf_iterator<char>());
    if (text.find(">" + helper + "<") == std::string::npos) return {};
    return {pkexec, helper};
}

int OpenDeviceWithRights(const std::string& path, int openError, std::string* why) {
    const std::vector<std::string> command = OpenDeviceCommand();
    if (!command.empty()) return ReceiveDescriptorFrom(command, path, why);
    if (why != nullptr) {
        *why = path + ": " + ErrorText(openError) + ". " + Advice(path) +
               " With polkit's pkexec installed, Kestrex asks for the right to read the device itself.";
    }
    return -1;
}

}  // namespace platform
