#!/usr/bin/env python3
"""Builds large exFAT test volumes for the benchmarks without going through a driver.

    bench/make-large-exfat.py OUT.img [--tops N] [--folders-per-top N] [--files-per-folder N]
                              [--cluster BYTES] [--size-mib N]
    bench/make-large-exfat.py OUT.img --recover [--cluster BYTES] [--size-mib N]

Everything is written here: the boot region and its backup (with their checksum sectors), one
allocation table, the allocation bitmap, an up-case table, and a root holding the bitmap, up-case
and label entries. The image is a sparse file; only the structures (and, with --recover, the two
files' data) take room on disk.

The search volume (the default): TOPS folders in the root, each with FOLDERS-PER-TOP sub-folders
of FILES-PER-FOLDER files of varied sizes (empty to a few MiB). Most files and folders lie in
consecutive clusters (NoFatChain); one sub-folder in seven and one file in ten keep a table
chain, and one file of several clusters in twenty-five is fragmented (its chain in pieces). A
quarter of the files are deleted (sets marked 0x05/0x40/0x41, clusters freed in the bitmap, a
chain left as it was), and one sub-folder in ten is deleted whole (its set marked, its own
clusters and its files' freed; the sets inside it left as they were). Names vary: short ones,
long ones of many name entries, and accented ones. Folder clusters come first in the heap, after
the bitmap, the up-case table and the root. The files' data is not written (it reads as zeros).
Prints the counts, and "raw=START:END": the bytes of the bitmap and all folders, for the
benchmark's raw read. `listed` is what a full search must list: every deleted file with data, and
every file with data inside a deleted folder.

The recovery volume (--recover): two deleted files of 1 GiB of random bytes in the root,
contiguous.bin (NoFatChain, one run) and fragmented.bin (a table chain of many fragments with a
free cluster between them, the chain kept); prints each one's name and SHA-256.
"""
import argparse
import hashlib
import os
import random
import re
import struct
import subprocess
import sys

SECTOR = 512
FAT_OFFSET = 2048  # sectors: the table starts 1 MiB in
GIB = 1 << 30

ATTR_ARCHIVE, ATTR_DIRECTORY = 0x20, 0x10
ALLOCATION_POSSIBLE, NO_FAT_CHAIN = 0x01, 0x02
END_OF_CHAIN = 0xFFFFFFFF


def rotate32(sum_, data, skip=()):
    for i, b in enumerate(data):
        if i in skip:
            continue
        sum_ = (((sum_ & 1) << 31) | (sum_ >> 1)) + b & 0xFFFFFFFF
    return sum_


def rotate16(data, skip=()):
    sum_ = 0
    for i, b in enumerate(data):
        if i in skip:
            continue
        sum_ = (((sum_ & 1) << 15) | (sum_ >> 1)) + b & 0xFFFF
    return sum_


# The up-case table: ASCII and Latin-1 letters mapped to capitals, every other character to
# itself. Compressed as the format allows: 0xFFFF and a count stand for characters that map to
# themselves.
def upcase_map(c):
    if 0x61 <= c <= 0x7A or (0xE0 <= c <= 0xFE and c != 0xF7):
        return c - 0x20
    return c


def upcase_table():
    units, c = [], 0
    while c < 0x10000:
        if upcase_map(c) != c:
            units.append(upcase_map(c))
            c += 1
            continue
        run = c
        while run < 0x10000 and upcase_map(run) == run:
            run += 1
        units += [0xFFFF, run - c]
        c = run
    return struct.pack('<%dH' % len(units), *units)


def name_hash(name):
    upper = ''.join(chr(upcase_map(ord(ch))) for ch in name)
    return rotate16(upper.encode('utf-16-le'))


def timestamp(year, month, day, hour, minute, second):
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second // 2)


def entry_set(name, attributes, first_cluster, data_length, flags, stamp, ten_ms, utc_offset, deleted):
    """A File entry, its Stream Extension and its File Name entries; the checksum is taken over the
    live form, then a deleted set has its in-use bits cleared."""
    units = name.encode('utf-16-le')
    chars = len(units) // 2
    name_entries = (chars + 14) // 15
    out = bytearray(32 * (2 + name_entries))
    offset = 0x80 | (utc_offset & 0x7F)
    struct.pack_into('<BBHH2xIIIBBBBB', out, 0, 0x85, 1 + name_entries, 0, attributes, stamp, stamp, stamp, ten_ms, ten_ms,
                     offset, offset, offset)
    struct.pack_into('<BBxBH2xQ4xIQ', out, 32, 0xC0, flags, chars, name_hash(name), data_length, first_cluster, data_length)
    for n in range(name_entries):
        piece = units[n * 30:(n + 1) * 30]
        out[64 + 32 * n] = 0xC1
        out[66 + 32 * n:66 + 32 * n + len(piece)] = piece
    struct.pack_into('<H', out, 2, rotate16(out, skip=(2, 3)))
    if deleted:
        for e in range(0, len(out), 32):
            out[e] &= 0x7F
    return out


