#include "cli/CliCommands.h"

#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/CliProgress.h"
#include "cli/CliTable.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"
#include "frontend/EngineRun.h"
#include "frontend/RecoverSelection.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "platform/console.h"
#include "platform/volumes.h"
#include "platform/wstring.h"

namespace CliCommands {
namespace {

std::atomic<bool> g_interrupted{false};

BOOL OnControl(DWORD) {
    if (g_interrupted.exchange(true)) return FALSE;  // the second Ctrl-C: end now
    Controller::RequestStop();
    return TRUE;
}

void Complain(const std::string& text) { std::cerr << "kestrex-cli: " << text << '\n'; }
void Complain(DWORD messageNumber) { Complain(Utf16ToUtf8(MessageTexts::Text(messageNumber))); }

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

std::string EngineValue(DWORD value) { return std::to_string(value); }

nlohmann::ordered_json RowJson(const ResultRows::Row& row) {
    return {{"name", Text(row.name)},
            {"folder", row.folderKnown ? Text(row.folder) : std::string()},
            {"path", Text(row.fullName)},
            {"size", row.size},
            {"modified", ResultRows::CalendarText(row.time)},
            {"id1", row.recordId1},
            {"id2", row.recordId2 == RECORD_ID_NONE ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(row.recordId2)},
            {"folder_known", row.folderKnown}};
}

void PrintTable(const std::vector<ResultRows::Row>& rows, std::ostream& out) {
    CliTable::Table table({"NAME", "SIZE", "MODIFIED", "FOLDER", "ID1", "ID2"});
    for (const auto& row : rows) {
        std::string time = ResultRows::CalendarText(row.time);
        time[10] = ' ';
        table.Add({Text(row.name), std::to_string(row.size), time, Text(row.folder), EngineValue(row.recordId1),
                   row.recordId2 == RECORD_ID_NONE ? "-" : EngineValue(row.recordId2)});
    }
    table.Print(out);
    out << rows.size() << (rows.size() == 1 ? " deleted file found\n" : " deleted files found\n");
}

// Runs `shell` while this thread keeps the progress line up to date and prints the message boxes
// the engine asks for; every other report goes to `onReport` (the progress line cleared first, so
// what it prints stands on a line of its own). `refused` says whether a box came: the engines
// ask for one only to refuse the volume (in a search) or the destination (in a recovery).
template <typename OnReport>
EngineRun::Outcome RunShowingProgress(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
                                      bool& refused, OnReport&& onReport) {
    CliProgress::Line progress;
    refused = false;
    const auto outcome = EngineRun::Run(engine, shell, payload, [&](UINT command, const std::vector<BYTE>& block) {
        if (command == ENG_SEARCH_PROGRESS || command == ENG_RECOVER_PROGRESS) {
            const auto p = command == ENG_SEARCH_PROGRESS ? DecodeProgress(block.data(), block.size())
                                                          : DecodeRecoverProgress(block.data(), block.size());
            if (p) progress.Update(p->percent, Text(p->text));
            return;
        }
        progress.Clear();
        if (command == ENG_MESSAGE_BOX) {
            if (const auto box = DecodeMessageBox(block.data(), block.size())) {
                Complain(Text(box->Text));
                refused = true;
            }
            return;
        }
        onReport(command, block);
    });
    progress.Clear();
    return outcome;
}

struct Found {
    int exit = kExitOk;
    Controller::Engine engine = Controller::Engine::Fat;
    std::vector<ResultRows::Row> rows;
};

// Runs the search; `onRow` sees each row as it arrives.
template <typename OnRow>
Found RunSearch(const SearchOptions& options, OnRow&& onRow) {
    Found found;
    const std::u16string folderText = Utf8ToUtf16(options.folder);
    const auto parts = SearchSetup::IsAcceptedFolderText(folderText) ? SearchSetup::SplitFolderText(folderText) : std::nullopt;
    if (!parts) {
        Complain(SearchSetup::MSG_FOLDER_TEXT_INVALID);
        found.exit = kExitUsage;
        return found;
    }
    if (const DWORD refusal = SearchSetup::DriveRefusal(GetDriveTypeW(parts->root.c_str())); refusal != 0) {
        Complain(refusal);
        found.exit = kExitRefused;
        return found;
    }
    WCHAR fileSystem[16] = {};
    if (!GetVolumeInformationW(parts->root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16)) fileSystem[0] = 0;
    found.engine = SearchSetup::EngineForFileSystem(fileSystem);

    const SearchRequest request =
        SearchSetup::MakeSearchRequest(Utf8ToUtf16(options.pattern), *parts, options.subfolders, options.knownFoldersOnly);
    bool refused = false;
    const auto outcome = RunShowingProgress(found.engine, SearchSetup::SearchShell(found.engine), BuildSearchPayload(request),
                                            refused, [&](UINT command, const std::vector<BYTE>& block) {
                                                if (command != ENG_FILE_FOUND) return;
                                                if (const auto report = DecodeFileFound(block.data(), block.size())) {
                                                    found.rows.push_back(ResultRows::FromReport(*report));
                                                    onRow(found.rows.back());
                                                }
                                            });
    if (outcome != EngineRun::Outcome::Ran) {
        Complain("the search could not be started");
        found.exit = kExitFailure;
    } else if (refused) {
        found.exit = kExitRefused;  // the engines ask for a box only when they refuse the volume
    } else if (g_interrupted) {
        Complain("search stopped; the files found so far are listed");
        found.exit = kExitFailure;
    }
    return found;
}

// The rows `ids` name, in list order; nothing and a complaint when an ID names no row.
std::optional<std::vector<const ResultRows::Row*>> Select(const std::vector<ResultRows::Row>& rows,
                                                          const std::vector<std::string>& ids,
                                                          Controller::Engine engine) {
    std::vector<const ResultRows::Row*> selected;
    if (ids.empty()) {
        for (const auto& row : rows) selected.push_back(&row);
        return selected;
    }
    std::vector<bool> chosen(rows.size(), false);
    for (const std::string& id : ids) {
        const std::size_t colon = id.find(':');
        const bool fat = engine == Controller::Engine::Fat;
        if (fat == (colon == std::string::npos)) {
            Complain("--id " + id + ": name a file by " + (fat ? "ID1:ID2 on a FAT volume" : "its ID1 on an NTFS volume"));
            return std::nullopt;
        }
        const DWORD first = RecoverSelection::ParseEngineValue(Utf8ToUtf16(id.substr(0, colon)));
        const DWORD second = fat ? RecoverSelection::ParseEngineValue(Utf8ToUtf16(id.substr(colon + 1))) : 0;
        bool any = false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].recordId1 == first && (!fat || rows[i].recordId2 == second)) chosen[i] = any = true;
        }
        if (!any) {
            Complain("--id " + id + ": no listed file has this ID");
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (chosen[i]) selected.push_back(&rows[i]);
    }
    return selected;
}

