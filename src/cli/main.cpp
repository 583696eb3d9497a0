// kestrex-cli: the command-line front end. It attaches volumes, runs the engines' search and
// recover shells exactly as the desktop program does, and prints their reports as tables or
// JSON Lines for people and scripts.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/CliCommands.h"
#include "cli/CliVolumes.h"
#include "frontend/LimitTexts.h"
#include "frontend/VolumeAttach.h"
#include "platform/win/messages.h"
#include "platform/win/wstring.h"

namespace {

// Shown as the program's help text, so the exit codes listed here are the ones kExitUsage,
// kExitRefused and the commands' own results must match.
constexpr const char* kDescription =
    "Kestrex finds deleted files on NTFS, FAT16/FAT32 and exFAT volumes and writes the ones you pick to a folder "
    "elsewhere. It reads the volume's own structures and never writes to it.\n"
    "Exit codes: 0 done; 1 some files could not be recovered; 2 bad usage; 3 the volume or the destination "
    "was refused; 4 any other failure (a run stopped with Ctrl-C included).";

// Both search and recover call this on their own SearchOptions, so values given to one command
// never reach the other; cat registers only a few of these options itself.
void AddSearchOptions(CLI::App& command, CliCommands::SearchOptions& search) {
    command.add_option("FOLDER", search.folder, "the folder to search: X:, X:\\Docs or \\\\?\\Volume{...}\\Docs")->required();
    command.add_option("--pattern", search.pattern, "file-name pattern (* and ?), such as *.docx");
    // A callback rather than a bound bool: whenever the flag appears, subfolders is set to false.
    command.add_flag("--no-subfolders", [&](std::int64_t) { search.subfolders = false; }, "search only FOLDER itself");
    CLI::Option* knownOnly =
        command.add_flag("--known-folders-only", search.knownFoldersOnly, "leave out files whose folder cannot be rebuilt");
    // The two flags exclude each other, so giving both is a parse error and the program exits with
    // code 2.
    command
        .add_flag("--lost-folders", search.lostFolders,
                  "FAT and exFAT: also read the free clusters for folders whose own entry is gone, and list their files under "
                  "X:\\Lost folder NNNNNN\\ (scans all free space)")
        ->excludes(knownOnly);
    // Any word other than the three listed is refused during parsing.
    command.add_option("--state", search.state,
                       "list only files whose data is still whole, or at least in part (partial), or all (any; the default); "
                       "measured at the search from the volume's allocation, an estimate")
        ->check(CLI::IsMember({"any", "partial", "whole"}));
    // The validators only check that the text parses; the options still store the text as given,
    // and the parsed value is thrown away here.
    const CLI::Validator size(
        [](const std::string& text) { return LimitTexts::ParseSize(text) ? std::string() : "not a size: " + text; }, "SIZE");
    const CLI::Validator date(
        [](const std::string& text) { return LimitTexts::ParseDate(text) ? std::string() : "not a date: " + text; }, "DATE");
    command.add_option("--min-size", search.minSize, "list only files of at least SIZE bytes (or with K, M, G: 10K, 2M)")
        ->check(size);
    command.add_option("--max-size", search.maxSize, "list only files of at most SIZE bytes (or with K, M, G)")->check(size);
    command
        .add_option("--modified-after", search.modifiedAfter,
                    "list only files last modified at or after DATE (YYYY-MM-DD[THH:MM[:SS]], the time as listed)")
        ->check(date);
    command
        .add_option("--modified-before", search.modifiedBefore,
                    "list only files last modified before DATE (YYYY-MM-DD[THH:MM[:SS]], the time as listed)")
        ->check(date);
    command.add_flag("--json", search.json, "JSON Lines, one object per line");
}

}  // namespace

