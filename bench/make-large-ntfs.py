#!/usr/bin/env python3
"""Builds a large NTFS test volume for the search benchmark without going through a driver.

    bench/make-large-ntfs.py OUT.img [--records N] [--deleted D] [--folders F]

mkntfs makes a real, empty 4 GiB volume (a sparse file); this script then moves the MFT to a
fresh stretch of clusters big enough for N records, writes N records itself (folders in a
two-level tree, live files, and deleted files and folders whose records are no longer in use),
the MFT's bitmap, the cluster bitmap, the mirror of the first records and both boot sectors.
Folder indexes are not filled in: the volume opens and its root lists under ntfsinfo and ntfsls,
and every record is as a search reads it. A summary line (counts, MFT extent) ends the output.
"""
import argparse
import random
import struct
import subprocess
import sys

RECORD = 1024
CLUSTER = 4096
VOLUME = 4 << 30
MFT_LCN = 600000          # the new MFT's first cluster: free on a fresh 4 GiB volume
DATA_LCN = 100000         # where deleted files' runs point (content is not looked at)
EPOCH = 132500000000000000  # a FILETIME in 2020


def fixup(rec):
    """Writes the update sequence: stride ends saved into the array, the sequence number put there."""
    seq = 1
    struct.pack_into('<H', rec, 48, seq)
    for i in (1, 2):
        end = i * 512 - 2
        rec[48 + 2 * i:50 + 2 * i] = rec[end:end + 2]
        struct.pack_into('<H', rec, end, seq)


def resident(atype, value, attr_id, name=''):
    name_bytes = name.encode('utf-16-le')
    header = 24 + len(name_bytes)
    header += (-header) % 8
    length = header + len(value)
    length += (-length) % 8
    a = bytearray(length)
    struct.pack_into('<IIBBHHHIH', a, 0, atype, length, 0, len(name), 24, 0, attr_id, len(value), header)
    a[24:24 + len(name_bytes)] = name_bytes
    a[header:header + len(value)] = value
    return a


def nonresident(atype, runs_bytes, clusters, size, attr_id):
    length = 64 + len(runs_bytes) + 1
    length += (-length) % 8
    a = bytearray(length)
    struct.pack_into('<IIBBHHH', a, 0, atype, length, 1, 0, 0, 0, attr_id)
    struct.pack_into('<QQHH4xQQQ', a, 16, 0, max(clusters - 1, 0), 64, 0, clusters * CLUSTER, size, size)
    a[64:64 + len(runs_bytes)] = runs_bytes
    return a


def run_bytes(lcn, clusters):
    def field(v, signed):
        n = 1
        while True:
            try:
                return v.to_bytes(n, 'little', signed=signed)
            except OverflowError:
                n += 1
    # Both fields are read as signed: a length whose top bit would be set takes one more byte.
    length, offset = field(clusters, True), field(lcn, True)
    return bytes([len(length) | len(offset) << 4]) + length + offset


def standard_information(time, attributes=0x20):
    return struct.pack('<QQQQI', time, time, time, time, attributes) + bytes(72 - 36)


def file_name(parent, name, size, directory=False):
    encoded = name.encode('utf-16-le')
    flags = 0x10000000 if directory else 0x20
    return struct.pack('<QQQQQQQII', parent | 1 << 48, EPOCH, EPOCH, EPOCH, EPOCH, size, size, flags, 0) + \
        bytes([len(name), 1]) + encoded


EMPTY_INDEX_ROOT = struct.pack('<IIIB3x', 0x30, 1, 4096, 1) + struct.pack('<IIIB3x', 16, 32, 32, 0) + \
    struct.pack('<QHHI', 0, 16, 0, 2)


def record(number, flags, attributes):
    rec = bytearray(RECORD)
    body = b''.join(attributes) + struct.pack('<II', 0xFFFFFFFF, 0)
    used = 56 + len(body)
    struct.pack_into('<4sHHQHHHHIIQHHI', rec, 0, b'FILE', 48, 3, 0, 1, 1, 56, flags, used, RECORD, 0,
                     len(attributes) + 1, 0, number & 0xFFFFFFFF)
    rec[56:56 + len(body)] = body
    fixup(rec)
    return rec


