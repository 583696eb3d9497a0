// kestrex-cli driven as a process on the fixture volumes: what it prints, what it writes, and
// its exit codes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/win/wstring.h"

extern char** environ;

namespace {

// A started kestrex-cli with its standard output and error read through pipes.
class Cli {
public:
    explicit Cli(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {}) {
        int out[2], err[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> args{KESTREX_CLI_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Times print as the engine gives them; pin the zone so they read as the manifests' UTC.
        std::vector<std::string> env{"TZ=UTC"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "TZ=", 3) != 0 && std::strncmp(*e, "KESTREX_VOLUMES=", 16) != 0) env.emplace_back(*e);
        }
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, KESTREX_CLI_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Cli() { Finish(); }

    // Reads standard output until a line is complete; false when the program ends first.
    bool WaitForLine(int milliseconds) {
        for (int waited = 0; waited < milliseconds; waited += 20) {
            if (output.find('\n') != std::string::npos) return true;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && !ReadSome(out_, output)) return output.find('\n') != std::string::npos;
        }
        return false;
    }
    void Interrupt() { kill(pid_, SIGINT); }
    void Kill() { kill(pid_, SIGKILL); }

    int Finish() {
        if (pid_ == 0) return exitCode;
        while (ReadSome(out_, output)) {
        }
        while (ReadSome(err_, errors)) {
        }
        close(out_);
        close(err_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode;
    }

    // As Finish, but a program still running after `milliseconds` is killed and gives -1, so a
    // program that waits for ever fails its test instead of holding up the test run.
    int FinishWithin(int milliseconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (pid_ != 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (poll(p, 2, 20) > 0) {
                if ((p[0].revents & POLLIN) != 0) ReadSome(out_, output);
                if ((p[1].revents & POLLIN) != 0) ReadSome(err_, errors);
            }
            usleep(1000);  // both pipes may have been closed already: poll then returns at once
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                while (ReadSome(out_, output)) {
                }
                while (ReadSome(err_, errors)) {
                }
                close(out_);
                close(err_);
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode;
            }
        }
        if (pid_ == 0) return exitCode;
        kill(pid_, SIGKILL);
        Finish();
        return exitCode = -1;
    }

    std::string output, errors;
    int exitCode = -1;

private:
    static bool ReadSome(int fd, std::string& into) {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = 0;
    int out_ = -1, err_ = -1;
};

std::vector<std::string> Volumes() {
    return {"--no-discover", "--volume", "X=" + testsupport::FixtureImage("ntfs"), "--volume",
            "Y=" + testsupport::FixtureImage("fat32"), "--volume", "Z=" + testsupport::FixtureImage("fat12")};
}

std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

std::map<std::string, testsupport::ManifestRow> ManifestByPath(const std::string& name) {
    std::map<std::string, testsupport::ManifestRow> rows;
    for (auto& row : testsupport::ReadManifest(name)) rows[Utf16ToUtf8(row.path)] = row;
    return rows;
}

TEST(Cli, ListsTheVolumeTable) {
    Cli json(With(Volumes(), {"volumes", "--json"}));
    ASSERT_EQ(json.Finish(), 0) << json.errors;
    const auto lines = JsonLines(json.output);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["drive"], "X:");
    EXPECT_EQ(lines[0]["file_system"], "NTFS");
    EXPECT_EQ(lines[0]["source"], std::filesystem::canonical(testsupport::FixtureImage("ntfs")).string());
    EXPECT_EQ(lines[1]["file_system"], "FAT32");
    EXPECT_EQ(lines[1]["drive_type"], "fixed");
    EXPECT_EQ(lines[0]["size"], std::filesystem::file_size(testsupport::FixtureImage("ntfs")));
    EXPECT_EQ(std::string(lines[0]["volume_name"]).rfind("\\\\?\\Volume{", 0), 0u);

    Cli table(With(Volumes(), {"volumes"}));
    ASSERT_EQ(table.Finish(), 0);
    EXPECT_EQ(table.output.rfind("DRIVE", 0), 0u);
    EXPECT_NE(table.output.find("X:  "), std::string::npos);
}

// An image cut short is listed with how much of it is there; its search says what it could not
// read and still ends as a search that ran.
TEST(Cli, APartialImageIsListedAndSearchedAsFarAsItReaches) {
    const std::string cut = testsupport::TempDir() + "/cli-cut.img";
    const auto head = testsupport::ReadBytes(testsupport::FixtureImage("ntfs"), 0, 1 << 20);
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const std::uint64_t whole = std::filesystem::file_size(testsupport::FixtureImage("ntfs"));
    const std::string note = "partial image: 1048576 of " + std::to_string(whole) + " bytes present";
    Cli json({"--no-discover", "--volume", "X=" + cut, "volumes", "--json"});
    ASSERT_EQ(json.Finish(), 0) << json.errors;
    const auto lines = JsonLines(json.output);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["file_system"], "NTFS");
    EXPECT_EQ(lines[0]["partial_image"], note);
    EXPECT_EQ(lines[0]["size"], whole);
    Cli table({"--no-discover", "--volume", "X=" + cut, "volumes"});
    ASSERT_EQ(table.Finish(), 0);
    EXPECT_NE(table.output.find(note), std::string::npos);
    Cli search({"--no-discover", "--volume", "X=" + cut, "search", "X:", "--json"});
    EXPECT_EQ(search.Finish(), 0) << search.errors;
    EXPECT_NE(search.errors.find(note), std::string::npos);
    EXPECT_FALSE(search.output.empty());
}

