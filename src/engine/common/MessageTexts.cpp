#include "engine/common/MessageTexts.h"

#include "engine/common/Reports.h"

namespace MessageTexts {

LPCWSTR Text(DWORD id) {
    switch (id) {
        case kProgramTitle:
            return u"Kestrex";
        case MSG_VOLUME_NOT_SUPPORTED:
            return u"This volume cannot be searched: Kestrex reads NTFS, FAT16 and FAT32 volumes only "
                   u"(FAT12 and other file systems are not supported).";
        case MSG_VOLUME_NOT_SET_UP:
            return u"The volume could not be opened and read. It may be damaged, unreadable, or a kind of "
                   u"drive that cannot be searched.";
        case MSG_DESTINATION_UNUSABLE:
            return u"The destination folder cannot be used. Choose a folder on another volume that exists "
                   u"and can be written to.";
        case MSG_RECOVER_CAPTION:
            return u"Recover files";
        case MSG_BIN_LOCATION_CAPTION:
            return u"Recovery Bin";
        case MSG_BIN_LOCATION_UNKNOWN:
            return u"The location does not lie on a volume the Recovery Bin knows. Type a drive (such as "
                   u"D:\\Docs), a volume name, or * for all volumes.";
        default:
            return u"";
    }
}

}  // namespace MessageTexts
