// The recovery shell over scripted one-file steps: what each file's result names, where a stop
// or a step that cannot get ready ends the run, and how the copy loop answers a stop.
#include "engine/common/RecoverShell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "collect.h"
#include "fixtures.h"
#include "platform/host/hostfiles.h"
#include "platform/win/wstring.h"

namespace {

// One file's scripted behaviour for ScriptedFiles::Recover, indexed the same way as the request's
// entries.
struct FileScript {
    DWORD status;        // what the step gives back (its own when the write fails)
    bool makesFile;      // an output file is made (and written) first
    bool full = false;   // the destination is full when the file is written
};

struct Script {
    std::vector<FileScript> files;
    std::size_t readyFor = SIZE_MAX;  // Ready answers false from this file on
    // Copied into the request's recover options; only the skip-existing case sets one.
    DWORD options = 0;
};

// Handed to the shell through a global because ScriptedShell must be a plain function; it is set
// just before each run and cleared right after.
const Script* g_script = nullptr;
// The engine state Serve works on; every run must leave it idle again.
EngineState g_state{ENGINE_IDLE};

// Answers the shell's questions from the Script: one step per entry, numbered by index, and named
// by the entry path for both the started text and the old name.
class ScriptedFiles final : public RecoverShell::FileSteps {
public:
    ScriptedFiles(const Script& script, const std::vector<FatRecoverEntry>& entries)
        : FileSteps("scripted"), script_(script), entries_(entries) {}
    std::size_t Count() const override { return entries_.size(); }
    // next_ counts Recover calls, so with readyFor 1 the first file is recovered and Ready answers
    // false before the second.
    bool Ready() override { return next_ < script_.readyFor; }
    DWORD Number(std::size_t index) const override { return static_cast<DWORD>(index); }
    LPCWSTR StartedText(std::size_t index) const override { return entries_[index].Path.c_str(); }
    // A file that makes no output hands back its scripted status without touching the destination.
    // Otherwise it creates the output, writes three bytes, and turns a failed create or write into
    // ENG_STATUS_FAILED.
    DWORD Recover(std::size_t index, RecoverShell::Target& target) override {
        ++next_;
        const FileScript& file = script_.files[index];
        if (!file.makesFile) return file.status;
        // Named after the entry path, so entry i becomes "f" followed by i in the destination.
        RecoverShell::OutputFile out(target, entries_[index].Path);
        const BYTE data[3] = {'a', 'b', 'c'};
        if (out.Create(u"") != ENG_STATUS_COMPLETED) return ENG_STATUS_FAILED;
        // Write failures are armed only for a file scripted as full and are disarmed straight
        // after, so later files in the same run write normally.
        platform::hostfiles_testing::FailWritesAfter(file.full ? 1 : -1);
        const bool wrote = out.Write(data, sizeof data);
        platform::hostfiles_testing::FailWritesAfter(-1);
        // A full file therefore returns ENG_STATUS_FAILED here, yet the table expects
        // RESULT_DEST_FULL for it, so the shell reports lack of room from its own view of the
        // write.
        return wrote ? file.status : ENG_STATUS_FAILED;
    }
    LPCWSTR OldName(std::size_t index) const override { return entries_[index].Path.c_str(); }

private:
    const Script& script_;
    const std::vector<FatRecoverEntry>& entries_;
    std::size_t next_ = 0;
};

// Has the request-buffer signature that RunShell calls. Serve parses the FAT recover payload and
// builds the steps from the parsed entries and the global script.
BOOL ScriptedShell(RequestBuffer* request) {
    return RecoverShell::Serve<FatRecoverRequest>(g_state, request, ParseFatRecoverPayload, [](const FatRecoverRequest& parsed) {
        return ScriptedFiles(*g_script, parsed.Entries);
    });
}

// The result code expected for one file, and whether its new name should be the output path or
// empty.
struct Expected {
    DWORD code;
    bool named;
};

// started counts the ENG_RECOVER_STARTED commands expected, which may exceed the results when a
// stop cuts a file.
struct ShellCase {
    const char* what;
    Script script;
    std::vector<Expected> results;
    std::size_t started;
    bool succeeded;
    std::size_t filesLeft;  // files in the destination afterwards
};

TEST(RecoverShell, ReportsEachFileAndEndsTheRunByTheSameRulesForEveryEngine) {
    // Status 75 with no file made is reported as RESULT_FAILED. In the stop case the third file
    // never starts, giving 2 starts, 1 result and 1 file left. With readyFor 1 the run has 1
    // start, fails, and keeps the first file.
    const std::vector<ShellCase> cases = {
        {"written, refused for room, and failed before a file was made",
         {{{RESULT_WRITTEN_FILLED, true}, {RESULT_DEST_FULL, false}, {75, false}}},
         {{RESULT_WRITTEN_FILLED, true}, {RESULT_DEST_FULL, false}, {RESULT_FAILED, false}}, 3, true, 1},
        {"a file that failed once made is removed and not named",
         {{{ENG_STATUS_FAILED, true}}}, {{RESULT_FAILED, false}}, 1, true, 0},
        {"a file that meets a full destination is removed and reported as not written for lack of space",
         {{{RESULT_WRITTEN, true, true}, {RESULT_WRITTEN, true}}}, {{RESULT_DEST_FULL, false}, {RESULT_WRITTEN, true}}, 2, true, 1},
        {"a stop ends the list, and the file it cut gets no result and is removed",
         {{{RESULT_WRITTEN, true}, {ENG_STATUS_STOPPED, true}, {RESULT_WRITTEN, true}}},
         {{RESULT_WRITTEN, true}}, 2, true, 1},
        {"a file already there is reported as skipped, and nothing is made",
         {{{RESULT_SKIPPED, false}, {RESULT_WRITTEN, true}}, SIZE_MAX, RECOVER_OPTION_SKIP_EXISTING},
         {{RESULT_SKIPPED, false}, {RESULT_WRITTEN, true}}, 2, true, 1},
        {"a step that cannot get ready ends the run as failed",
         {{{RESULT_WRITTEN, true}, {RESULT_WRITTEN, true}}, 1}, {{RESULT_WRITTEN, true}}, 1, false, 1},
    };
    for (const ShellCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = testsupport::FreshFolder("recover-shell");
        // A fresh destination per case, so the file count afterwards sees only this run's output.
        FatRecoverRequest request{Utf8ToUtf16(out), c.script.options, {}};
        for (std::size_t i = 0; i < c.script.files.size(); ++i) {
            // Entries are named f0, f1 and so on, matching the new names checked below.
            request.Entries.push_back({0, 0, u"f" + Utf8ToUtf16(std::to_string(i))});
        }
        g_script = &c.script;
        const auto run = testsupport::RunShell(ScriptedShell, BuildRecoverPayload(request));
        g_script = nullptr;

        // The state must be back to idle whether the run succeeded, failed or was stopped.
        EXPECT_EQ(run.returned, c.succeeded ? TRUE : FALSE);
        EXPECT_EQ(g_state.load(), ENGINE_IDLE);
        EXPECT_EQ(static_cast<std::size_t>(std::count(run.commands.begin(), run.commands.end(), ENG_RECOVER_STARTED)), c.started);
        ASSERT_EQ(run.results.size(), c.results.size());
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(run.results[i].resultCode, c.results[i].code) << i;
            EXPECT_EQ(run.results[i].recordId, i);
            EXPECT_EQ(run.results[i].oldName, request.Entries[i].Path);
            EXPECT_EQ(run.results[i].newName, c.results[i].named ? Utf8ToUtf16(out + "/f" + std::to_string(i)) : u"") << i;
        }
        // A successful run ends with DONE then SUCCEEDED; a failed one ends with DONE alone.
        const std::vector<UINT> end = c.succeeded ? std::vector<UINT>{ENG_RECOVER_DONE, ENG_RECOVER_SUCCEEDED}
                                                  : std::vector<UINT>{ENG_RECOVER_DONE};
        ASSERT_GE(run.commands.size(), end.size());
        EXPECT_TRUE(std::equal(end.begin(), end.end(), run.commands.end() - static_cast<std::ptrdiff_t>(end.size())));
        // Only final names are left; each file made has its progress from 0 to 100, however
        // its copy ended.
        std::size_t left = 0;
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            EXPECT_EQ(e.path().filename().string().rfind(".kestrex-", 0), std::string::npos) << e.path();
            ++left;
        }
        EXPECT_EQ(left, c.filesLeft);
        // Only files that were started and make output count; each of them must report exactly one
        // 0 and one 100 progress record.
        const auto made = std::count_if(c.script.files.begin(), c.script.files.begin() + static_cast<std::ptrdiff_t>(c.started),
                                        [](const FileScript& f) { return f.makesFile; });
        const auto& p = run.recoverProgress;
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& r) { return r.percent == 0; }), made);
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& r) { return r.percent == 100; }), made);
    }
}

