/*
 * Lists every volume that platform::ListVolumes returns, either as one JSON object per line or as
 * rows of an aligned table. JSON lines are written as each volume is seen, while the table is
 * printed once after the loop. For each volume it queries the label and file-system name through
 * the volume's root and checks a volume with no file system for a partition table. It also adds a
 * note when the volume's image is cut short.
 */
#include "cli/CliVolumes.h"

#include <algorithm>

#include "cli/CliJson.h"
#include "cli/CliTable.h"
#include "frontend/ShownText.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace CliVolumes {
namespace {

// Gives the word used in the TYPE column and in the drive_type field; any code not listed here
// reads "unknown".
const char* DriveTypeName(UINT type) {
    switch (type) {
        case DRIVE_REMOVABLE:
            return "removable";
        case DRIVE_FIXED:
            return "fixed";
        case DRIVE_REMOTE:
            return "network";
        case DRIVE_CDROM:
            return "cdrom";
        case DRIVE_RAMDISK:
            return "ramdisk";
        default:
            return "unknown";
    }
}

}  // namespace

void List(std::ostream& out, bool json) {
    CliTable::Table table({"DRIVE", "VOLUME NAME", "SOURCE", "FILE SYSTEM", "LABEL", "SIZE", "TYPE"});
    for (const platform::VolumeInfo& volume : platform::ListVolumes()) {
        // A lettered volume is queried through "X:\", and a volume without a letter through its
        // GUID path.
        const std::u16string root = volume.letter != 0 ? std::u16string{volume.letter, u':', u'\\'} : volume.guidPath;
        WCHAR label[MAX_PATH + 1] = {};
        WCHAR fileSystem[MAX_PATH + 1] = {};
        // On failure both buffers are emptied, so the label and the file system show blank rather
        // than holding whatever the call left there.
        if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
            label[0] = fileSystem[0] = 0;
        }
        const std::string source = platform::SourceText(volume);
        const std::string letter = volume.letter != 0 ? Utf16ToUtf8(std::u16string{volume.letter, u':'}) : std::string();
        // Only a volume whose file-system name came back empty is checked for partitions; its FILE
        // SYSTEM cell then reads "(partitioned disk)", and no partial-image note is added.
        const bool partitioned = fileSystem[0] == 0 && platform::PartitionsOfDisk(root).has_value();
        // An image cut short: "partial image: N of M bytes present".
        const std::string partial = platform::PartialImageNote(volume);
        if (json) {
            CliJson::Line line;
            if (letter.empty()) {
                line.Null("drive");
            } else {
                line.Text("drive", letter);
            }
            if (partial.empty()) {
                line.Null("partial_image");
            } else {
                line.Text("partial_image", partial);
            }
            out << line.Text("volume_name", Utf16ToUtf8(volume.guidPath))
                       .Text("source", volume.sourcePath)
                       .Number("partition", volume.partition)
                       .Text("file_system", Utf16ToUtf8(fileSystem))
                       .Bool("partitioned_disk", partitioned)
                       .Text("label", Utf16ToUtf8(label))
                       .Number("size", volume.length)
                       .Number("present", volume.present)
                       .Text("drive_type", DriveTypeName(volume.driveType))
                       .Finish();
        } else {
            // The label and the file-system name are the volume's own bytes: shown escaped.
            table.Add({letter, Utf16ToUtf8(volume.guidPath), ShownText::Utf8(Utf8ToUtf16(source)),
                       partitioned ? "(partitioned disk)" : ShownText::Utf8(fileSystem) + (partial.empty() ? "" : " (" + partial + ")"), ShownText::Utf8(label),
                       std::to_string(volume.length), DriveTypeName(volume.driveType)});
        }
    }
    // The table can be printed only after the last row, because each column's width depends on
    // every row added.
    if (!json) table.Print(out);
}

}  // namespace CliVolumes
