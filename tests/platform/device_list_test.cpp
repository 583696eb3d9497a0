// The list of the host's block devices, read from a system tree and device folder of the test's
// own making: the kernel's folders (a partition's inside its disk's, each named in class/block by
// a link) and device files that are links to the fixture images.
#include "platform/sources/device_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/sources/volumes.h"

namespace {

namespace fs = std::filesystem;
using platform::BlockDeviceRow;
using platform::DeviceAccess;
using platform::FsKind;
using testsupport::FixtureImage;

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A device in the system tree: its folder (inside its disk's for a partition), its size in
// 512-byte sectors, and its device file, a link to `image` (none when empty).
struct FakeDevice {
    std::string name, disk;  // disk: empty for a whole disk
    std::uint64_t sectors;
    std::string image;
    int partition = 0;
};

class DeviceTree {
public:
    explicit DeviceTree(const std::vector<FakeDevice>& devices) : root_(testsupport::FreshFolder("device-list")) {
        for (const FakeDevice& d : devices) {
            const fs::path folder = d.disk.empty() ? Sys() / "devices" / d.name : Sys() / "devices" / d.disk / d.name;
            Write(folder / "size", std::to_string(d.sectors));
            if (d.partition != 0) Write(folder / "partition", std::to_string(d.partition));
            fs::create_directories(Sys() / "class" / "block");
            fs::create_symlink(folder, Sys() / "class" / "block" / d.name);
            fs::create_directories(Dev());
            if (!d.image.empty()) fs::create_symlink(d.image, Dev() / d.name);
        }
    }
    fs::path Sys() const { return root_ / "sys"; }
    fs::path Dev() const { return root_ / "dev"; }
    platform::BlockDeviceListing List() const {
        return platform::ListBlockDevicesUnder((Sys() / "class" / "block").string(), Dev().string());
    }

private:
    fs::path root_;
};

// A whole-disk image with two partitions (NTFS as 1, FAT as 5; 2 is the extended container),
// a disk that is one FAT32 volume with a label, a device file that is not a device, and an
// empty loop device.
DeviceTree MakeTree() {
    const std::string fat32 = FixtureImage("fat32"), fat12 = FixtureImage("fat12"), ntfs = FixtureImage("ntfs"),
                      disk = FixtureImage("disk-mbr");
    DeviceTree tree({
        {"sdb", "", fs::file_size(disk) / 512, disk},
        {"sdb1", "sdb", 16384, ntfs, 1},
        {"sdb2", "sdb", 2, disk, 2},
        {"sdb5", "sdb", 69632, fat12, 5},
        {"sdc", "", fs::file_size(fat32) / 512, fat32},
        {"sdd", "", 2048, testsupport::TempDir()},
        {"loop0", "", 0, disk},
        {"sde", "", 2048, ""},  // the system knows it; this folder has no device file for it
    });
    Write(tree.Sys() / "devices" / "sdb" / "device" / "vendor", "SanDisk ");
    Write(tree.Sys() / "devices" / "sdb" / "device" / "model", "Cruzer Blade    ");
    Write(tree.Sys() / "devices" / "sdc" / "device" / "vendor", "ATA");
    Write(tree.Sys() / "devices" / "sdc" / "device" / "model", "Samsung SSD 860");
    Write(tree.Sys() / "devices" / "sdb" / "sdb5" / "uevent", "MAJOR=8\nPARTN=5\nPARTNAME=Photos");
    fs::create_directories(tree.Dev() / "disk" / "by-label");
    fs::create_symlink("../../sdc", tree.Dev() / "disk" / "by-label" / "My\\x20Card");
    return tree;
}

const BlockDeviceRow* RowOf(const platform::BlockDeviceListing& listing, const std::string& name) {
    for (const BlockDeviceRow& row : listing.rows) {
        if (fs::path(row.path).filename() == name) return &row;
    }
    return nullptr;
}

TEST(DeviceList, RowsSayWhatTheSystemAndTheFirstSectorTell) {
    const DeviceTree tree = MakeTree();
    const platform::BlockDeviceListing listing = tree.List();
    struct Expected {
        const char* name;
        const char* disk;
        int partition;
        std::uint64_t size;
        const char* model;
        const char* label;
        DeviceAccess access;
        FsKind fileSystem;
        int partitions;
    };
    const Expected expected[] = {
        {"sdb", "", 0, fs::file_size(FixtureImage("disk-mbr")), "SanDisk Cruzer Blade", "", DeviceAccess::Readable, FsKind::Unknown, 2},
        {"sdb1", "sdb", 1, fs::file_size(FixtureImage("ntfs")), "", "", DeviceAccess::Readable, FsKind::Ntfs, -1},
        {"sdb5", "sdb", 5, fs::file_size(FixtureImage("fat12")), "", "Photos", DeviceAccess::Readable, FsKind::Fat, -1},
        {"sdc", "", 0, fs::file_size(FixtureImage("fat32")), "Samsung SSD 860", "My Card", DeviceAccess::Readable, FsKind::Fat, -1},
        {"sdd", "", 0, 2048 * 512, "", "", DeviceAccess::NotReadable, FsKind::Unknown, -1},
    };
    // Disks by name, each followed by its partitions; nothing of no size, no extended container,
    // nothing without a device file.
    ASSERT_EQ(listing.rows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const BlockDeviceRow& row = listing.rows[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(row.path, (tree.Dev() / e.name).string());
        EXPECT_EQ(row.disk, *e.disk == 0 ? std::string() : (tree.Dev() / e.disk).string());
        EXPECT_EQ(row.partition, e.partition);
        EXPECT_EQ(row.size, e.size);
        EXPECT_EQ(row.model, e.model);
        EXPECT_EQ(row.label, e.label);
        EXPECT_EQ(row.access, e.access);
        EXPECT_EQ(row.fileSystem, e.fileSystem);
        EXPECT_EQ(row.partitions, e.partitions);
        EXPECT_FALSE(row.Attached());
    }
    EXPECT_EQ(RowOf(listing, "sdd")->why, "not a block device");
}

// A device is attached when a volume of it is, by its own path or as a partition of its disk;
// a disk is attached when one of its partitions is, however that partition was attached.
TEST(DeviceList, AttachedDevicesShowTheirLetters) {
    const DeviceTree tree = MakeTree();
    const std::string sdb = (tree.Dev() / "sdb").string();
    {
        std::string error;
        ASSERT_EQ(platform::AttachImage(sdb, &error), 2) << error;  // NTFS and FAT32: D: and E:
        const platform::BlockDeviceListing listing = tree.List();
        EXPECT_EQ(RowOf(listing, "sdb")->attachedAs, "D: E:");
        EXPECT_EQ(RowOf(listing, "sdb1")->attachedAs, "D:");
        EXPECT_EQ(RowOf(listing, "sdb5")->attachedAs, "E:");
        EXPECT_FALSE(RowOf(listing, "sdc")->Attached());
        platform::DetachAllVolumes();
    }
    {
        // The partition's own device file (here the NTFS image) attached by itself.
        testsupport::AttachedFixture y(u'Y', (tree.Dev() / "sdb1").string());
        const platform::BlockDeviceListing listing = tree.List();
        EXPECT_EQ(RowOf(listing, "sdb1")->attachedAs, "Y:");
        EXPECT_EQ(RowOf(listing, "sdb")->attachedAs, "Y:");
        EXPECT_FALSE(RowOf(listing, "sdb5")->Attached());
    }
}

}  // namespace