def unfix(rec):
    """The record with its stride ends put back, so its attributes can be read and reused."""
    rec = bytearray(rec)
    for i in (1, 2):
        rec[i * 512 - 2:i * 512] = rec[48 + 2 * i:50 + 2 * i]
    return rec


def attributes_of(rec):
    out, at = [], struct.unpack_from('<H', rec, 20)[0]
    while True:
        atype, length = struct.unpack_from('<II', rec, at)
        if atype == 0xFFFFFFFF:
            return out
        out.append((atype, bytes(rec[at:at + length])))
        at += length


def fresh_volume(out, size, label):
    """mkntfs on a sparse file of `size` bytes; the open image, its boot sector, the mirror's LCN
    and the first 64 records as mkntfs wrote them (stride ends put back)."""
    with open(out, 'wb') as f:
        f.truncate(size)
    subprocess.run(['mkntfs', '-F', '-q', '-Q', '-c', str(CLUSTER), '-L', label, out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    img = open(out, 'r+b')
    boot = bytearray(img.read(512))
    old_mft, mirror_lcn = struct.unpack_from('<QQ', boot, 0x30)
    img.seek(old_mft * CLUSTER)
    original = [unfix(img.read(RECORD)) for _ in range(64)]
    return img, boot, mirror_lcn, original


def cluster_bitmap_lcn(original):
    """Where $Bitmap (record 6) starts: the LCN of its first run."""
    for t, a in attributes_of(original[6]):
        if t == 0x80:
            runs_at = struct.unpack_from('<H', a, 32)[0]
            header = a[runs_at]
            return int.from_bytes(a[runs_at + 1 + (header & 15):runs_at + 1 + (header & 15) + (header >> 4)], 'little')
    sys.exit('no $Bitmap data run')


def mark_in_use(img, bitmap_lcn, runs):
    """Sets the bits of the clusters of `runs` ((start, length) pairs) in the cluster bitmap."""
    for start, length in runs:
        first, last = start, start + length
        img.seek(bitmap_lcn * CLUSTER + first // 8)
        span = bytearray(img.read((last - 1) // 8 - first // 8 + 1))
        for c in range(first, last):
            span[c // 8 - first // 8] |= 1 << c % 8
        img.seek(bitmap_lcn * CLUSTER + first // 8)
        img.write(span)


def finish_volume(img, boot, size, mirror_lcn, rec0, original, mft_lcn):
    """The mirror holds the first four records as they now are; both boot sectors name the MFT."""
    img.seek(mirror_lcn * CLUSTER)
    img.write(rec0 + b''.join(bytes(original[i]) for i in (1, 2, 3)))
    struct.pack_into('<Q', boot, 0x30, mft_lcn)
    img.seek(0)
    img.write(boot)
    img.seek(size - 512)
    img.write(boot)
    img.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument('out')
    p.add_argument('--records', type=int, default=1 << 20)
    p.add_argument('--deleted', type=int, default=300000)
    p.add_argument('--folders', type=int, default=10000)
    args = p.parse_args()
    n_records = args.records
    rng = random.Random(7)

    img, boot, mirror_lcn, original = fresh_volume(args.out, VOLUME, 'Large')

    mft_clusters = n_records * RECORD // CLUSTER
    bitmap_lcn = MFT_LCN + mft_clusters + 16
    bitmap_bytes = n_records // 8
    bitmap_clusters = -(-bitmap_bytes // CLUSTER)
    mft_bitmap = bytearray(bitmap_clusters * CLUSTER)
    used_runs = [(MFT_LCN, mft_clusters), (bitmap_lcn, bitmap_clusters)]

    # Record 0 again: its own name and information, one run for the data and one for the bitmap.
    keep = [a for t, a in attributes_of(original[0]) if t in (0x10, 0x30)]
    rec0 = record(0, 1, keep + [nonresident(0x80, run_bytes(MFT_LCN, mft_clusters), mft_clusters, n_records * RECORD, 6),
                                nonresident(0xB0, run_bytes(bitmap_lcn, bitmap_clusters), bitmap_clusters, bitmap_bytes, 5)])

    folders_first = 64
    folders = list(range(folders_first, folders_first + args.folders))
    tops = folders[:100]
    parent_of = {}
    for i, number in enumerate(folders):
        parent_of[number] = 5 if i < 100 else tops[i % 100]
    deleted_folders = set(folders[100::50])
    files_first = folders_first + args.folders
    deleted = set(rng.sample(range(files_first, n_records), args.deleted))

    img.seek(MFT_LCN * CLUSTER)
    chunk = bytearray()
    counts = {'deleted_files': 0, 'deleted_with_data': 0, 'live': 0}
    for number in range(n_records):
        if number == 0:
            rec = rec0
            mft_bitmap[0] |= 1
        elif number < len(original) and number < folders_first:
            rec = original[number]
            if rec[:4] == b'FILE':
                fixup(rec)
            in_use = rec[:4] == b'FILE' and struct.unpack_from('<H', rec, 22)[0] & 1
            if in_use:
                mft_bitmap[number // 8] |= 1 << number % 8
        elif number < files_first:
            live = number not in deleted_folders
            name = 'Folder%05d' % number
            attrs = [resident(0x10, standard_information(EPOCH, 0x10), 0),
                     resident(0x30, file_name(parent_of[number], name, 0, True), 1),
                     resident(0x90, EMPTY_INDEX_ROOT, 2, '$I30')]
            rec = record(number, 3 if live else 2, attrs)
            if live:
                mft_bitmap[number // 8] |= 1 << number % 8
        else:
            live = number not in deleted
            parent = rng.choice(folders)
            size = rng.choice((0, 100, 700, 4096, 65536, 1 << 20)) if not live else 64
            name = 'file%07d.%s' % (number, rng.choice(('txt', 'doc', 'jpg', 'bin')))
            attrs = [resident(0x10, standard_information(EPOCH + number), 0),
                     resident(0x30, file_name(parent, name, size), 1)]
            if size <= 700:
                attrs.append(resident(0x80, bytes(size), 2))
            else:
                clusters = -(-size // CLUSTER)
                attrs.append(nonresident(0x80, run_bytes(DATA_LCN + rng.randrange(200000), clusters), clusters, size, 2))
            rec = record(number, 1 if live else 0, attrs)
            if live:
                mft_bitmap[number // 8] |= 1 << number % 8
                counts['live'] += 1
            else:
                counts['deleted_files'] += 1
                counts['deleted_with_data'] += size > 0
        chunk += rec
        if len(chunk) >= 1 << 22:
            img.write(chunk)
            chunk = bytearray()
    img.write(chunk)
    img.seek(bitmap_lcn * CLUSTER)
    img.write(mft_bitmap)

    # Mark the new clusters in the cluster bitmap ($Bitmap, record 6).
    mark_in_use(img, cluster_bitmap_lcn(original), used_runs)
    finish_volume(img, boot, VOLUME, mirror_lcn, rec0, original, MFT_LCN)

    for tool in (['ntfsinfo', '-m', args.out], ['ntfsls', args.out]):
        done = subprocess.run(tool, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit('%s refused the volume: %s' % (tool[0], done.stderr.strip()))
    print('records=%d folders=%d deleted_folders=%d deleted_files=%d deleted_with_data=%d live_files=%d '
          'mft_lcn=%d mft_clusters=%d cluster=%d' % (n_records, args.folders, len(deleted_folders),
                                                     counts['deleted_files'], counts['deleted_with_data'],
                                                     counts['live'], MFT_LCN, mft_clusters, CLUSTER))


if __name__ == '__main__':
    main()
