// Runs an engine shell on the test's thread with a window that collects every report it posts,
// decoded, taking and freeing each block as the front ends do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/Reports.h"
#include "engine/common/Requests.h"

namespace testsupport {

struct Collected {
    BOOL returned = FALSE;
    std::vector<UINT> commands;
    std::vector<FileFoundReport> files;
    std::vector<ProgressReport> progress;
    std::vector<std::u16string> boxes;
    std::vector<FileResultReport> results;
    std::vector<ProgressReport> recoverProgress;  // ENG_RECOVER_PROGRESS
};

using Shell = BOOL (*)(RequestBuffer*);
// `onReport` sees each report as it is posted (after it was decoded into `Collected`).
using ReportWatcher = std::function<void(UINT command, const Collected& so)>;

Collected RunShell(Shell shell, const std::vector<BYTE>& payload, const ReportWatcher& onReport = {});

// Searches X:\ for everything (the NTFS or the FAT engine), then recovers every listed file into
// `destination` with its folders recreated.
struct SearchAndRecovery {
    Collected search;
    Collected recovery;
};
SearchAndRecovery SearchAndRecoverAll(bool ntfs, const std::string& destination);
// The same through the shells of `engine`.
SearchAndRecovery SearchAndRecoverAll(Controller::Engine engine, const std::string& destination);

// A search request over X:\ by default.
SearchRequest Search(std::u16string root = u"X:\\", std::u16string pattern = u"", std::u16string path = u"\\",
                     DWORD subfolders = 1, WORD options = SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);

}  // namespace testsupport
