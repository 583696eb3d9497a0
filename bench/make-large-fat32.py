#!/usr/bin/env python3
"""Builds a large FAT32 test volume for the search benchmark without going through a driver.

    bench/make-large-fat32.py OUT.img [--folders-per-top N] [--tops N] [--files-per-folder N]
                              [--cluster BYTES] [--size-mib N]

mkfs.fat makes a real, empty FAT32 volume (1 GiB with 4 KiB clusters unless told otherwise); this
script then writes the folder tree itself: TOPS folders in the root, each with FOLDERS-PER-TOP
sub-folders holding FILES-PER-FOLDER files, one cluster a file (lines of text). A quarter of the files are deleted (entry marked
0xE5, clusters freed), and one sub-folder in ten is deleted whole (its entry marked, its own
cluster and its files' clusters freed; the files' entries inside it left as they were). All
folder clusters come first in the data area. A line "raw=START:END" says which bytes hold the
table and the folders, for the benchmark's raw read.
"""
import argparse
import random
import struct
import subprocess
import sys

EPOCH_DATE = ((2021 - 1980) << 9) | (6 << 5) | 15
EPOCH_TIME = (14 << 11) | (37 << 5) | 29


def entry(name, ext, attr, cluster, size, deleted=False):
    raw = (name.ljust(8)[:8] + ext.ljust(3)[:3]).encode('ascii')
    if deleted:
        raw = b'\xe5' + raw[1:]
    return raw + struct.pack('<BBBHHHHHHHI', attr, 0, 0, EPOCH_TIME, EPOCH_DATE, EPOCH_DATE, cluster >> 16,
                             EPOCH_TIME, EPOCH_DATE, cluster & 0xFFFF, size)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('out')
    p.add_argument('--tops', type=int, default=50)
    p.add_argument('--folders-per-top', type=int, default=100)
    p.add_argument('--files-per-folder', type=int, default=40)
    p.add_argument('--cluster', type=int, default=4096)
    p.add_argument('--size-mib', type=int, default=1024)
    a = p.parse_args()
    size, cluster_bytes = a.size_mib << 20, a.cluster
    rng = random.Random(11)
    with open(a.out, 'wb') as f:
        f.truncate(size)
    subprocess.run(['mkfs.fat', '-F', '32', '-s', str(cluster_bytes // 512), '-n', 'LARGE', a.out], check=True,
                   stdout=subprocess.DEVNULL)
    img = open(a.out, 'r+b')
    boot = img.read(512)
    bps, spc, reserved, fats = struct.unpack_from('<HBHB', boot, 11)
    fat_size, = struct.unpack_from('<I', boot, 36)
    root_cluster, = struct.unpack_from('<I', boot, 44)
    data = (reserved + fats * fat_size) * bps
    total_sectors, = struct.unpack_from('<I', boot, 32)
    total_clusters = (total_sectors - reserved - fats * fat_size) // spc
    fat = bytearray(fat_size * bps)
    fat[0:8] = struct.pack('<II', 0x0FFFFFF8, 0x0FFFFFFF)

    next_cluster = [3]  # the root keeps cluster 2

    def take(count=1):
        first = next_cluster[0]
        next_cluster[0] += count
        return first

    def chain(first, count):
        for c in range(first, first + count - 1):
            struct.pack_into('<I', fat, 4 * c, c + 1)
        struct.pack_into('<I', fat, 4 * (first + count - 1), 0x0FFFFFFF)

    tops = [take() for _ in range(a.tops)]
    subs = [[take() for _ in range(a.folders_per_top)] for _ in tops]
    folder_clusters = next_cluster[0]
    chain(root_cluster, 1)
    clusters = {root_cluster: bytearray(cluster_bytes)}
    file_data = {}  # the files' bytes, so that free clusters hold what deleted files left
    root = bytearray(entry('LARGE', '', 0x08, 0, 0))
    counts = {'files': 0, 'deleted_files': 0, 'deleted_folders': 0, 'listed': 0}
    for t, top in enumerate(tops):
        chain(top, 1)
        root += entry('TOP%05d' % t, '', 0x10, top, 0)
        body = entry('.', '', 0x10, top, 0) + entry('..', '', 0x10, 0, 0)
        for s, sub in enumerate(subs[t]):
            deleted_folder = s % 10 == 9
            body += entry('SUB%05d' % s, '', 0x10, sub, 0, deleted_folder)
            files = entry('.', '', 0x10, sub, 0) + entry('..', '', 0x10, top, 0)
            for n in range(a.files_per_folder):
                deleted = rng.random() < 0.25
                size = rng.choice((0, 100, 2000, 4000))
                cluster = take() if size else 0
                if size and not deleted and not deleted_folder:
                    chain(cluster, 1)
                files += entry('F%07d' % counts['files'], 'TXT', 0x20, cluster, size, deleted)
                if size:
                    line = b'This is file F%07d, one line of its text.\n' % counts['files']
                    file_data[cluster] = (line * (size // len(line) + 1))[:size]
                counts['files'] += 1
                counts['deleted_files'] += deleted
                counts['listed'] += (deleted or deleted_folder) and size > 0
            if deleted_folder:
                counts['deleted_folders'] += 1
            else:
                chain(sub, 1)
            if len(files) > cluster_bytes:
                sys.exit('too many files for one folder cluster')
            clusters[sub] = bytearray(files.ljust(cluster_bytes, b'\0'))
        if len(body) > cluster_bytes:
            sys.exit('too many sub-folders for one folder cluster')
        clusters[top] = bytearray(body.ljust(cluster_bytes, b'\0'))
    if len(root) > cluster_bytes:
        sys.exit('too many top folders for the root cluster')
    clusters[root_cluster] = bytearray(root.ljust(cluster_bytes, b'\0'))
    if next_cluster[0] >= total_clusters:
        sys.exit('volume too small')
    for cluster, body in list(clusters.items()) + list(file_data.items()):
        img.seek(data + (cluster - 2) * cluster_bytes)
        img.write(body)
    for copy in range(fats):
        img.seek((reserved + copy * fat_size) * bps)
        img.write(fat)
    used = sum(1 for c in range(2, total_clusters + 2) if struct.unpack_from('<I', fat, 4 * c)[0] != 0)
    img.seek(bps * 1 + 488)
    img.write(struct.pack('<II', total_clusters - used, next_cluster[0]))
    img.close()

    for tool in (['fsck.fat', '-n', a.out], ['mdir', '-i', a.out, '::/']):
        done = subprocess.run(tool, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env={'MTOOLS_SKIP_CHECK': '1', 'PATH': '/usr/sbin:/usr/bin:/sbin:/bin'})
        if done.returncode != 0:
            sys.exit('%s refused the volume: %s' % (tool[0], done.stderr.strip()))
    folders = a.tops * (1 + a.folders_per_top)
    print('files=%d folders=%d deleted_files=%d deleted_folders=%d listed=%d raw=%d:%d' % (
        counts['files'], folders, counts['deleted_files'], counts['deleted_folders'], counts['listed'],
        reserved * bps, data + (folder_clusters - 2) * cluster_bytes))


if __name__ == '__main__':
    main()
