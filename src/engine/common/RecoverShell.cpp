#include "engine/common/RecoverShell.h"

#include "engine/common/FueComm.h"
#include "engine/common/MessageTexts.h"
#include "platform/host/hostfiles.h"

namespace RecoverShell {

void ReportUnflushedDestination() {
    FueComm::MessageBoxToController(MessageTexts::Text(MSG_DESTINATION_UNUSABLE), MessageTexts::Text(MSG_RECOVER_CAPTION),
                                    MB_ICONSTOP, -1);
}

void ReportUnusableDestination() {
    ReportUnflushedDestination();
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
}

DWORD ResultOf(DWORD status) {
    return status == RESULT_WRITTEN || status == RESULT_WRITTEN_FILLED || status == RESULT_DEST_FULL ? status : RESULT_FAILED;
}

Target::Target(const std::u16string& destination, bool recreateFolders, EngineState& state)
    : destination_(destination), recreate_(recreateFolders), state_(state), space_(destination) {}

OutputFile::OutputFile(Target& target, const std::u16string& name) : target_(target), name_(name) { Progress(0); }

OutputFile::~OutputFile() {
    // The file is whole on disk (closed) by the time its progress reads 100.
    if (file_.handle != INVALID_HANDLE_VALUE) CloseHandle(file_.handle);
    file_.handle = INVALID_HANDLE_VALUE;
    Progress(100);
}

DWORD OutputFile::Create(const std::u16string& volumeFolder) {
    return Destination::CreateUniqueOutputFile(file_.handle, target_.destination_, name_, target_.recreate_, volumeFolder,
                                               target_.newPath_) == ENG_STATUS_COMPLETED
               ? ENG_STATUS_COMPLETED
               : ENG_STATUS_DEST_NOT_CREATED;
}

bool OutputFile::Write(const BYTE* data, std::size_t length) {
    DWORD done = 0;
    return WriteFile(file_.handle, data, static_cast<DWORD>(length), &done, nullptr) && done == length;
}

void OutputFile::KeepTime(const FILETIME& modifiedUtc) { SetFileTime(file_.handle, nullptr, nullptr, &modifiedUtc); }

void OutputFile::Progress(DWORD percent) const {
    FueComm::KestrunProgressToController(ENG_RECOVER_PROGRESS, percent, name_.c_str());
}

BOOL RunFiles(EngineState& state, const std::u16string& destination, DWORD recoverOptions, FileSteps& steps) {
    const bool recreate = (recoverOptions & RECOVER_OPTION_RECREATE_FOLDERS) != 0;
    const Destination::HeldFolder held(destination);
    Destination::DurableBatch durable;
    Target target(destination, recreate, state);
    BOOL result = TRUE;
    bool durableFailed = false;
    for (std::size_t i = 0; i < steps.Count(); ++i) {
        if (!steps.Ready()) {
            result = FALSE;
            break;
        }
        FueComm::SearchProgressToController(ENG_RECOVER_STARTED, steps.Number(i), steps.StartedText(i));
        target.newPath_.clear();
        const DWORD status = steps.Recover(i, target);
        FueComm::ReportStatus(steps.routine(), -1, static_cast<int>(status), nullptr);
        // The file cut by a stop gets no result: what was begun of it stays, unreported.
        if (status == ENG_STATUS_STOPPED) break;
        const DWORD fileResult = ResultOf(status);
        if ((fileResult == RESULT_FAILED && !steps.NamesFailedFile()) || fileResult == RESULT_DEST_FULL) {
            target.newPath_.clear();
        }
        if (!target.newPath_.empty()) durableFailed |= !durable.Written(target.newPath_);
        FueComm::FileResultToController(fileResult, steps.Number(i), steps.OldName(i), target.newPath_.c_str());
    }
    // What was written is on stable storage before the run's end is reported.
    if (!durable.Flush() || durableFailed) ReportUnflushedDestination();
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    if (result) FueComm::DataToController(ENG_RECOVER_SUCCEEDED, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    state = ENGINE_IDLE;
    return result;
}

}  // namespace RecoverShell