// A stop asked for while a step is copied ends the copy before the next step; a copy that must
// not leave a step half-done writes the step in hand first.
TEST(RecoverShell, ACopyStopsBeforeTheNextStepOrAfterTheOneInHand) {
    const std::u16string destination = Utf8ToUtf16(testsupport::FreshFolder("recover-shell-stop"));
    const std::u16string name = u"stopped";
    for (const bool finishStep : {false, true}) {
        SCOPED_TRACE(finishStep);
        EngineState state{ENGINE_BUSY};
        RecoverShell::Target target(destination, false, state);
        RecoverShell::OutputFile out(target, name);
        std::vector<ULONGLONG> copied;
        // Ten bytes in steps of 4 would give offsets 0, 4 and 8. The stop set while offset 0 is
        // copied leaves only 0 without finishStep and 0 and 4 with it.
        const DWORD status = out.CopySteps(10, 4, finishStep, [&](ULONGLONG offset, std::size_t length) {
            copied.push_back(offset);
            EXPECT_EQ(length, 4u);
            state = ENGINE_STOP;  // asked while the first step is in hand
            return true;
        });
        EXPECT_EQ(status, ENG_STATUS_STOPPED);
        // Both runs answer ENG_STATUS_STOPPED, and neither reaches offset 8.
        const std::vector<ULONGLONG> expected = finishStep ? std::vector<ULONGLONG>{0, 4} : std::vector<ULONGLONG>{0};
        EXPECT_EQ(copied, expected);
    }
}

}  // namespace
