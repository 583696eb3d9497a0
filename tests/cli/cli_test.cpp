// kestrex-cli driven as a process on the fixture volumes: what it prints, what it writes, and
// its exit codes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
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
    EXPECT_EQ(cells[0], (std::vector<std::string>{"NAME", "SIZE", "MODIFIED", "FOLDER", "ID1", "ID2"}));
    ASSERT_EQ(cells[1].size(), 7u);  // the time's date and hour are two words
    EXPECT_EQ(std::vector<std::string>(cells[1].begin(), cells[1].begin() + 5),
              (std::vector<std::string>{"a.txt", "6000", "2020-09-23", "12:27:00", "X:\\Trash\\"}));
    EXPECT_GT(std::stoul(cells[1][5]), 15u);
    EXPECT_EQ(cells[1][6], "-");
    EXPECT_EQ(cells[2][4], "X:\\Trash\\Sub\\");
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
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;  // part of standard error
    };
    const Case cases[] = {
        {"a drive that is not attached", {"search", "Q:"}, 3, "no volume to search"},
        {"FAT12", {"search", "Z:"}, 3, "FAT16 and FAT32 volumes only"},
        {"a folder text in neither form", {"search", "Trash"}, 2, "Type the folder"},
        {"a destination that is a file", {"recover", "X:", "--to", notAFolder}, 3, "destination folder cannot be used"},
        {"an ID no file has", {"recover", "X:", "--to", destination, "--id", "999999"}, 2, "no listed file"},
        {"a FAT file named by one value", {"recover", "Y:", "--to", destination, "--id", "5"}, 2, "ID1:ID2"},
        {"an ID with junk after it", {"recover", "X:", "--to", destination, "--id", "12x"}, 2, "decimal number"},
        {"a hexadecimal ID", {"recover", "Y:", "--to", destination, "--id", "0x10:2"}, 2, "decimal number"},
        {"no command", {}, 2, "A subcommand is required"},
        {"lost folders with known folders only", {"search", "Y:", "--lost-folders", "--known-folders-only"}, 2, "excludes"},
        {"an image that is not there", {"--volume", "W=/nonexistent.img", "volumes"}, 3, "/nonexistent.img"},
        // A whole-disk image named as one volume: its partitions and how to name them.
        {"a partitioned disk as one volume", {"--volume", "W=" + testsupport::FixtureImage("disk-mbr"), "search", "W:"}, 3,
         "1: NTFS"},
        {"the way out", {"--volume", "W=" + testsupport::FixtureImage("disk-mbr"), "search", "W:"}, 3, "@1), or attach every"},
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
