/*
 * Recovers files on the engine's own thread. Each step in FileSteps recovers into a Target; an
 * OutputFile either stages a file below the destination or passes bytes to a sink, and records
 * failures in the Target's error_ and full_. Target::Settle then names or removes the staged file,
 * and RunFiles reports each file's result. The destination folder stays held for the whole run,
 * and each named file joins a durable batch that is flushed before the run's end is reported.
 */
#include "engine/common/RecoverShell.h"

#include "engine/common/FueComm.h"
#include "engine/common/MessageTexts.h"
#include "platform/host/hostfiles.h"
#include "platform/win/lasterror.h"

namespace RecoverShell {

namespace {
// The reason is appended only when one is given.
void DestinationBox(const std::u16string& why) {
    std::u16string text = MessageTexts::Text(MSG_DESTINATION_UNUSABLE);
    if (!why.empty()) text += u" Reason: " + why + u".";
    FueComm::MessageBoxToController(text.c_str(), MessageTexts::Text(MSG_RECOVER_CAPTION), MB_ICONSTOP, -1);
}
}  // namespace

// Only the box; RunFiles posts ENG_RECOVER_DONE itself.
void ReportUnflushedDestination() { DestinationBox({}); }

// Also posts ENG_RECOVER_DONE, so the controller sees the run as over.
void ReportUnusableDestination(const std::u16string& why) {
    DestinationBox(why);
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
}

// Every status other than the four result codes, including engine status codes, is reported as
// RESULT_FAILED.
DWORD ResultOf(DWORD status) {
    return status == RESULT_WRITTEN || status == RESULT_WRITTEN_FILLED || status == RESULT_DEST_FULL || status == RESULT_SKIPPED
               ? status
               : RESULT_FAILED;
}

Target::Target(const std::u16string& destination, bool recreateFolders, EngineState& state, bool skipExisting)
    : destination_(destination), recreate_(recreateFolders), skip_(skipExisting), state_(state), space_(destination) {}

namespace {
const std::u16string kNoDestination;
}  // namespace

// A sink target has no destination: OutputFile makes no file and reports no progress for it.
Target::Target(ByteSink& sink, EngineState& state)
    : destination_(kNoDestination), recreate_(false), skip_(false), state_(state), space_(kNoDestination), sink_(&sink) {}

// A commit failure keeps its error in error_ for the result report, and counts as lack of space
// when that error is ERROR_DISK_FULL.
DWORD Target::Settle(DWORD result) {
    newPath_.clear();
    const bool written = result == RESULT_WRITTEN || result == RESULT_WRITTEN_FILLED;
    if (written && !full_) {
        if (staged_.Commit(newPath_)) return result;
        error_ = GetLastError();
        full_ = error_ == ERROR_DISK_FULL;
    }
    staged_.Discard();
    if (result == RESULT_SKIPPED) return result;
    return full_ ? RESULT_DEST_FULL : written ? RESULT_FAILED : result;
}

// Progress 0 and 100 bracket each file only when writing to the destination.
OutputFile::OutputFile(Target& target, const std::u16string& name) : target_(target), name_(name) {
    if (target_.sink_ == nullptr) Progress(0);
}

// The staged file closes the file once it is named or discarded.
OutputFile::~OutputFile() {
    if (target_.sink_ == nullptr) Progress(100);
}

// full_ stays set for the rest of the file, while error_ keeps only the latest error.
void OutputFile::NoteFailure() {
    target_.error_ = GetLastError();
    target_.full_ = target_.full_ || target_.error_ == ERROR_DISK_FULL;
}

DWORD OutputFile::Create(const std::u16string& volumeFolder) {
    if (target_.sink_ != nullptr) return ENG_STATUS_COMPLETED;  // nothing to make: the bytes go to the sink
    if (target_.staged_.Create(file_, target_.destination_, name_, target_.recreate_, volumeFolder) == ENG_STATUS_COMPLETED) {
        return ENG_STATUS_COMPLETED;
    }
    NoteFailure();
    return ENG_STATUS_DEST_NOT_CREATED;
}

// A full sink is noted in sinkFull_, and the copy still counts as a success.
bool OutputFile::Write(const BYTE* data, std::size_t length) {
    if (target_.sink_ != nullptr) {
        target_.sinkFull_ = target_.sinkFull_ || !target_.sink_->Take(data, length);
        return true;  // a full sink ends the copy, not as a failure
    }
    DWORD done = 0;
    if (WriteFile(file_, data, static_cast<DWORD>(length), &done, nullptr) && done == length) return true;
    NoteFailure();
    return false;
}

// A failed time alone does not fail the file, but a full disk met here does (through full_).
void OutputFile::KeepTime(const FILETIME& modifiedUtc) {
    if (target_.sink_ == nullptr && !SetFileTime(file_, nullptr, nullptr, &modifiedUtc)) NoteFailure();
}

void OutputFile::Progress(DWORD percent) const {
    FueComm::KestrunProgressToController(ENG_RECOVER_PROGRESS, percent, name_.c_str());
}

// full_ and error_ are reset for each step, so one file's failure never marks the next. A step
// that is stopped has its partial file discarded and gets no result.
BOOL RunFiles(EngineState& state, const std::u16string& destination, DWORD recoverOptions, FileSteps& steps) {
    const bool recreate = (recoverOptions & RECOVER_OPTION_RECREATE_FOLDERS) != 0;
    const bool skipExisting = (recoverOptions & RECOVER_OPTION_SKIP_EXISTING) != 0;
    const Destination::HeldFolder held(destination);
    Destination::DurableBatch durable;
    Target target(destination, recreate, state, skipExisting);
    BOOL result = TRUE;
    bool durableFailed = false;
    for (std::size_t i = 0; i < steps.Count(); ++i) {
        if (!steps.Ready()) {
            result = FALSE;
            break;
        }
        FueComm::SearchProgressToController(ENG_RECOVER_STARTED, steps.Number(i), steps.StartedText(i));
        target.full_ = false;
        target.error_ = 0;
        const DWORD status = steps.Recover(i, target);
        FueComm::ReportStatus(steps.routine(), -1, static_cast<int>(status), nullptr);
        // The file cut by a stop gets no result, and what was begun of it is removed.
        if (status == ENG_STATUS_STOPPED) {
            target.staged_.Discard();
            break;
        }
        // Named files join the durable batch before the result is reported.
        const DWORD fileResult = target.Settle(ResultOf(status));
        // Named (renamed) before it is handed to the batch, so the flush covers the name too.
        if (!target.newPath_.empty()) durableFailed |= !durable.Written(target.newPath_);
        // A file not written says why, where the destination said it.
        const bool notWritten = fileResult == RESULT_FAILED || fileResult == RESULT_DEST_FULL;
        // The error code goes with a result only when the file was not written.
        FueComm::FileResultToController(fileResult, steps.Number(i), steps.OldName(i), target.newPath_.c_str(),
                                        notWritten ? target.error_ : 0);
    }
    // What was written is on stable storage before the run's end is reported.
    if (!durable.Flush() || durableFailed) ReportUnflushedDestination();
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    if (result) FueComm::DataToController(ENG_RECOVER_SUCCEEDED, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    state = ENGINE_IDLE;
    return result;
}

}  // namespace RecoverShell
