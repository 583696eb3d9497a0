#include "cli/CliCommands.h"

#include <atomic>
#include <charconv>
#include <iostream>
#include <sstream>
#include <string>
#include <variant>

#include "cli/CliJson.h"
#include "cli/CliProgress.h"
#include "cli/CliTable.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"
#include "frontend/FilePreview.h"
#include "frontend/FileStates.h"
#include "frontend/LimitTexts.h"
#include "frontend/EngineRun.h"
#include "frontend/FoundFiles.h"
#include "frontend/RecoverSelection.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "frontend/ShownText.h"
#include "platform/host/console.h"
#include "platform/win/wstring.h"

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

// A found file as a JSON line, straight from its record, written into `line` (with `path` as
// scratch): a listing reuses both for every file.
std::string_view RowJson(const FendrelUiRecordHeader& header, std::u16string_view fullName, FoundState state, std::string& path,
                         std::string& line) {
    // The name and the folder are the two ends of the path, split where the record says (a name
    // may hold a "\" of its own).
    const ResultRows::NameParts parts = ResultRows::SplitFullName(fullName, header);
    path.clear();
    AppendUtf8(parts.folder, path);
    const std::size_t folderBytes = path.size();
    AppendUtf8(parts.name, path);
    const FILETIME time{static_cast<DWORD>(header.FileTime), static_cast<DWORD>(header.FileTime >> 32)};
    char calendar[ResultRows::kCalendarChars];
    CliJson::Line json(line);
    json.Text("name", std::string_view(path).substr(folderBytes))
        .Text("folder", std::string_view(path).substr(0, folderBytes))
        .Join("path", "folder", "name")
        .Number("size", header.DataSize)
        .Text("modified", ResultRows::CalendarText(time, calendar))
        .Number("id1", header.RecordId1);
    if (header.RecordId2 == RECORD_ID_NONE) {
        json.Null("id2");
    } else {
        json.Number("id2", header.RecordId2);
    }
    json.Bool("folder_known", parts.folderKnown).Text("state", FileStates::Word(state));
    if (state.state == FILE_STATE_UNKNOWN) {
        json.Null("free_percent");
    } else {
        json.Number("free_percent", state.freePercent);
    }
    return json.Close();
}

// A found file's cells for the table, written into strings that the listing reuses for every
// file.
struct TableRow {
    std::string name, size, state, time, folder, id1, id2;

    void Fill(const FendrelUiRecordHeader& header, std::u16string_view fullName, FoundState left) {
        const ResultRows::NameParts parts = ResultRows::SplitFullName(fullName, header);
        // Names are the volume's: shown escaped, so that none can drive the terminal.
        name.clear();
        ShownText::AppendUtf8(parts.name, name);
        AssignNumber(size, header.DataSize);
        state = FileStates::Cell(left);
        char calendar[ResultRows::kCalendarChars];
        time = ResultRows::CalendarText(FILETIME{static_cast<DWORD>(header.FileTime), static_cast<DWORD>(header.FileTime >> 32)}, calendar);
        time[10] = ' ';
        folder.clear();
        ShownText::AppendUtf8(ResultRows::FolderText(parts), folder);
        AssignNumber(id1, header.RecordId1);
        if (header.RecordId2 == RECORD_ID_NONE) {
            id2.assign(1, '-');
        } else {
            AssignNumber(id2, header.RecordId2);
        }
    }

