#include "platform/sources/device_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sources/device_access.h"
#include "platform/sources/partitions.h"
#include "platform/sources/volumes.h"

namespace platform {
namespace {

// An extended partition's container shows in the system's list as a sector or two: no volume
// fits in it.
constexpr std::uint64_t kLeastVolumeBytes = 4096;
// How many entries of a system folder are read at most: a host has a few dozen block devices.
constexpr std::size_t kMostEntries = 4096;

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        if (names.size() >= kMostEntries) break;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A value of the device's uevent file ("PARTNAME=Data"); empty when it has none.
std::string UeventValue(const std::string& folder, const std::string& key) {
    std::ifstream in(folder + "/uevent");
    std::string line;
    for (int n = 0; n < 64 && std::getline(in, line); ++n) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') return line.substr(key.size() + 1);
    }
    return {};
}

// The names in /dev/disk/by-label escape what a file name cannot hold as "\xNN".
std::string UnescapedLabel(const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            text += static_cast<char>(std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            text += name[i];
        }
    }
    return text;
}

// What the system tells of a whole disk: its vendor and model, or for a loop device the file
// behind it.
std::string DiskModel(const std::string& folder) {
    if (std::string backing = SystemFileLine(folder + "/loop/backing_file"); !backing.empty()) return backing;
    std::string model = SystemFileLine(folder + "/device/model");
    if (model.empty()) model = SystemFileLine(folder + "/device/name");  // memory cards
    // A vendor that says something ("SanDisk"), not a bus's ("ATA") or a number ("0x1af4").
    const std::string vendor = SystemFileLine(folder + "/device/vendor");
    if (!vendor.empty() && vendor != "ATA" && vendor.rfind("0x", 0) != 0 && model.rfind(vendor, 0) != 0) {
        model = model.empty() ? vendor : vendor + " " + model;
    }
    return model;
}

// Whether this process may read the device, and if so what its first sector holds.
void Look(BlockDeviceRow& row) {
    struct stat st {};
    if (stat(row.path.c_str(), &st) != 0 || (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode))) {
        row.access = DeviceAccess::NotReadable;
        row.why = "not a block device";
        return;
    }
    // Opened once by hand only to tell "no right" from every other refusal; the source below
    // opens it again as every volume is opened.
    const int fd = open(row.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        row.access = (error == EACCES || error == EPERM) ? DeviceAccess::NeedsPermission : DeviceAccess::NotReadable;
        row.why = std::strerror(error);
        return;
    }
    close(fd);
    std::string error;
    const auto source = VolumeSource::Open(row.path, &error);
    if (source == nullptr) {
        row.access = DeviceAccess::NotReadable;
        const std::string prefix = row.path + ": ";
        row.why = error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
        return;
    }
    row.size = source->Length();
    row.fileSystem = ProbeFileSystem(*source);
    if (row.fileSystem != FsKind::Unknown || row.partition != 0) return;
    PartitionTable table;
    if (ReadPartitionTable(*source, table, &error) && table.scheme != PartitionScheme::None) {
        row.partitions = static_cast<int>(table.partitions.size());
    }
}

std::string LetterText(const VolumeInfo& volume) {
    return volume.letter != 0 ? std::string{static_cast<char>(volume.letter), ':'} : std::string("?");
}

void AddLetters(std::string& to, const std::string& letters) {
    if (letters.empty()) return;
    if (!to.empty()) to += ' ';
    to += letters;
}

}  // namespace

BlockDeviceListing ListBlockDevices() { return ListBlockDevicesUnder("/sys/class/block", "/dev"); }

BlockDeviceListing ListBlockDevicesUnder(const std::string& sysClassBlock, const std::string& devFolder) {
    struct Found {
        BlockDeviceRow row;
        std::string canonical, diskName, diskCanonical;
    };
    std::vector<Found> disks, parts;
    for (const std::string& name : FolderNames(sysClassBlock)) {
        const std::string folder = CanonicalPath(sysClassBlock + "/" + name);
        Found found;
        found.row.path = devFolder + "/" + name;
        found.canonical = CanonicalPath(found.row.path);
        if (folder.empty() || found.canonical.empty()) continue;  // no device file for it here
        char* end = nullptr;
        const std::string sectors = SystemFileLine(folder + "/size");
        found.row.size = std::strtoull(sectors.c_str(), &end, 10) * 512;  // the kernel counts 512-byte sectors
        if (found.row.size < kLeastVolumeBytes) continue;
        if (const std::string number = SystemFileLine(folder + "/partition"); !number.empty()) {
            // A partition's folder lies inside its disk's.
            found.row.partition = std::atoi(number.c_str());
            found.diskName = folder.substr(0, folder.rfind('/'));
            found.diskName = found.diskName.substr(found.diskName.rfind('/') + 1);
            found.row.disk = devFolder + "/" + found.diskName;
            found.diskCanonical = CanonicalPath(found.row.disk);
            found.row.label = UeventValue(folder, "PARTNAME");
            parts.push_back(std::move(found));
        } else {
            found.row.model = DiskModel(folder);
            disks.push_back(std::move(found));
        }
    }

    // The file systems' labels, where the system keeps them as links to the devices.
    std::map<std::string, std::string> labels;
    const std::string byLabel = devFolder + "/disk/by-label";
    for (const std::string& name : FolderNames(byLabel)) {
        if (const std::string target = CanonicalPath(byLabel + "/" + name); !target.empty()) labels[target] = UnescapedLabel(name);
    }

    const std::vector<VolumeInfo> volumes = ListVolumes();
    BlockDeviceListing listing;
    listing.helperInstalled = !OpenDeviceCommand().empty();
    auto complete = [&](Found& found, const std::vector<Found*>& own) {
        BlockDeviceRow& row = found.row;
        if (const auto label = labels.find(found.canonical); label != labels.end()) row.label = label->second;
        Look(row);
        for (const VolumeInfo& volume : volumes) {
            bool same = volume.sourcePath == found.canonical ||
                        (row.partition != 0 && volume.sourcePath == found.diskCanonical && volume.partition == row.partition);
            // A disk counts as attached when a partition of it is: attaching it whole would
            // attach that partition a second time.
            for (const Found* part : own) same = same || volume.sourcePath == part->canonical;
            if (same) AddLetters(row.attachedAs, LetterText(volume));
        }
        listing.rows.push_back(row);
    };
    for (Found& disk : disks) {
        const std::string diskName = disk.row.path.substr(devFolder.size() + 1);
        std::vector<Found*> own;
        for (Found& part : parts) {
            if (part.diskName == diskName) own.push_back(&part);
        }
        std::sort(own.begin(), own.end(), [](const Found* a, const Found* b) { return a->row.partition < b->row.partition; });
        complete(disk, own);
        for (Found* part : own) {
            complete(*part, {});
            part->diskName.clear();  // placed under its disk
        }
    }
    for (Found& part : parts) {
        if (!part.diskName.empty()) complete(part, {});
    }
    return listing;
}

}  // namespace platform