TEST(Cli, SearchListsEveryDeletedFileAsJsonAndAsATable) {
    Cli json(With(Volumes(), {"search", "X:", "--json"}));
    ASSERT_EQ(json.Finish(), 0) << json.errors;
    EXPECT_EQ(json.errors, "");  // not a terminal: no progress line
    const auto manifest = ManifestByPath("ntfs");
    std::size_t expected = 0;
    for (const auto& [path, row] : manifest) expected += (row.state == "deleted" || row.state == "reused") && row.size > 0;
    const auto lines = JsonLines(json.output);
    EXPECT_EQ(lines.size(), expected);
    for (const auto& line : lines) {
        const std::string path = line["path"];
        SCOPED_TRACE(path);
        ASSERT_EQ(path.rfind("X:", 0), 0u);
        const auto it = manifest.find(path.substr(2));
        ASSERT_NE(it, manifest.end());
        EXPECT_EQ(line["size"], it->second.size);
        EXPECT_EQ(std::string(line["modified"]) + "Z", it->second.mtime);
        EXPECT_EQ(std::string(line["folder"]) + std::string(line["name"]), path);
        EXPECT_TRUE(line["folder_known"].get<bool>());
        EXPECT_TRUE(line["id2"].is_null());
        EXPECT_GT(line["id1"].get<std::uint64_t>(), 15u);
    }

    Cli table(With(Volumes(), {"search", "X:\\Trash", "--pattern", "*.txt"}));
    ASSERT_EQ(table.Finish(), 0);
    std::istringstream rows(table.output);
    std::vector<std::vector<std::string>> cells;
    for (std::string line; std::getline(rows, line);) {
        std::istringstream words(line);
        cells.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    ASSERT_EQ(cells.size(), 4u);  // headings, a.txt, Sub\b.txt, the count
    EXPECT_EQ(cells[0], (std::vector<std::string>{"NAME", "SIZE", "STATE", "MODIFIED", "FOLDER", "ID1", "ID2"}));
    ASSERT_EQ(cells[1].size(), 8u);  // the time's date and hour are two words
    EXPECT_EQ(std::vector<std::string>(cells[1].begin(), cells[1].begin() + 6),
              (std::vector<std::string>{"a.txt", "6000", "whole", "2020-09-23", "12:27:00", "X:\\Trash\\"}));
    EXPECT_GT(std::stoul(cells[1][6]), 15u);
    EXPECT_EQ(cells[1][7], "-");
    EXPECT_EQ(cells[2][5], "X:\\Trash\\Sub\\");
    EXPECT_EQ(cells[3], (std::vector<std::string>{"2", "deleted", "files", "found"}));

    Cli flat(With(Volumes(), {"search", "X:\\Trash", "--no-subfolders", "--json"}));
    ASSERT_EQ(flat.Finish(), 0);
    EXPECT_EQ(JsonLines(flat.output).size(), 1u);
}

// A deleted file whose name would drive a terminal or break a path: the table shows the name
// escaped, the JSON lines carry it exactly, and the recovery writes it under a safe host name,
// every line of the output free of controls.
TEST(Cli, HostileNamesAreShownEscapedAndWrittenSafely) {
    const auto manifest = ManifestByPath("ntfs");
    const std::string sha256 = manifest.at("\\Données\\été — résumé.txt").sha256;
    for (const testsupport::HostileName& h : testsupport::HostileNames()) {
        SCOPED_TRACE(h.tag);
        const std::string image = testsupport::RenamedNtfsCopy(u"été — résumé.txt", h.name, std::string("cli-") + h.tag);
        const std::vector<std::string> volume{"--no-discover", "--volume", "X=" + image};
        const auto printable = [](const std::string& text) {
            return std::none_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7F; }) &&
                   text.find("\u202E") == std::string::npos && text.find("\xC2\x9B") == std::string::npos;
        };

        Cli table(With(volume, {"search", "X:\\Données"}));
        ASSERT_EQ(table.Finish(), 0) << table.errors;
        EXPECT_TRUE(printable(table.output)) << table.output;
        EXPECT_NE(table.output.find("\n" + h.shown + "  "), std::string::npos) << table.output;
        EXPECT_NE(table.output.find("X:\\Données\\"), std::string::npos);

        Cli json(With(volume, {"search", "X:\\Données", "--json"}));
        ASSERT_EQ(json.Finish(), 0) << json.errors;
        const auto lines = JsonLines(json.output);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["name"].get<std::string>(), Utf16ToUtf8(h.name));
        EXPECT_EQ(lines[0]["folder"], "X:\\Données\\");
        EXPECT_EQ(lines[0]["path"].get<std::string>(), "X:\\Données\\" + Utf16ToUtf8(h.name));

        const std::string destination = testsupport::FreshFolder(std::string("cli-hostile-") + h.tag);
        Cli run(With(volume, {"recover", "X:\\Données", "--to", destination, "--recreate-folders"}));
        ASSERT_EQ(run.Finish(), 0) << run.errors;
        EXPECT_TRUE(printable(run.output)) << run.output;
        const std::string written = destination + "/Données/" + Utf16ToUtf8(h.host);
        EXPECT_NE(run.output.find(" -> " + written + "\n"), std::string::npos) << run.output;
        EXPECT_EQ(testsupport::Sha256File(written), sha256);
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(destination)) files += entry.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
}

TEST(Cli, RecoversEveryFileByteForByteWithItsFolders) {
    const std::string destination = testsupport::FreshFolder("cli-recover");
    Cli run(With(Volumes(), {"recover", "X:", "--to", destination, "--recreate-folders", "--json"}));
    ASSERT_EQ(run.Finish(), 0) << run.errors;
    const auto manifest = ManifestByPath("ntfs");
    const auto results = JsonLines(run.output);
    ASSERT_FALSE(results.empty());
    std::size_t exact = 0, filled = 0;
    for (const auto& result : results) {
        const std::string old = result["old"], written = result["new"];
        SCOPED_TRACE(old);
        const auto& row = manifest.at(old.substr(2));
        // The volume's folders are rebuilt below the destination.
        std::string relative = old.substr(2);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        EXPECT_EQ(written, destination + relative);
        EXPECT_EQ(std::filesystem::file_size(written), row.size);
        if (row.state == "deleted") {
            // Nothing took these clusters: the file comes back as it was.
            EXPECT_EQ(result["result"], 776);
            EXPECT_EQ(testsupport::Sha256File(written), row.sha256);
            ++exact;
        } else if (result["result"] == 777) {
            EXPECT_NE(testsupport::ReadWholeFile(Utf8ToUtf16(written)).find(std::string(512, '*')), std::string::npos);
            ++filled;
        } else {
            // A later file that took the clusters was deleted too: they read as free, and what
            // comes back is whatever that file left there.
            EXPECT_EQ(row.state, "reused");
            EXPECT_EQ(result["result"], 776);
        }
    }
    EXPECT_GT(exact, 10u);
    EXPECT_GE(filled, 1u);  // \victim.bin, whose clusters a later file took
}