int main(int argc, char** argv) {
    // A listing writes hundreds of thousands of lines; standard output keeps its own buffer
    // (flushed after each batch of reports) instead of going through C stdio line by line.
    std::ios::sync_with_stdio(false);
    CLI::App app{kDescription, "kestrex-cli"};
    app.set_version_flag("--version", std::string("kestrex-cli ") + KESTREX_VERSION);
    // Exactly one subcommand is required, so none or two is a parse error.
    app.require_subcommand(1, 1);

    VolumeAttach::Attachments attachments;
    // These options belong to the program, not to a subcommand, and fill the single Attachments
    // used whatever command runs.
    app.add_option("--volume", attachments.volumes, "attach PATH (an image, a device, or partition N of it) as drive X")
        ->type_name("X=PATH[@N]");
    app.add_option("--image", attachments.images, "attach every NTFS, FAT and exFAT partition of PATH with the next free letters")
        ->type_name("PATH");
    // A callback clears discover, so the host's block devices are attached unless this flag is
    // given.
    app.add_flag("--no-discover", [&](std::int64_t) { attachments.discover = false; }, "do not attach the host's block devices");

    bool volumesJson = false;
    CLI::App* volumes = app.add_subcommand("volumes", "list the volume table");
    volumes->add_flag("--json", volumesJson, "JSON Lines, one object per line");

    CliCommands::SearchOptions search;
    CLI::App* searchCommand = app.add_subcommand("search", "list the deleted files of FOLDER whose data can still be found");
    AddSearchOptions(*searchCommand, search);

    CliCommands::SearchOptions recoverSearch;
    CliCommands::RecoverOptions recover;
    CLI::App* recoverCommand = app.add_subcommand("recover", "search FOLDER and write the deleted files found to DEST");
    AddSearchOptions(*recoverCommand, recoverSearch);
    recoverCommand->add_option("--to", recover.destination, "the folder to write to (on another disk)")->required()->type_name("DEST");
    recoverCommand->add_flag("--recreate-folders", recover.recreateFolders, "rebuild each file's folders below DEST");
    recoverCommand->add_flag("--skip-existing", recover.skipExisting,
                             "skip a file whose name is already in DEST with the same size and time (a rerun)");
    recoverCommand->add_option("--id", recover.ids, "recover only this file (ID1, or ID1:ID2 on FAT and exFAT); repeatable");

    CliCommands::SearchOptions catSearch;
    std::string catId;
    CLI::App* catCommand =
        app.add_subcommand("cat", "search FOLDER and write the bytes of the file ID to standard output, as recover would write them");
    catCommand->add_option("FOLDER", catSearch.folder, "the folder to search: X:, X:\\Docs or \\\\?\\Volume{...}\\Docs")->required();
    catCommand->add_option("--id", catId, "the file (ID1, or ID1:ID2 on FAT and exFAT), as the search lists it")->required();
    catCommand->add_option("--pattern", catSearch.pattern, "file-name pattern (* and ?), to search less");
    catCommand->add_flag("--lost-folders", catSearch.lostFolders, "FAT and exFAT: also search the free clusters, as search does");

    // Help and version requests also arrive as a ParseError; app.exit prints them and returns 0,
    // and every other parse error becomes exit code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : CliCommands::kExitUsage;
    }

    // Boxes the engines or the platform show directly go to standard error.
    platform::SetMessageBoxPresenter([](HWND, LPCWSTR text, LPCWSTR, UINT) {
        std::cerr << "kestrex-cli: " << Utf16ToUtf8(text) << '\n';
        return IDOK;
    });
    std::string error;
    // A refused attachment ends the run with code 3 before any command, the volume listing
    // included.
    if (!VolumeAttach::Attach(attachments, &error)) {
        std::cerr << "kestrex-cli: " << error << '\n';
        return CliCommands::kExitRefused;
    }
    CliCommands::StopOnInterrupt();
    // The volume listing always returns 0 once attaching has succeeded.
    if (volumes->parsed()) {
        CliVolumes::List(std::cout, volumesJson);
        return CliCommands::kExitOk;
    }
    if (searchCommand->parsed()) return CliCommands::Search(search, std::cout);
    if (catCommand->parsed()) return CliCommands::Cat(catSearch, catId, std::cout);
    // With exactly one subcommand required and the other three already checked, only recover can
    // remain here.
    return CliCommands::Recover(recoverSearch, recover, std::cout);
}
