// The privileged device helper and the program's side of it: the paths the helper refuses (the
// same reason in-process and through the helper's socket), a descriptor handed back that reads
// but refuses writes, a real block device (a loop device, when this test may make one), and
// what a user without the right is told.
#include "platform/sources/device_access.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/sources/volume_source.h"

namespace {

const std::string kHelper = KESTREX_OPEN_DEVICE_HELPER;             // as installed
const std::string kTestHelper = KESTREX_OPEN_DEVICE_TEST_HELPER;    // also opens regular files

std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = testsupport::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

void ExpectReadOnly(int fd, const std::string& expected) {
    std::string got(expected.size(), '\0');
    ASSERT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, expected);
    const int mode = fcntl(fd, F_GETFL);
    EXPECT_EQ(mode & O_ACCMODE, O_RDONLY);
    errno = 0;
    EXPECT_EQ(pwrite(fd, "X", 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // never inherited by a program started later
}

TEST(OpenDeviceHelper, RefusesWhatIsNotOneBlockDevice) {
    const std::string file = WriteFile("helper-plain", "plain file");
    const std::string link = testsupport::TempDir() + "/helper-link";
    std::remove(link.c_str());
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {"dev/null", "not an absolute path"},
        {"/dev/../dev/null", "a path with \".\" or \"..\" is refused"},
        {"/dev/./null", "a path with \".\" or \"..\" is refused"},
        {"/dev/..", "a path with \".\" or \"..\" is refused"},
        {"/dev/null", "not a block device"},
        {file, "not a block device"},
        {link, "not a block device"},  // a link is never followed, even to a device
        {"/dev/kestrex-no-such-device", std::strerror(ENOENT)},
        {"", "not an absolute path"},
    };
    for (const auto& c : cases) {
        std::string inProcess;
        EXPECT_EQ(platform::OpenCheckedDevice(c.path, false, &inProcess), -1) << c.path;
        EXPECT_EQ(inProcess, c.path + ": " + c.reason);
        // The installed helper says the same over its socket, and hands nothing back.
        std::string throughHelper;
        EXPECT_EQ(platform::ReceiveDescriptorFrom({kHelper}, c.path, &throughHelper), -1) << c.path;
        EXPECT_EQ(throughHelper, inProcess);
    }
}

TEST(OpenDeviceHelper, HandsBackADescriptorThatRefusesWrites) {
    const std::string content = "the first bytes of a volume";
    const std::string file = WriteFile("helper-volume", content);
    std::string why;
    const int fd = platform::ReceiveDescriptorFrom({kTestHelper}, file, &why);
    ASSERT_GE(fd, 0) << why;
    ExpectReadOnly(fd, content);
    close(fd);
    // A helper that ends without an answer, pkexec refusing (126: dismissed, 127: not authorised
    // or polkit not running), a helper that is missing: nothing, and why.
    const struct {
        std::vector<std::string> command;
        std::string start;
    } refusals[] = {
        {{"/bin/true"}, file + ": the helper gave no descriptor back"},
        {{"/bin/sh", "-c", "exit 126", "sh"}, file + ": the right to read it was not granted through polkit. Reading a device needs"},
        {{"/bin/sh", "-c", "exit 127", "sh"}, file + ": the right to read it was not granted through polkit. Reading a device needs"},
        {{"/nonexistent/kestrex-open-device"}, file + ": cannot start /nonexistent/kestrex-open-device"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(platform::ReceiveDescriptorFrom(r.command, file, &why), -1) << r.command[0];
        EXPECT_EQ(why.rfind(r.start, 0), 0u) << why;
    }
}

// A loop device over a small file: the installed helper opens it, the descriptor reads the
// device and refuses writes although the device itself is writable; a user who may not read
// it is told how to get the right.
TEST(OpenDeviceHelper, OpensABlockDeviceReadOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
    const std::string content(4096, 'k');
    const std::string backing = WriteFile("helper-loop.img", content + std::string(1 << 20, '\0'));
    std::string device;
    if (FILE* p = popen(("losetup --find --show " + backing + " 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, p) != nullptr) device = line;
        pclose(p);
    }
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (device.empty()) GTEST_SKIP() << "losetup could not make a loop device here";
    struct Detach {
        std::string device;
        ~Detach() {
            if (std::system(("losetup -d " + device).c_str()) != 0) ADD_FAILURE() << "losetup -d " << device;
        }
    } detach{device};

    std::string why;
    const int fd = platform::ReceiveDescriptorFrom({kHelper}, device, &why);
    ASSERT_GE(fd, 0) << why;
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    ExpectReadOnly(fd, content);
    close(fd);

    // As a user without the right: the device named by the user is refused with the advice
    // (no pkexec helper is installed beside a test program); a device tried by discovery only
    // says why.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string asked, quiet;
        const bool opened = platform::VolumeSource::Open(device, &asked, true) != nullptr ||
                            platform::VolumeSource::Open(device, &quiet, false) != nullptr;
        const std::string report = asked + "\n" + quiet;
        if (write(channel[1], report.data(), report.size()) < 0) _exit(4);
        _exit(opened ? 1 : 0);
    }
    close(channel[1]);
    std::string report;
    char buffer[1024];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 1) GTEST_SKIP() << "the unprivileged user could read " << device;
    ASSERT_EQ(WEXITSTATUS(status), 0) << report;
    const std::string asked = report.substr(0, report.find('\n'));
    const std::string quiet = report.substr(report.find('\n') + 1);
    EXPECT_EQ(asked.rfind(device + ": " + std::strerror(EACCES) + ". Reading a device needs the right", 0), 0u) << asked;
    EXPECT_NE(asked.find("sudo usermod -aG "), std::string::npos) << asked;
    EXPECT_NE(asked.find("kestrex-cli with sudo"), std::string::npos) << asked;
    EXPECT_EQ(quiet, device + ": " + std::strerror(EACCES));
}

TEST(OpenDeviceHelper, WithoutPolkitTheProgramSaysHowToGetTheRight) {
    ASSERT_TRUE(platform::OpenDeviceCommand().empty()) << "no helper is installed beside a test program";
    std::string why;
    EXPECT_EQ(platform::OpenDeviceWithRights("/dev/sdz9", EACCES, &why), -1);
    EXPECT_EQ(why.rfind(std::string("/dev/sdz9: ") + std::strerror(EACCES) + ". Reading a device needs the right to read it", 0), 0u) << why;
    EXPECT_NE(why.find("group \"disk\""), std::string::npos) << why;
    EXPECT_NE(why.find("sudo usermod -aG disk"), std::string::npos) << why;
    EXPECT_NE(why.find("kestrex-cli with sudo"), std::string::npos) << why;
}

}  // namespace
