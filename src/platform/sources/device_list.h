// The host's block devices as a list to choose from: every whole disk and each of its
// partitions, with what the system tells of it (size, model, label), what its first sector holds
// when this process may read it, and whether it is attached already. Nothing is attached here:
// the caller attaches the one the user chooses (AttachImage), which also asks for the right to
// read a device this process may not open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sources/volume_source.h"

namespace platform {

enum class DeviceAccess {
    Readable,
    NeedsPermission,  // the device refused this process (EACCES, EPERM): the device helper may open it
    NotReadable,      // anything else (no medium, an I/O error, ...)
};

struct BlockDeviceRow {
    std::string path;        // "/dev/sdb1"
    std::string disk;        // a partition's whole disk ("/dev/sdb"); empty for a whole disk
    int partition = 0;       // a partition's number on its disk, as Linux counts; 0 for a whole disk
    std::uint64_t size = 0;  // bytes
    std::string model;       // a whole disk's vendor and model, where the system tells them
    std::string label;       // the file system's label, else the partition's name, where the system tells them
    DeviceAccess access = DeviceAccess::Readable;
    std::string why;         // NotReadable: the system's reason
    FsKind fileSystem = FsKind::Unknown;  // Readable: what its first sector announces
    int partitions = -1;     // a readable device holding a partition table: its partitions; else -1
    std::string attachedAs;  // "E:" or "E: F:" (a volume without a letter shows as "?"); empty when not attached
    bool Attached() const { return !attachedAs.empty(); }
};

struct BlockDeviceListing {
    std::vector<BlockDeviceRow> rows;  // whole disks by name, each followed by its partitions in number order
    bool helperInstalled = false;      // pkexec and the device helper are there to ask for a device that needs permission
};

// The host's block devices (/sys/class/block, /dev). A device of no size (an empty loop device or
// card reader) is left out. A disk is attached when one of its partitions is: attaching the
// whole of it again would attach that partition twice.
BlockDeviceListing ListBlockDevices();
// The same from another system folder and device folder (a test's own tree, where a device may
// be a regular file).
BlockDeviceListing ListBlockDevicesUnder(const std::string& sysClassBlock, const std::string& devFolder);

}  // namespace platform