TEST(Cli, RecoversOnlyTheFilesNamedById) {
    Cli search(With(Volumes(), {"search", "Y:\\Trash", "--json"}));
    ASSERT_EQ(search.Finish(), 0);
    const auto rows = JsonLines(search.output);
    ASSERT_EQ(rows.size(), 2u);
    const auto& sub = rows[0]["folder"] == "Y:\\Trash\\Sub\\" ? rows[0] : rows[1];
    const std::string id1 = std::to_string(sub["id1"].get<std::uint64_t>()), id2 = std::to_string(sub["id2"].get<std::uint64_t>());

    // IDs are decimal as listed, also with leading zeros (never read as octal).
    for (const std::string& id : {id1 + ":" + id2, "00" + id1 + ":0" + id2}) {
        SCOPED_TRACE(id);
        const std::string destination = testsupport::FreshFolder("cli-id");
        Cli run(With(Volumes(), {"recover", "Y:", "--to", destination, "--id", id, "--json"}));
        ASSERT_EQ(run.Finish(), 0) << run.errors;
        const auto results = JsonLines(run.output);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]["result"], 776);
        EXPECT_EQ(results[0]["old"], sub["path"]);
        EXPECT_EQ(testsupport::Sha256File(results[0]["new"]), ManifestByPath("fat32").at("\\Trash\\Sub\\b.txt").sha256);
        EXPECT_EQ(std::filesystem::path(std::string(results[0]["new"])).parent_path(), destination);  // no folders asked for
    }
}

TEST(Cli, RefusalsAndTheirExitCodes) {
    const std::string destination = testsupport::FreshFolder("cli-refused");
    std::filesystem::create_directories(destination);
    const std::string notAFolder = destination + "/file";
    std::ofstream(notAFolder) << "x";
    const std::string zeros = testsupport::TempDir() + "/zeros.img";
    std::filesystem::resize_file((std::ofstream(zeros), zeros), 1 << 20);
    const std::string noSectorSize = testsupport::PatchedCopy("ntfs", {{0x0B, {0, 0}}}, "cli-no-sector-size");
    const char* const kNoVolume = "kestrex-cli: no NTFS, FAT or exFAT volume or partition table found\n";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;  // part of standard error
    };
    const Case cases[] = {
        {"a drive that is not attached", {"search", "Q:"}, 3, "no volume to search"},
        {"FAT12", {"search", "Z:"}, 3, "FAT12 and other file systems are not supported"},
        {"a folder text in neither form", {"search", "Trash"}, 2, "Type the folder"},
        {"a destination that is a file", {"recover", "X:", "--to", notAFolder}, 3, "destination folder cannot be used"},
        // Destinations that would only make a folder of that name wherever the program runs.
        {"a drive-letter destination", {"recover", "X:", "--to", "F:\\Recovered"}, 3, "absolute path"},
        {"a relative destination", {"recover", "X:", "--to", "Recovered"}, 3, "absolute path"},
        {"a destination below the working folder", {"recover", "X:", "--to", "./out/found"}, 3, "absolute path"},
        {"an ID no file has", {"recover", "X:", "--to", destination, "--id", "999999"}, 2, "no listed file"},
        {"a FAT file named by one value", {"recover", "Y:", "--to", destination, "--id", "5"}, 2, "ID1:ID2 on a FAT volume"},
        {"an exFAT file named by one value",
         {"--volume", "W=" + testsupport::FixtureImage("exfat"), "recover", "W:", "--to", destination, "--id", "5"}, 2,
         "ID1:ID2 on an exFAT volume"},
        {"an ID with junk after it", {"recover", "X:", "--to", destination, "--id", "12x"}, 2, "decimal number"},
        {"a hexadecimal ID", {"recover", "Y:", "--to", destination, "--id", "0x10:2"}, 2, "decimal number"},
        {"no command", {}, 2, "A subcommand is required"},
        {"lost folders with known folders only", {"search", "Y:", "--lost-folders", "--known-folders-only"}, 2, "excludes"},
        {"an image that is not there", {"--volume", "W=/nonexistent.img", "volumes"}, 3, "/nonexistent.img"},
        // A whole-disk image named as one volume: its partitions and how to name them.
        {"a partitioned disk as one volume", {"--volume", "W=" + testsupport::FixtureImage("disk-mbr"), "search", "W:"}, 3,
         "1: NTFS"},
        {"the way out", {"--volume", "W=" + testsupport::FixtureImage("disk-mbr"), "search", "W:"}, 3, "@1), or attach every"},
        // A source in which nothing announces a volume: a blank one, or one whose boot sector is damaged.
        {"a search of zeros", {"--volume", "W=" + zeros, "search", "W:"}, 3, kNoVolume},
        {"a recovery from zeros", {"--volume", "W=" + zeros, "recover", "W:", "--to", destination}, 3, kNoVolume},
        {"a damaged boot sector", {"--volume", "W=" + noSectorSize, "search", "W:", "--json"}, 3, kNoVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cli run(With(Volumes(), c.arguments));
        EXPECT_EQ(run.Finish(), c.exitCode) << run.output;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    }
    // Nothing was written by any of them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination), std::filesystem::directory_iterator()), 1);
}