class Volume:
    def __init__(self, size, cluster_bytes):
        self.size, self.cluster_bytes = size, cluster_bytes
        self.spc = cluster_bytes // SECTOR
        sectors = size // SECTOR
        most = sectors // self.spc
        fat_sectors = -(-(most + 2) * 4 // SECTOR)
        self.fat_length = -(-fat_sectors // self.spc) * self.spc
        self.heap = -(-(FAT_OFFSET + self.fat_length) // self.spc) * self.spc
        self.count = (sectors - self.heap) // self.spc
        self.fat = bytearray(4 * (self.count + 2))
        struct.pack_into('<II', self.fat, 0, 0xFFFFFFF8, END_OF_CHAIN)
        self.used = bytearray((self.count + 7) // 8)  # the bitmap
        self.next = 2

    def take(self, count):
        first = self.next
        self.next += max(count, 1)
        if self.next > self.count + 2:
            sys.exit('volume too small: grow --size-mib')
        return first

    def clusters_for(self, size):
        return -(-size // self.cluster_bytes)

    def chain(self, runs):
        flat = [c for first, n in runs for c in range(first, first + n)]
        for c, nxt in zip(flat, flat[1:] + [END_OF_CHAIN]):
            struct.pack_into('<I', self.fat, 4 * c, nxt)

    def mark(self, runs):
        for first, n in runs:
            for c in range(first, first + n):
                self.used[(c - 2) >> 3] |= 1 << ((c - 2) & 7)

    def offset(self, cluster):
        return (self.heap + (cluster - 2) * self.spc) * SECTOR

    def boot_region(self, percent):
        boot = bytearray(SECTOR)
        boot[0:3] = b'\xEB\x76\x90'
        boot[3:11] = b'EXFAT   '
        struct.pack_into('<QQIIIIIIHHBBBBB', boot, 0x40, 0, self.size // SECTOR, FAT_OFFSET, self.fat_length, self.heap,
                         self.count, self.root, 0x4B455845, 0x0100, 0, 9, self.spc.bit_length() - 1, 1, 0x80, percent)
        boot[0x1FE:0x200] = b'\x55\xAA'
        region = bytearray(boot)
        for _ in range(8):  # extended boot sectors, signed
            region += bytes(SECTOR - 4) + b'\x00\x00\x55\xAA'
        region += bytes(2 * SECTOR)  # OEM parameters, reserved
        checksum = rotate32(0, region, skip=(106, 107, 112))
        region += struct.pack('<I', checksum) * (SECTOR // 4)
        return region

    def system_files(self, label, root_clusters=1):
        """Places the bitmap, the up-case table and the root (chained); returns the root's system
        entries."""
        bitmap_clusters = self.clusters_for(len(self.used))
        self.bitmap_cluster = self.take(bitmap_clusters)
        self.upcase = upcase_table()
        self.upcase_cluster = self.take(self.clusters_for(len(self.upcase)))
        self.root, self.root_clusters = self.take(root_clusters), root_clusters
        for first, n in ((self.bitmap_cluster, bitmap_clusters), (self.upcase_cluster, self.clusters_for(len(self.upcase))),
                         (self.root, root_clusters)):
            self.chain([(first, n)])
            self.mark([(first, n)])
        entries = bytearray(96)
        struct.pack_into('<BB18xIQ', entries, 0, 0x81, 0, self.bitmap_cluster, len(self.used))
        struct.pack_into('<B3xI12xIQ', entries, 32, 0x82, rotate32(0, self.upcase), self.upcase_cluster, len(self.upcase))
        units = label.encode('utf-16-le')
        struct.pack_into('<BB', entries, 64, 0x83, len(units) // 2)
        entries[66:66 + len(units)] = units
        return entries

    def write(self, img, clusters):
        """Writes the boot regions, the table, the bitmap, the up-case table and `clusters`
        (cluster -> bytes)."""
        used = sum(bin(b).count('1') for b in self.used)
        region = self.boot_region(used * 100 // self.count)
        for at in (0, len(region)):
            img.seek(at)
            img.write(region)
        img.seek(FAT_OFFSET * SECTOR)
        img.write(self.fat)
        img.seek(self.offset(self.bitmap_cluster))
        img.write(self.used)
        img.seek(self.offset(self.upcase_cluster))
        img.write(self.upcase)
        for cluster, body in sorted(clusters.items()):
            img.seek(self.offset(cluster))
            img.write(body)


def check(out, live_files, live_folders, mount):
    """fsck.exfat must find the volume clean, with the live files and folders written (the root
    counted as a folder); exfat-fuse, when asked, must find them too."""
    done = subprocess.run(['fsck.exfat', '-n', out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = re.search(r'clean\. directories (\d+), files (\d+)', done.stdout)
    if done.returncode != 0 or not found:
        sys.exit('fsck.exfat refused the volume:\n' + done.stdout)
    if (int(found[1]), int(found[2])) != (live_folders + 1, live_files):
        sys.exit('fsck.exfat counts %s folders and %s files, %d and %d were written' % (found[1], found[2], live_folders + 1,
                                                                                          live_files))
    print('fsck.exfat -n: clean, %s folders and %s files as written' % (found[1], found[2]), file=sys.stderr)
    if mount:
        mount_and_count(out, live_files, live_folders)


def search_volume(a):
    v = Volume(a.size_mib << 20, a.cluster)
    rng = random.Random(29)
    # Folders take the clusters their sets need: a top folder's and the root's sets are of names
    # of up to 15 characters (three entries).
    root = v.system_files('LARGE', v.clusters_for(96 * (1 + a.tops)))
    top_clusters = v.clusters_for(96 * a.folders_per_top)
    tops = [v.take(top_clusters) for _ in range(a.tops)]
    # Sub-folders: a cluster each, more when their files' sets need it.
    per_folder = sum(len(entry_set(file_name(i), 0, 0, 0, 0, 0, 0, 0, False)) for i in range(a.files_per_folder))
    sub_clusters = max(1, v.clusters_for(per_folder + 32 * 20))
    subs = [[v.take(sub_clusters) for _ in range(a.folders_per_top)] for _ in tops]
    folders_end = v.next
    clusters = {}
    counts = dict(files=0, folders=a.tops * (1 + a.folders_per_top), deleted_files=0, deleted_folders=0, listed=0,
                  fragmented=0, chained=0, contiguous=0, empty=0)
    sizes = (0, 300, 5000, 40000, 200000, 1500000, 6000000)
    weights = (3, 30, 30, 20, 11, 5, 1)
    number = gone_with_folders = 0
    for t, top in enumerate(tops):
        v.chain([(top, top_clusters)])
        v.mark([(top, top_clusters)])
        body = bytearray()
        for s, sub in enumerate(subs[t]):
            deleted_folder = s % 10 == 9
            folder_chained = s % 7 == 3
            files = bytearray()
            for _ in range(a.files_per_folder):
                deleted = rng.random() < 0.25
                size = rng.choices(sizes, weights)[0]
                if size:
                    size += rng.randrange(1000)
                need = v.clusters_for(size)
                fragmented = need >= 4 and number % 25 == 0
                chained = fragmented or number % 10 == 7
                runs = []
                if fragmented:  # three pieces with a free cluster after each
                    piece = need // 3
                    for n in (piece, piece, need - 2 * piece):
                        runs.append((v.take(n), n))
                        v.take(1)
                elif need:
                    runs.append((v.take(need), need))
                if chained and runs:
                    v.chain(runs)  # a deleted file's chain is left as it was
                if runs and not deleted and not deleted_folder:
                    v.mark(runs)
                flags = ALLOCATION_POSSIBLE | (0 if chained or not runs else NO_FAT_CHAIN)
                stamp = timestamp(2019 + number % 6, 1 + number % 12, 1 + number % 28, number % 24, number % 60, number % 60)
                files += entry_set(file_name(number), ATTR_ARCHIVE, runs[0][0] if runs else 0, size, flags, stamp,
                                   number % 200, (number % 9 - 4) * 4, deleted)
                counts['files'] += 1
                counts['deleted_files'] += deleted
                gone_with_folders += deleted_folder and not deleted
                counts['listed'] += (deleted or deleted_folder) and size > 0
                counts['fragmented'] += fragmented
                counts['chained'] += chained and bool(runs)
                counts['contiguous'] += not chained and bool(runs)
                counts['empty'] += not runs
                number += 1
            clusters[sub] = files.ljust(sub_clusters * v.cluster_bytes, b'\0')
            if folder_chained:
                v.chain([(sub, sub_clusters)])
            if not deleted_folder:
                v.mark([(sub, sub_clusters)])
            counts['deleted_folders'] += deleted_folder
            body += entry_set('Sub %04d' % s, ATTR_DIRECTORY, sub, sub_clusters * v.cluster_bytes,
                              ALLOCATION_POSSIBLE | (0 if folder_chained else NO_FAT_CHAIN), timestamp(2020, 5, 17, 9, 30, 0), 0, 0,
                              deleted_folder)
        clusters[top] = body.ljust(top_clusters * v.cluster_bytes, b'\0')
        root += entry_set('Top %03d' % t, ATTR_DIRECTORY, top, top_clusters * v.cluster_bytes, ALLOCATION_POSSIBLE | NO_FAT_CHAIN,
                          timestamp(2020, 5, 17, 9, 0, 0), 0, 0, False)
    clusters[v.root] = root.ljust(v.root_clusters * v.cluster_bytes, b'\0')
    with open(a.out, 'wb') as f:
        f.truncate(v.size)
    with open(a.out, 'r+b') as img:
        v.write(img, clusters)
    live_files = counts['files'] - counts['deleted_files'] - gone_with_folders
    check(a.out, live_files, counts['folders'] - counts['deleted_folders'], a.mount)
    print(' '.join('%s=%d' % kv for kv in counts.items()) + ' raw=%d:%d' % (v.offset(v.bitmap_cluster), v.offset(folders_end)))


def file_name(number):
    if number % 50 == 0:  # eight name entries
        return 'A rather long file name, as cameras and people write them, number %07d.jpeg' % number
    if number % 97 == 0:
        return 'Café été à Noël %07d.txt' % number
    return 'F%07d.txt' % number


def recover_volume(a):
    v = Volume(a.size_mib << 20, a.cluster)
    root = v.system_files('RECOVER')
    clusters = {}
    need = v.clusters_for(GIB)
    contiguous = [(v.take(need), need)]
    pieces = 512
    fragmented = []
    for i in range(pieces):
        n = need // pieces + (1 if i < need % pieces else 0)
        fragmented.append((v.take(n), n))
        v.take(1)
    v.chain(fragmented)
    live = v.take(1)  # a live file after them, so the volume is not all free space
    v.chain([(live, 1)])
    v.mark([(live, 1)])
    stamp = timestamp(2024, 8, 3, 16, 45, 12)
    root += entry_set('contiguous.bin', ATTR_ARCHIVE, contiguous[0][0], GIB, ALLOCATION_POSSIBLE | NO_FAT_CHAIN, stamp, 37, 8, True)
    root += entry_set('fragmented.bin', ATTR_ARCHIVE, fragmented[0][0], GIB, ALLOCATION_POSSIBLE, stamp, 37, 8, True)
    root += entry_set('kept.txt', ATTR_ARCHIVE, live, 6, ALLOCATION_POSSIBLE, stamp, 0, 8, False)
    clusters[v.root] = root.ljust(v.cluster_bytes, b'\0')
    clusters[live] = b'kept.\n'
    with open(a.out, 'wb') as f:
        f.truncate(v.size)
    rng = random.Random(7)
    with open(a.out, 'r+b') as img:
        v.write(img, clusters)
        for name, runs in (('contiguous.bin', contiguous), ('fragmented.bin', fragmented)):
            digest, left = hashlib.sha256(), GIB
            for first, n in runs:
                img.seek(v.offset(first))
                length = min(left, n * v.cluster_bytes)
                at = 0
                while at < length:
                    block = rng.randbytes(min(1 << 20, length - at))
                    img.write(block)
                    digest.update(block)
                    at += len(block)
                left -= length
            print('%s %d bytes in %d run(s) sha256=%s' % (name, GIB, len(runs), digest.hexdigest()))
    check(a.out, 1, 0, False)


def mount_and_count(out, live_files, live_folders):
    """Mounts the volume read-only through exfat-fuse (on a read-only loop device) and counts its
    live files and folders."""
    point = out + '.mnt'
    os.makedirs(point, exist_ok=True)
    loop = subprocess.run(['losetup', '-f', '--show', '-r', out], stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    try:
        done = subprocess.run(['mount.exfat-fuse', '-o', 'ro', loop, point], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
        if done.returncode != 0:
            sys.exit('exfat-fuse could not mount it: %s' % done.stderr.strip())
        try:
            files = folders = 0
            for _, dirs, names in os.walk(point):
                folders += len(dirs)
                files += len(names)
        finally:
            subprocess.run(['umount', point], check=True)
    finally:
        subprocess.run(['losetup', '-d', loop], check=True)
        os.rmdir(point)
    if (files, folders) != (live_files, live_folders):
        sys.exit('exfat-fuse sees %d files and %d folders, %d and %d were written' % (files, folders, live_files, live_folders))
    print('exfat-fuse (read-only): %d files and %d folders as written' % (files, folders), file=sys.stderr)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('out')
    p.add_argument('--tops', type=int, default=60)
    p.add_argument('--folders-per-top', type=int, default=50)
    p.add_argument('--files-per-folder', type=int, default=70)
    p.add_argument('--cluster', type=int, default=32768)
    p.add_argument('--size-mib', type=int, default=None)
    p.add_argument('--recover', action='store_true')
    p.add_argument('--mount', action='store_true', help='also mount it read-only with exfat-fuse and count the live files')
    a = p.parse_args()
    if a.size_mib is None:
        a.size_mib = 4096 if a.recover else 65536
    (recover_volume if a.recover else search_volume)(a)


if __name__ == '__main__':
    main()
