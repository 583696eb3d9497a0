/*
 * Maps message numbers to the English texts the user sees. Each known number gets a pointer to a
 * string literal, and every other number gets an empty string. Named constants and bare numbers
 * share one switch, so every label must stay distinct or the file will not compile.
 */
#include "engine/common/MessageTexts.h"

#include "engine/common/Reports.h"

namespace MessageTexts {

// The returned pointers are to literals with static storage, so callers may keep them for the life
// of the program. The texts that contain %s expect the caller to put one string where it stands.
LPCWSTR Text(DWORD id) {
    switch (id) {
        case kProgramTitle:
            return u"Kestrex";
        case MSG_VOLUME_NOT_SUPPORTED:
            return u"This volume cannot be searched: Kestrex reads NTFS, FAT16, FAT32 and exFAT volumes only "
                   u"(FAT12 and other file systems are not supported).";
        case MSG_VOLUME_NOT_SET_UP:
            return u"The volume could not be opened and read. It may be damaged, unreadable, or a kind of "
                   u"drive that cannot be searched.";
        case MSG_DESTINATION_UNUSABLE:
            return u"The destination folder cannot be used. Choose a folder on another volume that exists "
                   u"and can be written to.";
        case MSG_SEARCH_INCOMPLETE:
            return u"Parts of this volume could not be read, so the list of deleted files may be incomplete. "
                   u"Not read: %s.";
        case MSG_SEARCH_FOLDERS_DAMAGED:
            return u"Some folders of this volume are damaged or too deep to name in full: %s. Their deleted files "
                   u"are listed all the same, those without a full path with the folder unknown.";
        case MSG_PARTIAL_IMAGE:
            // The escaped quotes show as "*" on screen, the same marker the recovered files use
            // for missing data.
            return u"The image holds only part of this volume (%s): what lies past its end is missing, and "
                   u"recovered files are filled with \"*\" where their data is missing.";
        case MSG_RECOVER_CAPTION:
            return u"Recover files";
        case MSG_BIN_LOCATION_CAPTION:
            return u"Recovery Bin";
        case MSG_BIN_LOCATION_UNKNOWN:
            // Each doubled backslash in the source is one backslash on screen, so the example
            // reads D:\Docs.
            return u"The location does not lie on a volume the Recovery Bin knows. Type a drive (such as "
                   u"D:\\Docs), a volume name, or * for all volumes.";
        // The search dialog's refusals.
        case 107:
            return u"This is a network drive. Deleted files can be searched for only on a volume attached to this "
                   u"computer (a disk, a partition, or a disk image).";
        case 109:
            return u"This is an optical disc. Deleted files cannot be searched for on CD or DVD volumes.";
        case 110:
            return u"This is a RAM disk. Deleted files cannot be searched for on it.";
        case 111:
            return u"There is no volume to search at this location. Attach the disk, partition or image first.";
        case 144:
            return u"Search";
        case 145:
            // The eight backslashes in the source show as two on screen, so the example reads
            // \\?\Volume{...}\Docs.
            return u"Type the folder to search as a drive and path (such as D:\\Docs) or as a volume name "
                   u"(\\\\?\\Volume{...}\\Docs).";
        case 449:
            return u"(folder unknown)";
        // Lines of the recovery's result log.
        case 101:
            return u"Recovered as %s";
        case 102:
            return u"Recovered as %s; parts overwritten by other files are filled with \"*\"";
        case 104:
            return u"Could not recover %s";
        case 377:
            return u"Not enough free space in the destination for %s";
        // Never null: an unknown number yields "", so a caller can test the first character to
        // learn whether a text exists.
        default:
            return u"";
    }
}

}  // namespace MessageTexts
