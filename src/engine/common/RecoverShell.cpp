#include "engine/common/RecoverShell.h"

#include "engine/common/FueComm.h"
#include "engine/common/MessageTexts.h"
#include "platform/host/hostfiles.h"
#include "platform/win/lasterror.h"

namespace RecoverShell {

namespace {
void DestinationBox(const std::u16string& why) {
    std::u16string text = MessageTexts::Text(MSG_DESTINATION_UNUSABLE);
    if (!why.empty()) text += u" Reason: " + why + u".";
    FueComm::MessageBoxToController(text.c_str(), MessageTexts::Text(MSG_RECOVER_CAPTION), MB_ICONSTOP, -1);
}
}  // namespace

void ReportUnflushedDestination() { DestinationBox({}); }

void ReportUnusableDestination(const std::u16string& why) {
    DestinationBox(why);
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
}

DWORD ResultOf(DWORD status) {
    return status == RESULT_WRITTEN || status == RESULT_WRITTEN_FILLED || status == RESULT_DEST_FULL || status == RESULT_SKIPPED
               ? status
               : RESULT_FAILED;
}

Target::Target(const std::u16string& destination, bool recreateFolders, EngineState& state, bool skipExisting)
    : destination_(destination), recreate_(recreateFolders), skip_(skipExisting), state_(state), space_(destination),
      writer_(destination, recreateFolders) {}

OutputFile::OutputFile(Target& target, const std::u16string& name) : target_(target), name_(name) { Progress(0); }

OutputFile::~OutputFile() { Progress(100); }

DWORD OutputFile::Create(const std::u16string& volumeFolder) {
    target_.writer_.Begin(name_, volumeFolder);
    return ENG_STATUS_COMPLETED;
}

void OutputFile::Progress(DWORD percent) const {
    FueComm::KestrunProgressToController(ENG_RECOVER_PROGRESS, percent, name_.c_str());
}

BOOL RunFiles(EngineState& state, const std::u16string& destination, DWORD recoverOptions, FileSteps& steps) {
    const bool recreate = (recoverOptions & RECOVER_OPTION_RECREATE_FOLDERS) != 0;
    const bool skipExisting = (recoverOptions & RECOVER_OPTION_SKIP_EXISTING) != 0;
    const Destination::HeldFolder held(destination);  // for the skip checks made on this thread
    Target target(destination, recreate, state, skipExisting);
    BOOL result = TRUE;
    for (std::size_t i = 0; i < steps.Count(); ++i) {
        if (!steps.Ready()) {
            result = FALSE;
            break;
        }
        FueComm::SearchProgressToController(ENG_RECOVER_STARTED, steps.Number(i), steps.StartedText(i));
        const DWORD status = steps.Recover(i, target);
        FueComm::ReportStatus(steps.routine(), -1, static_cast<int>(status), nullptr);
        // The file cut by a stop gets no result, and what was begun of it is removed.
        if (status == ENG_STATUS_STOPPED) {
            target.writer_.Drop();
            break;
        }
        target.writer_.End(ResultOf(status), steps.Number(i), steps.OldName(i));
    }
    // Every file settled and reported, and what was written on stable storage, before the
    // run's end is reported.
    if (!target.writer_.Finish()) ReportUnflushedDestination();
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    if (result) FueComm::DataToController(ENG_RECOVER_SUCCEEDED, nullptr, 0, STATUS_MSG_RECOVER_DONE);
    state = ENGINE_IDLE;
    return result;
}

}  // namespace RecoverShell