// A FIFO named as a volume is refused at once by every command, not opened and waited on.
TEST(Cli, AFifoNamedAsAVolumeIsRefusedAtOnce) {
    const std::string folder = testsupport::FreshFolder("cli-fifo");
    std::filesystem::create_directories(folder + "/to");
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"volumes"}, {"search", "W:"}, {"recover", "W:", "--to", folder + "/to"}}) {
        SCOPED_TRACE(command.front());
        Cli run(With({"--no-discover", "--volume", "W=" + fifo}, command));
        EXPECT_EQ(run.FinishWithin(20000), 3);
        EXPECT_NE(run.errors.find("not an image file or a block device: a named pipe (FIFO)"), std::string::npos) << run.errors;
        EXPECT_TRUE(run.output.empty()) << run.output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/to"));
}

// The files below `folder` by their path relative to it.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files[std::filesystem::relative(e.path(), folder).string()] = e.path().string();
    }
    return files;
}

bool IsTemporary(const std::string& relative) {
    return std::filesystem::path(relative).filename().string().rfind(".kestrex-", 0) == 0;
}

// A recovery killed partway leaves only whole files under their final names (the rest under
// temporary names at most); a rerun with --skip-existing skips those and writes the others.
TEST(Cli, AKilledRecoveryLeavesOnlyWholeFilesAndARerunSkipsThem) {
    const std::vector<std::string> volume = {"--no-discover", "--volume", "X=" + testsupport::FixtureImage("ntfs-bigdir")};
    const std::string complete = testsupport::FreshFolder("cli-kill-complete");
    Cli full(With(volume, {"recover", "X:", "--to", complete, "--recreate-folders", "--json"}));
    ASSERT_EQ(full.Finish(), 0) << full.errors;
    const auto expected = FilesBelow(complete);
    ASSERT_GT(expected.size(), 100u);

    const std::string destination = testsupport::FreshFolder("cli-kill");
    Cli killed(With(volume, {"recover", "X:", "--to", destination, "--recreate-folders", "--json"}),
               {"KESTREX_TEST_POST_DELAY_MS=1"});
    ASSERT_TRUE(killed.WaitForLine(60000));
    killed.Kill();
    EXPECT_EQ(killed.Finish(), 128 + SIGKILL);
    std::size_t whole = 0;
    for (const auto& [relative, path] : FilesBelow(destination)) {
        SCOPED_TRACE(relative);
        if (IsTemporary(relative)) {
            std::filesystem::remove(path);
            continue;
        }
        ASSERT_EQ(expected.count(relative), 1u);
        EXPECT_EQ(testsupport::ReadWholeFile(Utf8ToUtf16(path)), testsupport::ReadWholeFile(Utf8ToUtf16(expected.at(relative))));
        ++whole;
    }
    EXPECT_GE(whole, 1u);
    EXPECT_LT(whole, expected.size());

    Cli rerun(With(volume, {"recover", "X:", "--to", destination, "--recreate-folders", "--skip-existing"}));
    ASSERT_EQ(rerun.Finish(), 0) << rerun.errors;
    EXPECT_NE(rerun.output.find(", " + std::to_string(whole) + " already there, skipped\n"), std::string::npos) << rerun.output;
    EXPECT_NE(rerun.output.find("skipped    X:\\"), std::string::npos);
    // The same files as the complete run, and no second copies.
    const auto after = FilesBelow(destination);
    ASSERT_EQ(after.size(), expected.size());
    for (const auto& [relative, path] : expected) {
        EXPECT_EQ(testsupport::ReadWholeFile(Utf8ToUtf16(after.at(relative))), testsupport::ReadWholeFile(Utf8ToUtf16(path))) << relative;
    }
    // Without the option a rerun writes second copies, as before.
    Cli again(With(volume, {"recover", "X:", "--to", destination, "--recreate-folders", "--json"}));
    ASSERT_EQ(again.Finish(), 0) << again.errors;
    const auto copies = JsonLines(again.output);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(std::string(copies[0]["new"]).substr(std::string(copies[0]["new"]).size() - 2), ";0");
}

// A tmpfs of its own mounted at `folder` (root only); false when it cannot be had.
bool MountTmpfs(const std::string& folder, unsigned long flags, const std::string& options) {
    std::filesystem::create_directories(folder);
    return mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

// Out of room or out of inodes in the middle of a run: the files that do not fit are reported
// as not written for lack of space (785) and nothing of them is left; the others are whole. A
// destination that cannot be written at all is refused before the run, with the reason.
TEST(Cli, AFullOrReadOnlyDestinationLeavesNoPartOfAFile) {
    const auto manifest = ManifestByPath("ntfs");
    struct Case {
        const char* what;
        std::string options;
    };
    const Case cases[] = {
        {"room for a few files", "size=128k"},
        {"inodes for a few files", "nr_inodes=8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string destination = testsupport::FreshFolder("cli-full");
        if (!MountTmpfs(destination, 0, c.options)) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root): " << std::strerror(errno);
        Cli run(With(Volumes(), {"recover", "X:", "--to", destination, "--recreate-folders", "--json"}));
        EXPECT_EQ(run.Finish(), 1) << run.errors;
        std::size_t full = 0, written = 0;
        for (const auto& result : JsonLines(run.output)) {
            SCOPED_TRACE(std::string(result["old"]));
            if (result["result"] == 785) {
                EXPECT_EQ(result["new"], "");
                EXPECT_EQ(result["reason"], "no space left on the destination");  // ENOSPC and EDQUOT alike
                ++full;
            } else if (result["result"] == 776 || result["result"] == 777) {
                EXPECT_EQ(std::filesystem::file_size(std::string(result["new"])), manifest.at(std::string(result["old"]).substr(2)).size);
                EXPECT_TRUE(result["reason"].is_null());
                ++written;
            }
        }
        EXPECT_GE(full, 1u);
        EXPECT_GE(written, 1u);
        for (const auto& [relative, path] : FilesBelow(destination)) EXPECT_FALSE(IsTemporary(relative)) << relative;
        umount2(destination.c_str(), MNT_DETACH);
    }
    const std::string readOnly = testsupport::FreshFolder("cli-read-only");
    if (!MountTmpfs(readOnly, MS_RDONLY, "size=1m")) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root)";
    Cli refused(With(Volumes(), {"recover", "X:", "--to", readOnly}));
    EXPECT_EQ(refused.Finish(), 3);
    EXPECT_NE(refused.errors.find("destination folder cannot be used"), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find("Read-only file system"), std::string::npos) << refused.errors;
    EXPECT_EQ(refused.output, "");
    umount2(readOnly.c_str(), MNT_DETACH);
}