const char* ResultWord(DWORD code) {
    switch (code) {
        case RESULT_WRITTEN:
            return "recovered";
        case RESULT_WRITTEN_FILLED:
            return "recovered*";
        case RESULT_FAILED:
            return "failed";
        case RESULT_DEST_FULL:
            return "no-space";
        default:
            return "unknown";
    }
}

}  // namespace

void StopOnInterrupt() { SetConsoleCtrlHandler(OnControl, TRUE); }

int Search(const SearchOptions& options, std::ostream& out) {
    const Found found = RunSearch(options, [&](const ResultRows::Row& row) {
        if (options.json) out << RowJson(row).dump() << '\n' << std::flush;
    });
    if (found.exit == kExitUsage || found.exit == kExitRefused) return found.exit;
    if (!options.json) PrintTable(found.rows, out);
    return found.exit;
}

int Recover(const SearchOptions& search, const RecoverOptions& options, std::ostream& out) {
    const Found found = RunSearch(search, [](const ResultRows::Row&) {});
    if (found.exit != kExitOk) {
        if (g_interrupted) Complain("nothing was recovered");
        return found.exit;
    }
    const auto selected = Select(found.rows, options.ids, found.engine);
    if (!selected) return kExitUsage;
    const std::vector<BYTE> payload = RecoverSelection::BuildPayload(*selected, Utf8ToUtf16(options.destination),
                                                                     options.recreateFolders, found.engine);
    if (payload.empty()) {
        if (!search.json) out << "nothing to recover\n";
        return kExitOk;
    }

    bool refused = false, someFailed = false;
    std::size_t counts[4] = {};
    const auto outcome = RunShowingProgress(
        found.engine, SearchSetup::RecoverShell(found.engine), payload, refused, [&](UINT command, const std::vector<BYTE>& block) {
            if (command != ENG_FILE_RESULT) return;
            const auto result = DecodeFileResult(block.data(), block.size());
            if (!result) return;
            someFailed |= result->resultCode == RESULT_FAILED || result->resultCode == RESULT_DEST_FULL;
            const DWORD codes[4] = {RESULT_WRITTEN, RESULT_WRITTEN_FILLED, RESULT_FAILED, RESULT_DEST_FULL};
            for (int i = 0; i < 4; ++i) counts[i] += result->resultCode == codes[i] ? 1 : 0;
            if (search.json) {
                out << nlohmann::ordered_json{{"result", result->resultCode}, {"old", Text(result->oldName)}, {"new", Text(result->newName)}}
                           .dump()
                    << '\n';
            } else {
                const std::string word = ResultWord(result->resultCode);
                out << word << std::string(word.size() < 11 ? 11 - word.size() : 1, ' ') << Text(result->oldName);
                if (!result->newName.empty()) out << " -> " << Text(result->newName);
                out << '\n';
            }
            out << std::flush;
        });
    if (outcome != EngineRun::Outcome::Ran) {
        Complain("the recovery could not be started");
        return kExitFailure;
    }
    if (refused) return kExitRefused;  // the recover shells ask for a box only to refuse the destination
    if (!search.json) {
        out << counts[0] << " recovered, " << counts[1] << " recovered with overwritten parts filled with \"*\", "
            << counts[2] << " failed, " << counts[3] << " not written for lack of space\n";
    }
    if (g_interrupted) {
        Complain("recovery stopped; the files listed above were handled, no others");
        return kExitFailure;
    }
    return someFailed ? kExitSomeFailed : kExitOk;
}

}  // namespace CliCommands
