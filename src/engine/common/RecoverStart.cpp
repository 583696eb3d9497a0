/*
 * Posts the controller's two failure reports for a recovery's destination: the message box alone,
 * or the box followed by ENG_RECOVER_DONE.
 */
#include "engine/common/RecoverStart.h"

#include "engine/common/FueComm.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"

namespace RecoverStart {

void ReportUnflushedDestination() {
    FueComm::MessageBoxToController(MessageTexts::Text(MSG_DESTINATION_UNUSABLE), MessageTexts::Text(MSG_RECOVER_CAPTION),
                                    MB_ICONSTOP, -1);
}

void ReportUnusableDestination() {
    ReportUnflushedDestination();
    // Posted after the box, so the run's end follows the user's notice.
    FueComm::DataToController(ENG_RECOVER_DONE, nullptr, 0, STATUS_MSG_RECOVER_DONE);
}

}  // namespace RecoverStart