TEST(Cli, CtrlCStopsASearchAndKeepsWhatWasFound) {
    Cli full(With(Volumes(), {"search", "Y:", "--json"}));
    ASSERT_EQ(full.Finish(), 0);
    const std::size_t all = JsonLines(full.output).size();

    Cli run(With(Volumes(), {"search", "Y:", "--json"}), {"KESTREX_TEST_POST_DELAY_MS=150"});
    ASSERT_TRUE(run.WaitForLine(20000));
    run.Interrupt();
    EXPECT_EQ(run.Finish(), 4);
    EXPECT_NE(run.errors.find("search stopped"), std::string::npos) << run.errors;
    const auto found = JsonLines(run.output);  // whole lines only, each one a file
    EXPECT_GE(found.size(), 1u);
    EXPECT_LT(found.size(), all);
}

}  // namespace

// The scan for lost folders: their files listed under a folder named by its cluster, not known.
TEST(Cli, LostFoldersAreListedOnlyWhenAskedFor) {
    const std::vector<std::string> volume = {"--no-discover", "--volume", "X=" + testsupport::FixtureImage("fat32-folders")};
    std::size_t lost = 0;
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) lost += row.state == "lost";
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        std::vector<std::string> arguments = With(volume, {"search", "X:", "--json"});
        if (asked) arguments.push_back("--lost-folders");
        Cli run(arguments);
        ASSERT_EQ(run.Finish(), 0) << run.errors;
        std::size_t listed = 0;
        for (const auto& line : JsonLines(run.output)) {
            const bool inLost = line["folder"].get<std::string>().rfind("X:\\Lost folder ", 0) == 0;
            listed += inLost;
            EXPECT_EQ(line["folder_known"].get<bool>(), !inLost) << line.dump();
        }
        EXPECT_EQ(listed, asked ? lost : 0u);
    }
}

// A FAT long name holding backslashes is one name under its own folder, in the table, in JSON
// and in the destination; a live folder with a damaged ".." is still listed, and the end note
// names it.
TEST(Cli, AFatNameWithBackslashesStaysOneName) {
    const std::string fixture = testsupport::FixtureImage("fat16");
    const auto boot = testsupport::ReadBytes(fixture, 0, 512);
    const std::uint64_t rootOffset = (LoadLE<WORD>(boot.data() + 0x0E) + boot[0x10] * std::uint64_t{LoadLE<WORD>(boot.data() + 0x16)}) * 512;
    const auto root = testsupport::ReadBytes(fixture, rootOffset, LoadLE<WORD>(boot.data() + 0x11) * 32u);
    std::vector<testsupport::Patch> patches;
    for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
        // The first piece of "A long file name for the FAT engine.txt": its first five units.
        if (root[at + 11] == 0x0F && std::memcmp(root.data() + at + 1, "A\0 \0l\0o\0n\0", 10) == 0) {
            patches.push_back({rootOffset + at + 1, {'.', 0, '.', 0, '\\', 0, '.', 0, '.', 0}});
        }
        // Deep's ".." pointed at Deep itself.
        if (std::memcmp(root.data() + at, "DEEP       ", 11) == 0) {
            const std::uint64_t dataOffset = rootOffset + root.size();
            const WORD cluster = LoadLE<WORD>(root.data() + at + 26);
            patches.push_back({dataOffset + (cluster - 2u) * 2048u + 32 + 26, {static_cast<BYTE>(cluster), static_cast<BYTE>(cluster >> 8)}});
        }
    }
    ASSERT_EQ(patches.size(), 2u);
    const std::string image = testsupport::PatchedCopy("fat16", patches, "cli-backslash");
    const std::vector<std::string> volume = {"--no-discover", "--volume", "X=" + image};
    const std::string name = "..\\..g file name for the FAT engine.txt";

    Cli json(With(volume, {"search", "X:", "--json"}));
    ASSERT_EQ(json.Finish(), 0) << json.errors;
    EXPECT_NE(json.errors.find("1 folder with a damaged parent entry"), std::string::npos) << json.errors;
    std::size_t found = 0, deep = 0;
    for (const auto& line : JsonLines(json.output)) {
        deep += line["path"] == "X:\\Deep\\L1\\L2\\~EEP.TXT";
        if (line["name"] != name) continue;
        ++found;
        EXPECT_EQ(line["folder"], "X:\\");
        EXPECT_EQ(line["path"], "X:\\" + name);
    }
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(deep, 1u);

    const std::string destination = testsupport::FreshFolder("cli-backslash");
    Cli run(With(volume, {"recover", "X:", "--to", destination, "--recreate-folders", "--pattern", "*engine.txt"}));
    ASSERT_EQ(run.Finish(), 0) << run.errors;
    // The host name keeps no backslash: each becomes "_".
    const std::string written = testsupport::ReadWholeFile(Utf8ToUtf16(destination + "/.._..g file name for the FAT engine.txt"));
    EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(written.data()), written.size()),
              ManifestByPath("fat16").at("\\A long file name for the FAT engine.txt").sha256);
}

