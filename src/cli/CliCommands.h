// The search and recover commands: the search dialog's steps (folder text, drive type, file
// system, request) and the recover command's request built from the listed rows, each shell run
// on a worker thread while this thread prints what it reports.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace CliCommands {

enum ExitCode : int {
    kExitOk = 0,          // the command ran (a search that found nothing included)
    kExitSomeFailed = 1,  // a recovery where some file could not be written
    kExitUsage = 2,
    kExitRefused = 3,     // the volume or the destination was refused
    kExitFailure = 4,     // anything else, a run stopped by Ctrl-C included
};

struct SearchOptions {
    std::string folder;  // "X:", "X:\Docs", "\\?\Volume{...}\Docs"
    std::string pattern;
    bool subfolders = true;
    bool knownFoldersOnly = false;
    bool lostFolders = false;
    std::string state = "any";  // "any", "partial" or "whole": FileStates::Filter
    // Limits by size and listed time (LimitTexts; empty: none), checked when the options are read.
    std::string minSize, maxSize, modifiedAfter, modifiedBefore;
    bool json = false;
};

struct RecoverOptions {
    std::string destination;  // a host path
    bool recreateFolders = false;
    bool skipExisting = false;  // a file already written by an earlier run is skipped
    std::vector<std::string> ids;  // ID1, or ID1:ID2 on FAT; none: every listed file
};

// Ctrl-C asks the running engine to stop; a second Ctrl-C ends the program at once.
void StopOnInterrupt();

int Search(const SearchOptions& options, std::ostream& out);
int Recover(const SearchOptions& search, const RecoverOptions& options, std::ostream& out);
// Searches, then writes the bytes of the one file `id` names to `out` as its recovery would write
// them ("*" where its clusters are taken now), making no file.
int Cat(const SearchOptions& search, const std::string& id, std::ostream& out);

}  // namespace CliCommands
