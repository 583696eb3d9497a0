#!/usr/bin/env python3
"""Builds the NTFS volume for the many-files recovery benchmark without going through a driver.

    bench/make-many-ntfs.py OUT.img [--files N] [--folders F] [--live L]

mkntfs makes a real, empty 4 GiB volume (a sparse file); this script then moves the MFT to a
fresh stretch big enough for the records, and writes F live folders (a two-level tree) and N
deleted files spread over them: small files (0-700 bytes) resident in their records, the others
(up to 64 KiB, most of a few KiB) in consecutive free clusters that hold their bytes and stay
free in the cluster bitmap, as a deletion leaves them. With --live, L live files (records in
use, small data resident) are mixed among the deleted ones, as on a volume in use: a search
passes over them and a recovery takes none. The data area is checked to be free on the fresh
volume first. A summary line (counts, bytes) ends the output.
"""
import argparse
import importlib.util
import os
import random
import struct
import subprocess
import sys

spec = importlib.util.spec_from_file_location('large', os.path.join(os.path.dirname(__file__), 'make-large-ntfs.py'))
large = importlib.util.module_from_spec(spec)
spec.loader.exec_module(large)

CLUSTER = large.CLUSTER
RECORD = large.RECORD
VOLUME = 4 << 30
MFT_LCN = 600000
DATA_LCN = 140000          # free on a fresh 4 GiB volume up to the log file's clusters
DATA_END = 524000
RESIDENT_MAX = 700