// What the search says is left of each file agrees with what the recovery then writes: a whole
// file comes back as it was (776), one whose clusters were taken in part or all with "*" in
// their place (777), and the share still free is the share of its bytes that are not "*". The
// filter keeps the whole ones, or those of which anything is left.
TEST(Cli, EachFilesStateAgreesWithWhatItsRecoveryWrites) {
    for (const std::string image : {"ntfs", "fat16", "fat32", "exfat", "exfat-kept"}) {
        SCOPED_TRACE(image);
        const std::vector<std::string> volume = {"--no-discover", "--volume", "X=" + testsupport::FixtureImage(image)};
        Cli search(With(volume, {"search", "X:", "--json"}));
        ASSERT_EQ(search.Finish(), 0) << search.errors;
        std::map<std::string, nlohmann::json> listed;
        std::map<std::string, std::size_t> states;
        for (const auto& line : JsonLines(search.output)) {
            listed[line["path"]] = line;
            ++states[line["state"]];
        }
        ASSERT_GT(states["whole"], 0u);
        ASSERT_GT(states["partial"] + states["overwritten"], 0u);
        const std::string destination = testsupport::FreshFolder("cli-state-" + image);
        Cli recover(With(volume, {"recover", "X:", "--to", destination, "--json"}));
        recover.Finish();
        const auto results = JsonLines(recover.output);
        ASSERT_EQ(results.size(), listed.size());
        for (const auto& result : results) {
            const auto& file = listed.at(result["old"]);
            SCOPED_TRACE(std::string(result["old"]));
            const std::string state = file["state"];
            EXPECT_EQ(result["result"], state == "whole" ? 776 : 777);
            const std::string data = testsupport::ReadWholeFile(Utf8ToUtf16(result["new"].get<std::string>()));
            const auto stars = static_cast<std::size_t>(std::count(data.begin(), data.end(), '*'));
            if (state == "overwritten") {
                EXPECT_EQ(stars, data.size());
            } else if (state == "partial") {
                // Measured in clusters: the free share of the bytes lies within a cluster of it.
                const double free = 100.0 * static_cast<double>(data.size() - stars) / static_cast<double>(data.size());
                EXPECT_NEAR(free, file["free_percent"].get<double>(), 100.0 * 4096 / static_cast<double>(data.size()) + 1);
            }
        }
        const std::pair<const char*, std::size_t> filters[] = {
            {"whole", states["whole"]}, {"partial", states["whole"] + states["partial"]}, {"any", listed.size()}};
        for (const auto& [filter, count] : filters) {
            Cli kept(With(volume, {"search", "X:", "--json", "--state", filter}));
            ASSERT_EQ(kept.Finish(), 0) << kept.errors;
            EXPECT_EQ(JsonLines(kept.output).size(), count) << filter;
        }
    }
    Cli bad(With({"--no-discover", "--volume", "X=" + testsupport::FixtureImage("ntfs")}, {"search", "X:", "--state", "some"}));
    EXPECT_EQ(bad.Finish(), 2);
}

// Size and time limits: on every fixture, each limit (and both ends together) lists exactly the
// files of the whole listing whose size and listed time are within it, bounds included.
TEST(Cli, SizeAndTimeLimitsListWhatTheWholeListingHoldsWithinThem) {
    for (const std::string image : {"ntfs", "fat16", "fat32", "exfat"}) {
        SCOPED_TRACE(image);
        const std::vector<std::string> volume = {"--no-discover", "--volume", "X=" + testsupport::FixtureImage(image)};
        Cli all(With(volume, {"search", "X:", "--json"}));
        ASSERT_EQ(all.Finish(), 0) << all.errors;
        const auto files = JsonLines(all.output);
        ASSERT_GT(files.size(), 4u);
        std::vector<std::uint64_t> sizes;
        std::vector<std::string> times;
        for (const auto& file : files) {
            sizes.push_back(file["size"].get<std::uint64_t>());
            times.push_back(file["modified"].get<std::string>());
        }
        std::sort(sizes.begin(), sizes.end());
        std::sort(times.begin(), times.end());
        // Bounds taken from the listing itself, so that files lie on them and on both sides.
        const std::uint64_t low = sizes[sizes.size() / 4], high = sizes[sizes.size() * 3 / 4];
        const std::string from = times[times.size() / 3], before = times[times.size() * 2 / 3];
        const struct {
            std::vector<std::string> options;
            std::function<bool(std::uint64_t, const std::string&)> keeps;
        } cases[] = {
            {{"--min-size", std::to_string(low)}, [&](std::uint64_t size, const std::string&) { return size >= low; }},
            {{"--max-size", std::to_string(high)}, [&](std::uint64_t size, const std::string&) { return size <= high; }},
            {{"--modified-after", from}, [&](std::uint64_t, const std::string& time) { return time >= from; }},
            {{"--modified-before", before}, [&](std::uint64_t, const std::string& time) { return time < before; }},
            {{"--min-size", std::to_string(low), "--max-size", std::to_string(high), "--modified-after", from.substr(0, 10)},
             [&](std::uint64_t size, const std::string& time) { return size >= low && size <= high && time >= from.substr(0, 10); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.options[0] + " " + c.options[1]);
            std::multiset<std::string> expected;
            for (const auto& file : files) {
                if (c.keeps(file["size"].get<std::uint64_t>(), file["modified"].get<std::string>())) {
                    expected.insert(file["path"].get<std::string>());
                }
            }
            Cli limited(With(volume, With({"search", "X:", "--json"}, c.options)));
            ASSERT_EQ(limited.Finish(), 0) << limited.errors;
            std::multiset<std::string> got;
            for (const auto& file : JsonLines(limited.output)) got.insert(file["path"].get<std::string>());
            EXPECT_EQ(got, expected);
        }
    }
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--min-size", "ten"}, {"--max-size", "5Q"}, {"--modified-after", "2021-02-29"}, {"--modified-before", "yesterday"}}) {
        Cli refused(With({"--no-discover", "--volume", "X=" + testsupport::FixtureImage("ntfs")}, With({"search", "X:"}, bad)));
        EXPECT_EQ(refused.Finish(), 2) << bad[1];
        EXPECT_NE(refused.errors.find(bad[1]), std::string::npos) << refused.errors;
    }
}

