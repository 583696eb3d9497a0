#!/usr/bin/env python3
"""Builds the NTFS volume for the recovery benchmark without going through a driver.

    bench/make-recover-ntfs.py OUT.img

mkntfs makes a real, empty 1 TiB volume (a sparse file); this script then writes three deleted
files into free records of its MFT, their data into free clusters (left free in the bitmap, as a
deletion leaves them):
  plain.bin  1 GiB in one run;
  frag.bin   1 GiB in as many fragments as one record's mapping pairs hold;
  comp.bin   LZNT1-compressed (a 64-byte pattern per unit), as many 64 KiB units as one record's
             mapping pairs hold.
Files with more runs than a record holds need an attribute list, which the engine does not
follow, so a record's room bounds the fragments and units. Prints one line per file.
"""
import importlib.util
import os
import struct
import subprocess
import sys

spec = importlib.util.spec_from_file_location('large', os.path.join(os.path.dirname(__file__), 'make-large-ntfs.py'))
large = importlib.util.module_from_spec(spec)
spec.loader.exec_module(large)

CLUSTER = large.CLUSTER
VOLUME = 1 << 40
GIB = 1 << 30
ROOM = 640  # bytes of mapping pairs one record has left beside its name and information


def mapping_pairs(runs):
    out, previous = bytearray(), 0
    for lcn, clusters in runs:
        if lcn is None:
            length = clusters.to_bytes((clusters.bit_length() + 8) // 8, 'little')
            out += bytes([len(length)]) + length
            continue
        length = clusters.to_bytes((clusters.bit_length() + 8) // 8, 'little')
        delta = lcn - previous
        n = 1
        while True:
            try:
                offset = delta.to_bytes(n, 'little', signed=True)
                break
            except OverflowError:
                n += 1
        out += bytes([len(length) | len(offset) << 4]) + length + offset
        previous = lcn
    return bytes(out) + b'\0'


def data_attribute(runs, size, compressed):
    pairs = mapping_pairs(runs)
    header = 72 if compressed else 64
    length = header + len(pairs)
    length += (-length) % 8
    a = bytearray(length)
    clusters = sum(c for _, c in runs)
    struct.pack_into('<IIBBHHH', a, 0, 0x80, length, 1, 0, 0, 1 if compressed else 0, 2)
    stored = sum(c for lcn, c in runs if lcn is not None) * CLUSTER
    struct.pack_into('<QQHB5xQQQ', a, 16, 0, clusters - 1, header, 4 if compressed else 0, clusters * CLUSTER, size, size)
    if compressed:
        struct.pack_into('<Q', a, 64, stored)
    a[header:header + len(pairs)] = pairs
    return a


def compress_chunk(data, period):
    """LZNT1 for data that repeats with `period` (at most 64): literals, then long references."""
    tokens, o = [], 0
    while o < len(data):
        if o < period:
            tokens.append((False, data[o:o + 1]))
            o += 1
            continue
        shift, at = 12, o - 1
        while at >= 16:
            shift -= 1
            at >>= 1
        length = min((1 << shift) - 1 + 3, len(data) - o)
        if 0 < len(data) - o - length < 3:
            length -= 3
        tokens.append((True, struct.pack('<H', (period - 1) << shift | (length - 3))))
        o += length
    body = bytearray()
    for g in range(0, len(tokens), 8):
        group = tokens[g:g + 8]
        body.append(sum(1 << i for i, (ref, _) in enumerate(group) if ref))
        for _, t in group:
            body += t
    return struct.pack('<H', 0xB000 | (len(body) - 1)) + body


def write_file(img, number, name, runs, size, compressed=False):
    attrs = [large.resident(0x10, large.standard_information(large.EPOCH, 0x820 if compressed else 0x20), 0),
             large.resident(0x30, large.file_name(5, name, size), 1),
             data_attribute(runs, size, compressed)]
    rec = large.record(number, 0, attrs)  # not in use: deleted
    img.seek(MFT_LCN * CLUSTER + number * large.RECORD)
    img.write(rec)


def grow_mft(img, mirror_lcn, records):
    """mkntfs makes an MFT just big enough for its own records; it is made to hold `records`, so
    that free records follow."""
    img.seek(MFT_LCN * CLUSTER)
    rec = large.unfix(img.read(large.RECORD))
    at = struct.unpack_from('<H', rec, 20)[0]
    while struct.unpack_from('<I', rec, at)[0] != 0x80:
        at += struct.unpack_from('<I', rec, at + 4)[0]
    # The MFT's one run is stretched over the (free) clusters of its zone that follow it.
    pairs = at + struct.unpack_from('<H', rec, at + 32)[0]
    length_bytes = rec[pairs] & 15
    clusters = records * large.RECORD // CLUSTER
    rec[pairs + 1:pairs + 1 + length_bytes] = clusters.to_bytes(length_bytes, 'little')
    size = clusters * CLUSTER
    struct.pack_into('<Q', rec, at + 24, clusters - 1)
    struct.pack_into('<QQQ', rec, at + 40, size, size, size)
    large.fixup(rec)
    for lcn in (MFT_LCN, mirror_lcn):
        img.seek(lcn * CLUSTER)
        img.write(rec)
    empty = bytearray(large.RECORD)  # records never used: no signature
    for n in range(27, size // large.RECORD):
        img.seek(MFT_LCN * CLUSTER + n * large.RECORD)
        if img.read(4) != b'FILE':
            img.seek(MFT_LCN * CLUSTER + n * large.RECORD)
            img.write(empty)


def main():
    global MFT_LCN
    out = sys.argv[1]
    with open(out, 'wb') as f:
        f.truncate(VOLUME)
    subprocess.run(['mkntfs', '-F', '-q', '-Q', '-c', str(CLUSTER), '-L', 'Recover', out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    img = open(out, 'r+b')
    MFT_LCN, mirror_lcn = struct.unpack_from('<QQ', img.read(512), 0x30)
    grow_mft(img, mirror_lcn, 64)
    block = os.urandom(1 << 20)

    # plain.bin: one run.
    lcn = 10_000_000
    img.seek(lcn * CLUSTER)
    for _ in range(GIB >> 20):
        img.write(block)
    write_file(img, 40, 'plain.bin', [(lcn, GIB // CLUSTER)], GIB)
    print('plain.bin 1 GiB in 1 run at LCN %d' % lcn)

    # frag.bin: as many fragments as fit, each followed by a gap.
    fragments = ROOM // 8
    total = GIB // CLUSTER
    runs, lcn = [], 20_000_000
    for i in range(fragments):
        clusters = total // fragments + (1 if i < total % fragments else 0)
        runs.append((lcn, clusters))
        lcn += clusters + 1000
    at = 0
    for start, clusters in runs:
        img.seek(start * CLUSTER)
        left = clusters * CLUSTER
        while left > 0:
            piece = block[:min(left, len(block))]
            img.write(piece)
            left -= len(piece)
            at += len(piece)
    write_file(img, 41, 'frag.bin', runs, GIB)
    print('frag.bin 1 GiB in %d fragments' % len(runs))

    # comp.bin: each unit stored in its first clusters, the rest of its 16 left unallocated.
    units = ROOM // 5
    runs, lcn = [], 30_000_000
    for u in range(units):
        pattern = os.urandom(64)
        stored = b''.join(compress_chunk(pattern * 64, 64) for _ in range(16))
        used = -(-len(stored) // CLUSTER)
        assert used < 16
        img.seek(lcn * CLUSTER)
        img.write(stored.ljust(used * CLUSTER, b'\0'))
        runs += [(lcn, used), (None, 16 - used)]
        lcn += used
    write_file(img, 42, 'comp.bin', runs, units * 16 * CLUSTER, compressed=True)
    print('comp.bin %d KiB in %d compressed units' % (units * 64, units))
    img.close()


if __name__ == '__main__':
    main()