def main():
    p = argparse.ArgumentParser()
    p.add_argument('out')
    p.add_argument('--files', type=int, default=110000)
    p.add_argument('--folders', type=int, default=3000)
    p.add_argument('--live', type=int, default=0)
    args = p.parse_args()
    rng = random.Random(11)
    # The live files draw from a generator of their own: without them the volume is the same.
    live_rng = random.Random(12)
    live_left, deleted_left = args.live, args.files
    pattern = rng.randbytes(65536 + 4096)

    folders_first = 64
    files_first = folders_first + args.folders
    n_records = files_first + args.files + args.live
    n_records += (-n_records) % (8 * CLUSTER)  # whole clusters of MFT bitmap
    img, boot, mirror_lcn, original = large.fresh_volume(args.out, VOLUME, 'Many')
    cluster_bitmap_lcn = large.cluster_bitmap_lcn(original)

    mft_clusters = n_records * RECORD // CLUSTER
    mft_bitmap_lcn = MFT_LCN + mft_clusters + 16
    mft_bitmap_bytes = n_records // 8
    mft_bitmap_clusters = -(-mft_bitmap_bytes // CLUSTER)
    mft_bitmap = bytearray(mft_bitmap_clusters * CLUSTER)
    keep = [a for t, a in large.attributes_of(original[0]) if t in (0x10, 0x30)]
    rec0 = large.record(0, 1, keep + [
        large.nonresident(0x80, large.run_bytes(MFT_LCN, mft_clusters), mft_clusters, n_records * RECORD, 6),
        large.nonresident(0xB0, large.run_bytes(mft_bitmap_lcn, mft_bitmap_clusters), mft_bitmap_clusters,
                          mft_bitmap_bytes, 5)])

    folders = list(range(folders_first, files_first))
    tops = folders[:60]
    parent_of = {n: (5 if i < 60 else tops[i % 60]) for i, n in enumerate(folders)}

    next_lcn = DATA_LCN
    data = []  # (lcn, bytes) of every non-resident file
    counts = {'resident': 0, 'nonresident': 0, 'bytes': 0, 'live': 0}
    img.seek(MFT_LCN * CLUSTER)
    chunk = bytearray()
    for number in range(n_records):
        if number == 0:
            rec = rec0
            mft_bitmap[0] |= 1
        elif number < folders_first:
            rec = original[number]
            if rec[:4] == b'FILE':
                large.fixup(rec)
                if struct.unpack_from('<H', rec, 22)[0] & 1:
                    mft_bitmap[number // 8] |= 1 << number % 8
        elif number < files_first:
            attrs = [large.resident(0x10, large.standard_information(large.EPOCH, 0x10), 0),
                     large.resident(0x30, large.file_name(parent_of[number], 'Folder%04d' % number, 0, True), 1),
                     large.resident(0x90, large.EMPTY_INDEX_ROOT, 2, '$I30')]
            rec = large.record(number, 3, attrs)
            mft_bitmap[number // 8] |= 1 << number % 8
        elif number < files_first + args.files + args.live and \
                live_left > 0 and live_rng.random() * (live_left + deleted_left) < live_left:
            live_left -= 1
            size = live_rng.randrange(RESIDENT_MAX + 1)
            attrs = [large.resident(0x10, large.standard_information(large.EPOCH + number * 10000000), 0),
                     large.resident(0x30, large.file_name(live_rng.choice(folders), 'live%06d.dat' % number, size), 1),
                     large.resident(0x80, pattern[:size], 2)]
            rec = large.record(number, 1, attrs)
            mft_bitmap[number // 8] |= 1 << number % 8
            counts['live'] += 1
        elif number < files_first + args.files + args.live:
            deleted_left -= 1
            if rng.random() < 0.12:
                size = rng.randrange(RESIDENT_MAX + 1)
            else:
                size = min(65536, RESIDENT_MAX + 1 + int(rng.expovariate(1 / 6000)))
            start = number % 4096
            content = pattern[start:start + size]
            name = 'file%06d.%s' % (number, rng.choice(('txt', 'doc', 'jpg', 'csv', 'bin')))
            attrs = [large.resident(0x10, large.standard_information(large.EPOCH + number * 10000000), 0),
                     large.resident(0x30, large.file_name(rng.choice(folders), name, size), 1)]
            if size <= RESIDENT_MAX:
                attrs.append(large.resident(0x80, content, 2))
                counts['resident'] += 1
            else:
                clusters = -(-size // CLUSTER)
                attrs.append(large.nonresident(0x80, large.run_bytes(next_lcn, clusters), clusters, size, 2))
                data.append((next_lcn, content))
                next_lcn += clusters
                counts['nonresident'] += 1
            counts['bytes'] += size
            rec = large.record(number, 0, attrs)  # not in use, not in the MFT bitmap: deleted
        else:
            rec = bytearray(RECORD)
        chunk += rec
        if len(chunk) >= 1 << 22:
            img.write(chunk)
            chunk = bytearray()
    img.write(chunk)
    img.seek(mft_bitmap_lcn * CLUSTER)
    img.write(mft_bitmap)
    if next_lcn >= DATA_END:
        sys.exit('the data would run into the log file: fewer files, please')

    # The data area must be free on the fresh volume; the deleted files' clusters stay free.
    img.seek(cluster_bitmap_lcn * CLUSTER + DATA_LCN // 8)
    if any(img.read((next_lcn - DATA_LCN) // 8 + 1)):
        sys.exit('the data area is not free on this volume')
    for lcn, content in data:
        img.seek(lcn * CLUSTER)
        img.write(content)

    # The new MFT and its bitmap are in use.
    large.mark_in_use(img, cluster_bitmap_lcn, ((MFT_LCN, mft_clusters), (mft_bitmap_lcn, mft_bitmap_clusters)))
    large.finish_volume(img, boot, VOLUME, mirror_lcn, rec0, original, MFT_LCN)

    done = subprocess.run(['ntfsinfo', '-m', args.out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit('ntfsinfo refused the volume: %s' % done.stderr.strip())
    print('records=%d folders=%d deleted_files=%d resident=%d nonresident=%d bytes=%d live_files=%d' % (
        n_records, args.folders, args.files, counts['resident'], counts['nonresident'], counts['bytes'], counts['live']))


if __name__ == '__main__':
    main()