// cat gives every listed file's bytes exactly as recover writes them ("*" where clusters are taken
// now, said on standard error), making no file; an ID that names nothing is bad usage.
TEST(Cli, CatGivesTheBytesRecoverWrites) {
    for (const std::string image : {"ntfs", "fat16", "fat32", "exfat"}) {
        SCOPED_TRACE(image);
        const std::vector<std::string> volume = {"--no-discover", "--volume", "X=" + testsupport::FixtureImage(image)};
        Cli search(With(volume, {"search", "X:", "--json"}));
        ASSERT_EQ(search.Finish(), 0) << search.errors;
        std::map<std::string, std::string> ids;  // path -> ID as --id takes it
        for (const auto& line : JsonLines(search.output)) {
            const std::string id1 = std::to_string(line["id1"].get<std::uint64_t>());
            ids[line["path"]] = line["id2"].is_null() ? id1 : id1 + ":" + std::to_string(line["id2"].get<std::uint64_t>());
        }
        const std::string destination = testsupport::FreshFolder("cli-cat-" + image);
        Cli recover(With(volume, {"recover", "X:", "--to", destination, "--json"}));
        recover.Finish();
        const auto results = JsonLines(recover.output);
        ASSERT_EQ(results.size(), ids.size());
        for (const auto& result : results) {
            const std::string path = result["old"];
            SCOPED_TRACE(path);
            Cli cat(With(volume, {"cat", "X:", "--id", ids.at(path)}));
            ASSERT_EQ(cat.Finish(), 0) << cat.errors;
            EXPECT_EQ(cat.output, testsupport::ReadWholeFile(Utf8ToUtf16(result["new"].get<std::string>())));
            EXPECT_EQ(cat.errors.find("\"*\"") != std::string::npos, result["result"] == 777) << cat.errors;
        }
    }
    Cli none({"--no-discover", "--volume", "X=" + testsupport::FixtureImage("ntfs"), "cat", "X:", "--id", "4000000"});
    EXPECT_EQ(none.Finish(), 2);
    EXPECT_EQ(none.output, "");
}

// The pattern texts both front ends take alike: blanks trimmed, a ";" list, a folder in the
// pattern; a folder with nothing found is named in a note, the run still a success.
TEST(Cli, PatternListsFoldersInPatternsAndEmptyFoldersAsTheDesktopTakesThem) {
    const auto paths = [](const std::vector<std::string>& search) {
        Cli run(With(Volumes(), search));
        EXPECT_EQ(run.Finish(), 0) << run.errors;
        std::multiset<std::string> listed;
        for (const auto& line : JsonLines(run.output)) listed.insert(line["path"].get<std::string>());
        return listed;
    };
    std::multiset<std::string> both = paths({"search", "X:", "--pattern", "*.txt", "--json"});
    const std::multiset<std::string> bins = paths({"search", "X:", "--pattern", "*.bin", "--json"});
    ASSERT_FALSE(both.empty());
    ASSERT_FALSE(bins.empty());
    both.insert(bins.begin(), bins.end());
    EXPECT_EQ(paths({"search", "X:", "--pattern", "*.txt;*.bin", "--json"}), both);
    EXPECT_EQ(paths({"search", "X:", "--pattern", "*.txt ", "--json"}), paths({"search", "X:", "--pattern", "*.txt", "--json"}));
    EXPECT_EQ(paths({"search", "X:", "--pattern", "X:\\Trash\\*", "--json"}), paths({"search", "X:\\Trash", "--json"}));

    Cli nowhere(With(Volumes(), {"search", "X:\\NoSuchFolder", "--json"}));
    EXPECT_EQ(nowhere.Finish(), 0);
    EXPECT_EQ(nowhere.output, "");
    EXPECT_EQ(nowhere.errors, "kestrex-cli: no files found in X:\\NoSuchFolder\n");

    Cli listWithFolder(With(Volumes(), {"search", "X:", "--pattern", "Trash\\*;*.bin"}));
    EXPECT_EQ(listWithFolder.Finish(), 2);
    EXPECT_NE(listWithFolder.errors.find("cannot name folders"), std::string::npos) << listWithFolder.errors;
}

