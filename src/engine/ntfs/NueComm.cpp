/*
 * Turns the NTFS engine's findings into controller reports; a deleted file's record number, split
 * time and split size are packed into one record header and posted with its full name.
 */
#include "engine/ntfs/NueComm.h"

#include "engine/common/FueComm.h"
#include "engine/common/Reports.h"

namespace NueComm {

BOOL DeletedFileToController(DWORD fileRecordNumber, std::u16string_view fullName, DWORD timeLow, DWORD timeHigh,
                             DWORD sizeLow, DWORD sizeHigh, BOOL folderUnknown, std::size_t nameChars, FoundState state) {
    FendrelUiRecordHeader header{};
    // Every record is marked NTFS; the folder-unknown flag is added only when asked.
    header.RecordFlags = RECORD_FLAG_NTFS | (folderUnknown ? RECORD_FLAG_FOLDER_UNKNOWN : 0);
    header.RecordId1 = fileRecordNumber;
    header.RecordId2 = RECORD_ID_NONE;
    // The halves join high first: high 1 and low 5 give 4294967301.
    header.DataSize = (static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow;
    header.FileTime = (static_cast<ULONGLONG>(timeHigh) << 32) | timeLow;
    return FueComm::PostFileFound(header, fullName, nameChars, kMaxPostedRecordBytes, state);
}

BOOL FileResultToController(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName) {
    return FueComm::PostFileResult(resultCode, recordId, oldName, newName);
}

BOOL SearchProgressToController(UINT command, DWORD percent) {
    // Progress carries an empty text.
    return FueComm::SearchProgressToController(command, percent, u"");
}

}  // namespace NueComm