    static void AssignNumber(std::string& to, std::uint64_t value) {
        char digits[24];
        to.assign(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
    }
};

CliTable::Table FilesTable() { return CliTable::Table({"NAME", "SIZE", "STATE", "MODIFIED", "FOLDER", "ID1", "ID2"}); }

// Runs `shell` while this thread keeps the progress line up to date and prints the message boxes
// the engine asks for; every other report goes to `onReport` (the progress line cleared first, so
// what it prints stands on a line of its own). `refused` says whether a refusal came: the engines
// ask for a stop box only to refuse the volume (in a search) or the destination (in a recovery);
// a warning box says that parts of the volume could not be read.
template <typename OnReport>
EngineRun::Outcome RunShowingProgress(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
                                      bool& refused, std::ostream& out, OnReport&& onReport) {
    CliProgress::Line progress;
    refused = false;
    const auto outcome = EngineRun::Run(
        engine, shell, payload,
        [&](UINT command, std::span<const BYTE> block) {
            if (command == ENG_SEARCH_PROGRESS || command == ENG_RECOVER_PROGRESS) {
                if (!progress.Shown()) return;
                const auto p = command == ENG_SEARCH_PROGRESS ? DecodeProgress(block.data(), block.size())
                                                              : DecodeRecoverProgress(block.data(), block.size());
                if (p) progress.Update(p->percent, ShownText::Utf8(p->text));
                return;
            }
            progress.Clear();
            if (command == ENG_MESSAGE_BOX) {
                if (const auto box = DecodeMessageBox(block.data(), block.size())) {
                    Complain(Text(ShownText::EscapeLines(box->Text)));
                    // A warning (parts of the volume could not be read) leaves the run standing.
                    refused = refused || (box->Style & 0xF0) != MB_ICONWARNING;
                }
                return;
            }
            onReport(command, block);
        },
        // What a batch of reports printed goes out together, not a write per line.
        [&] { out.flush(); });
    progress.Clear();
    return outcome;
}

struct Found {
    int exit = kExitOk;
    Controller::Engine engine = Controller::Engine::Fat;
};

// Runs the search; `onFound` sees each found file's record as it arrives.
template <typename OnFound>
Found RunSearch(const SearchOptions& options, std::ostream& out, OnFound&& onFound) {
    Found found;
    std::string_view bad;
    const auto limits = LimitTexts::Parse({options.minSize, options.maxSize, options.modifiedAfter, options.modifiedBefore}, bad);
    if (!limits) {
        Complain("not a size or a date: " + std::string(bad));
        found.exit = kExitUsage;
        return found;
    }
    const auto setup = SearchSetup::Prepare({Utf8ToUtf16(options.pattern), Utf8ToUtf16(options.folder), options.subfolders,
                                             options.knownFoldersOnly, options.lostFolders, *limits});
    if (const auto* refusal = std::get_if<SearchSetup::Refusal>(&setup)) {
        if (refusal->message != 0) {
            Complain(refusal->message);
        } else {
            Complain(Text(ShownText::EscapeLines(refusal->text)));
        }
        found.exit = refusal->kind == SearchSetup::Refusal::Kind::BadFolderText ? kExitUsage : kExitRefused;
        return found;
    }
    const auto& search = std::get<SearchSetup::Prepared>(setup);
    found.engine = search.engine;
    const FileStates::Filter filter = FileStates::ParseFilter(options.state).value_or(FileStates::Filter::Any);
    bool refused = false;
    std::size_t listed = 0;
    const auto outcome =
        RunShowingProgress(found.engine, search.shell, search.payload, refused, out, [&](UINT command, std::span<const BYTE> block) {
            if (command == ENG_FILE_FOUND && search.names.Keeps(block) &&
                FileStates::Keeps(filter, FoundStateIn(block.data(), block.size()))) {
                ++listed;
                onFound(block);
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
    } else if (const std::u16string nothing = SearchSetup::NothingFoundText(search.folder); listed == 0 && !nothing.empty()) {
        // A folder the volume never had and one with no deleted files look the same here.
        Complain(Text(ShownText::EscapeLines(nothing)));
    }
    return found;
}

// The indexes of the files `ids` name, in list order; nothing and a complaint when an ID names
// no file.
std::optional<std::vector<std::size_t>> Select(const FoundFiles& files, const std::vector<std::string>& ids,
                                               Controller::Engine engine) {
    std::vector<std::size_t> selected;
    if (ids.empty()) {
        for (std::size_t i = 0; i < files.Count(); ++i) selected.push_back(i);
        return selected;
    }
    std::vector<bool> chosen(files.Count(), false);
    for (const std::string& id : ids) {
        const std::size_t colon = id.find(':');
        const bool fat = engine != Controller::Engine::Ntfs;  // FAT and exFAT records carry two keys
        if (fat == (colon == std::string::npos)) {
            Complain("--id " + id + ": name a file by " +
                     (engine == Controller::Engine::ExFat ? "ID1:ID2 on an exFAT volume"
                      : fat                               ? "ID1:ID2 on a FAT volume"
                                                          : "its ID1 on an NTFS volume"));
            return std::nullopt;
        }
        // Decimal, as the listing prints them: "0107" is 107.
        const auto first = RecoverSelection::ParseTypedId(std::string_view(id).substr(0, colon));
        const auto second = fat ? RecoverSelection::ParseTypedId(std::string_view(id).substr(colon + 1)) : std::optional<DWORD>(0);
        if (!first || !second) {
            Complain("--id " + id + ": an ID is a decimal number (ID1, or ID1:ID2 on FAT and exFAT)");
            return std::nullopt;
        }
        bool any = false;
        for (std::size_t i = 0; i < files.Count(); ++i) {
            const FendrelUiRecordHeader header = files.Header(i);
            if (header.RecordId1 == *first && (!fat || header.RecordId2 == *second)) chosen[i] = any = true;
        }
        if (!any) {
            Complain("--id " + id + ": no listed file has this ID");
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < files.Count(); ++i) {
        if (chosen[i]) selected.push_back(i);
    }
    return selected;
}

}  // namespace

void StopOnInterrupt() { SetConsoleCtrlHandler(OnControl, TRUE); }

int Search(const SearchOptions& options, std::ostream& out) {
    // JSON lines go out as the files arrive and nothing is kept; the table keeps its cells,
    // packed, until the widths are known.
    FoundFiles file;  // the one in hand
    std::string path, line;
    TableRow row;
    std::size_t count = 0;
    CliTable::Table table = FilesTable();
    const Found found = RunSearch(options, out, [&](std::span<const BYTE> block) {
        file.Clear();
        if (!file.Add(block)) return;
        ++count;
        if (options.json) {
            out << RowJson(file.Header(0), file.FullName(0), file.State(0), path, line);
        } else {
            row.Fill(file.Header(0), file.FullName(0), file.State(0));
            table.Add({row.name, row.size, row.state, row.time, row.folder, row.id1, row.id2});
        }
    });
    if (found.exit == kExitUsage || found.exit == kExitRefused) return found.exit;
    if (!options.json) {
        table.Print(out);
        out << count << (count == 1 ? " deleted file found\n" : " deleted files found\n");
    }
    return found.exit;
}

int Cat(const SearchOptions& search, const std::string& id, std::ostream& out) {
    FoundFiles files;
    std::ostringstream nothing;  // the search prints nothing of its own: the output is the file's bytes
    const Found found = RunSearch(search, nothing, [&](std::span<const BYTE> block) { files.Add(block); });
    if (found.exit != kExitOk) return found.exit;
    const auto selected = Select(files, {id}, found.engine);
    if (!selected) return kExitUsage;
    if (selected->size() != 1) {
        Complain("--id " + id + ": " + std::to_string(selected->size()) + " listed files have this ID; name one by its folder");
        return kExitUsage;
    }
    // Straight through to the output, a step at a time: a file of any size, in little memory.
    class Passed final : public RecoverShell::ByteSink {
    public:
        explicit Passed(std::ostream& to) : to_(to) {}
        bool Take(const BYTE* data, std::size_t length) override {
            to_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
            return static_cast<bool>(to_) && !g_interrupted;
        }

    private:
        std::ostream& to_;
    } passed(out);
    const FilePreview::Status status = FilePreview::Read(files, selected->front(), found.engine, passed);
    out.flush();
    if (g_interrupted || !out) {
        Complain(g_interrupted ? "stopped; the bytes so far were written" : "the output could not take the bytes");
        return kExitFailure;
    }
    if (!status.Read()) {
        Complain("--id " + id + ": the file could not be read (" +
                 (status.busy ? std::string("the engine is busy") : "engine status " + std::to_string(status.status)) + ")");
        return kExitSomeFailed;
    }
    if (status.Filled()) Complain("--id " + id + ": clusters taken by other files since are given as \"*\"");
    return kExitOk;
}

int Recover(const SearchOptions& search, const RecoverOptions& options, std::ostream& out) {
    // A drive-letter form or a relative path would make a folder of that name wherever the
    // program runs: refused before the volume is searched. (A folder no file can be made in is
    // refused by the recovery itself, with the system's reason, before any file is written.)
    if (!RecoverSelection::AbsoluteDestination(Utf8ToUtf16(options.destination))) {
        Complain("--to " + options.destination +
                 ": name the destination folder by its absolute path on this computer, starting with \"/\" (a drive "
                 "letter such as F:\\Recovered, or a relative path, is not taken)");
        return kExitRefused;
    }
    FoundFiles files;
    const Found found = RunSearch(search, out, [&](std::span<const BYTE> block) { files.Add(block); });
    if (found.exit != kExitOk) {
        if (g_interrupted) Complain("nothing was recovered");
        return found.exit;
    }
    const auto selected = Select(files, options.ids, found.engine);
    if (!selected) return kExitUsage;
    const std::vector<BYTE> payload =
        RecoverSelection::BuildPayload(files, *selected, Utf8ToUtf16(options.destination), options.recreateFolders, found.engine,
                                       options.skipExisting);
    files.Release();
    if (payload.empty()) {
        if (!search.json) out << "nothing to recover\n";
        return kExitOk;
    }

    bool refused = false;
    ResultRows::ResultCounts counts;
    const auto outcome = RunShowingProgress(
        found.engine, SearchSetup::RecoverShell(found.engine), payload, refused, out, [&](UINT command, std::span<const BYTE> block) {
            if (command != ENG_FILE_RESULT) return;
            const auto result = DecodeFileResult(block.data(), block.size());
            if (!result) return;
            counts.Add(result->resultCode, result->oldName, result->newName);
            if (search.json) {
                CliJson::Line line;
                line.Number("result", result->resultCode).Text("old", Text(result->oldName)).Text("new", Text(result->newName));
                if (result->reason == 0) {
                    line.Null("reason");
                } else {
                    line.Text("reason", Text(ResultRows::ReasonText(result->reason)));
                }
                out << line.Finish();
            } else {
                const std::string word = ResultRows::ResultWord(result->resultCode);
                out << word << std::string(word.size() < 11 ? 11 - word.size() : 1, ' ') << ShownText::Utf8(result->oldName);
                if (!result->newName.empty()) out << " -> " << ShownText::Utf8(result->newName);
                if (result->reason != 0) out << " (" << Text(ResultRows::ReasonText(result->reason)) << ")";
                out << '\n';
            }
        });
    if (outcome != EngineRun::Outcome::Ran) {
        Complain("the recovery could not be started");
        return kExitFailure;
    }
    if (refused) return kExitRefused;  // the recover shells ask for a box only to refuse the destination
    if (!search.json) {
        out << counts.recovered << " recovered, " << counts.filled << " recovered with overwritten parts filled with \"*\", "
            << counts.failed << " failed, " << counts.noSpace << " not written for lack of space";
        if (options.skipExisting) out << ", " << counts.skipped << " already there, skipped";
        out << '\n';
    }
    if (g_interrupted) {
        Complain("recovery stopped; the files listed above were handled, no others");
        return kExitFailure;
    }
    return counts.failed + counts.noSpace != 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace CliCommands