// The exFAT fixtures as exfat-fuse left them (it clears the table entries of a deleted file or
// folder that had a chain: frag-a.bin and the folder Album) and as a driver that keeps them
// leaves the same volume. Every deleted file with data is listed in its folder with its size and
// time (on the first, Album's files past its first cluster under the lost folder its later
// cluster makes, save the one whose set began in the first cluster); no file of a live folder is
// listed; each file whose clusters are still free comes back byte for byte with its time,
// frag-a.bin along its chain where the chain was kept; no file is reported whole with other
// bytes; the image is not changed.
TEST(Cli, ExFatDeletedFilesAreListedInTheirFoldersAndComeBackAsTheyWere) {
    const struct {
        const char* image;
        std::set<std::string> chainCleared;  // whose data can only be guessed
        std::string folderCleared;           // whose later clusters are found as a lost folder's
        std::set<std::string> splitSets;     // whose set lay across the folder's cleared link
    } cases[] = {
        {"exfat", {"\\frag-a.bin"}, "\\Album\\", {"\\Album\\picture 43.jpg"}},
        {"exfat-kept", {}, "", {}},
    };
    const std::string lostFolder = "\\Lost folder ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = testsupport::FixtureImage(c.image);
        const std::string before = testsupport::Sha256File(image);
        const std::vector<std::string> volume = {"--no-discover", "--volume", "X=" + image};
        const auto manifest = ManifestByPath(c.image);
        // A file of a lost folder stands for the file of that name in the cleared folder.
        const auto manifestPath = [&](const std::string& path) {
            if (path.rfind(lostFolder, 0) != 0) return path;
            return c.folderCleared + path.substr(path.find('\\', lostFolder.size()) + 1);
        };
        Cli search(With(volume, {"search", "X:", "--json", "--lost-folders"}));
        ASSERT_EQ(search.Finish(), 0) << search.errors;
        std::set<std::string> listed;
        for (const auto& line : JsonLines(search.output)) {
            const std::string path = std::string(line["path"]).substr(2);
            SCOPED_TRACE(path);
            const bool lost = path.rfind(lostFolder, 0) == 0;
            EXPECT_TRUE(!lost || !c.folderCleared.empty());
            const auto row = manifest.find(manifestPath(path));
            ASSERT_NE(row, manifest.end());
            EXPECT_NE(row->second.state, "live");
            EXPECT_EQ(line["folder"], "X:" + path.substr(0, path.rfind('\\') + 1));
            EXPECT_EQ(line["folder_known"], !lost);
            EXPECT_EQ(line["size"], row->second.size);
            EXPECT_EQ(std::string(line["modified"]) + "Z", row->second.mtime);
            EXPECT_TRUE(listed.insert(row->first).second);
        }
        for (const auto& [path, row] : manifest) {
            // A file reused since may have lost its set to a later file's as well.
            const bool deleted = row.state == "deleted" && row.size > 0;
            if (deleted) {
                EXPECT_EQ(listed.count(path), c.splitSets.count(path) == 0 ? 1u : 0u) << path;
            }
        }

        const std::string destination = testsupport::FreshFolder(std::string("cli-exfat-") + c.image);
        Cli recover(With(volume, {"recover", "X:", "--to", destination, "--recreate-folders", "--json", "--lost-folders"}));
        recover.Finish();
        const auto results = JsonLines(recover.output);
        ASSERT_EQ(results.size(), listed.size());
        for (const auto& result : results) {
            const std::string path = std::string(result["old"]).substr(2);
            SCOPED_TRACE(path);
            const auto& row = manifest.at(manifestPath(path));
            const std::u16string written = Utf8ToUtf16(result["new"].get<std::string>());
            const std::string data = testsupport::ReadWholeFile(written);
            const bool exact = testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()) == row.sha256;
            if (result["result"] == 776) {
                EXPECT_TRUE(exact);
                EXPECT_EQ(testsupport::ModifiedSeconds(written), testsupport::IsoSeconds(row.mtime));
            }
            if (row.state == "deleted" && c.chainCleared.count(path) == 0) {
                EXPECT_EQ(result["result"], 776);
            } else {
                EXPECT_EQ(result["result"], 777);  // reused since, or its chain cleared
            }
        }
        EXPECT_EQ(testsupport::Sha256File(image), before);
    }
}


// An exFAT volume as the second partition of a disk image, after one of no file system: its MBR
// type (0x07) is NTFS's as well, and the boot sector decides. `--image` attaches it alone and its
// search lists what the volume's own search lists; the whole disk named as one volume names the
// exFAT partition as the one to take.
TEST(Cli, AnExFatPartitionOfADiskIsAttachedAndSearched) {
    const std::string volume = testsupport::FixtureImage("exfat");
    const std::uint64_t size = std::filesystem::file_size(volume);
    ASSERT_EQ(size % 512, 0u);
    const struct {
        unsigned char type;
        std::uint32_t start, sectors;
    } entries[] = {{0x83, 2048, 2048}, {0x07, 4096, static_cast<std::uint32_t>(size / 512)}};
    std::vector<char> disk(4096 * 512ULL, 0);
    for (int i = 0; i < 2; ++i) {
        char* entry = disk.data() + 446 + 16 * i;
        entry[4] = static_cast<char>(entries[i].type);
        std::memcpy(entry + 8, &entries[i].start, 4);
        std::memcpy(entry + 12, &entries[i].sectors, 4);
    }
    disk[510] = 0x55;
    disk[511] = static_cast<char>(0xAA);
    const std::string diskPath = testsupport::TempDir() + "/cli-exfat-disk.img";
    {
        std::ofstream out(diskPath, std::ios::binary);
        out.write(disk.data(), static_cast<std::streamsize>(disk.size()));
        std::ifstream in(volume, std::ios::binary);
        out << in.rdbuf();
    }

    Cli volumes({"--no-discover", "--image", diskPath, "volumes", "--json"});
    ASSERT_EQ(volumes.Finish(), 0) << volumes.errors;
    const auto attached = JsonLines(volumes.output);
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0]["drive"], "D:");
    EXPECT_EQ(attached[0]["file_system"], "exFAT");
    EXPECT_EQ(attached[0]["partition"], 2);
    EXPECT_EQ(attached[0]["size"], size);

    Cli direct({"--no-discover", "--volume", "D=" + volume, "search", "D:", "--json"});
    ASSERT_EQ(direct.Finish(), 0) << direct.errors;
    Cli partition({"--no-discover", "--image", diskPath, "search", "D:", "--json"});
    ASSERT_EQ(partition.Finish(), 0) << partition.errors;
    EXPECT_FALSE(JsonLines(direct.output).empty());
    EXPECT_EQ(partition.output, direct.output);

    Cli whole({"--no-discover", "--volume", "W=" + diskPath, "search", "W:"});
    EXPECT_EQ(whole.Finish(), 3);
    EXPECT_NE(whole.errors.find("2: exFAT"), std::string::npos) << whole.errors;
    EXPECT_NE(whole.errors.find("@2), or attach every"), std::string::npos) << whole.errors;
}
