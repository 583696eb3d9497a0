#!/usr/bin/env python3
"""Damages the fixture volumes where their structures are and runs the sanitizer build's
kestrex-cli over each damaged copy, as a user would run it.

Each mutant is a copy of one fixture image (tests/fixtures/*.img.zst) with one to three
structure-aware changes: boot-sector fields, MFT record headers, attribute headers, data runs and
$FILE_NAME names (NTFS, the update sequence kept valid unless the change is to it), table entries
and chains, folder entries, long-name pieces, "." and ".." and short names (FAT), partition
entries (MBR and GPT, the checksums put right or not), hostile names (backslash, NUL, control
characters, "C:\\x", "..", U+202E), exFAT boot-region fields and the main and backup checksums,
table entries and chains, and entry-set fields (entry types, secondary count, set checksum, name
length and name, first cluster, data length against valid data length, the NoFatChain flag; the
set checksum put right unless the change is to it), and images cut short. A mutant is fixed by its fixture and its
seed, so any one of them can be made again.

For each mutant it runs `volumes`, `search X:` (a table, and on FAT and exFAT now and then --lost-folders)
and `recover X: --to DEST --recreate-folders --json`, each with a time limit, and fails on:
  - a sanitizer report (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer) on stderr,
  - a program ended by a signal,
  - a run over its time limit (a hang),
  - a file or folder written outside the destination (or a link or special file inside it),
  - any change to the source image (its bytes before and after; SHA-256 of both reported),
  - on exFAT, a deleted file of the manifest reported whole (776) with other bytes when the
    mutant changed nothing its recovery reads (see wrong_whole_files).
Nothing else is judged: wrong listings, refusals, results 778 and the like are the engines'
business and are only counted.

Usage:
  tests/fuzz/mutate.py                          # 60 s (KESTREX_MUTATE_SECONDS) from seed 1
  tests/fuzz/mutate.py --seconds 3600 --seed 5000 --jobs 2     # a longer run
  tests/fuzz/mutate.py --count 200 --fixture fat32             # 200 mutants of one fixture
  tests/fuzz/mutate.py --fixture ntfs --seed 1234 --count 1 --keep /tmp/m   # replay one finding
The program is build/asan/src/cli/kestrex-cli (./test.sh or `cmake --build --preset asan
--target kestrex-cli` builds it), or --cli PATH / KESTREX_CLI. Exit status 0 when nothing was
found, 1 with findings, 2 when it could not run. Python 3 and zstd only.
"""
import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
FIXTURES_DIR = os.path.join(ROOT, 'tests', 'fixtures')
FIXTURES = ['ntfs', 'ntfs-tails', 'ntfs-wide', 'ntfs-bigdir', 'fat12', 'fat16', 'fat32', 'fat32-folders',
            'disk-mbr', 'disk-gpt', 'exfat', 'exfat-kept']
SANITIZER_MARKS = ('ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'runtime error:', 'UndefinedBehaviorSanitizer',
                   'AddressSanitizer:DEADLYSIGNAL', 'SUMMARY: AddressSanitizer')

# Names that have hurt programs like this one: separators, NUL, terminal controls, a drive path,
# the two dot names, a right-to-left override, a device name.
HOSTILE_NAMES = ['\\', 'a\\b', '\0', 'a\0b', 'C:\\x', '..', '.', '\x1b[31mred', '\x07bell', 'new\nline', '\x01',
                 'txt.\u202eexe', 'CON', 'a/b', '..\\..\\..\\x', 'x' * 255, ':', '*?']


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def u64(b, o):
    return struct.unpack_from('<Q', b, o)[0]


def put(b, o, size, value):
    """Writes `value` little-endian in `size` bytes at `o`, if it lies inside `b`."""
    if 0 <= o and o + size <= len(b):
        b[o:o + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, 'little')


def interesting(rng, size, near=()):
    """A value worth trying in a field of `size` bytes: edges, small numbers, neighbours of the
    values the field holds or relates to, or random bits."""
    top = (1 << (8 * size)) - 1
    choices = [0, 1, 2, 3, 7, 8, 0x7F, 0x80, 0xFF, top, top - 1, top >> 1, (top >> 1) + 1, rng.randrange(top + 1)]
    for v in near:
        choices += [v - 1, v + 1, v * 2, v // 2, v ^ (1 << rng.randrange(8 * size))]
    return rng.choice(choices) & top


def hostile_name(rng):
    return rng.choice(HOSTILE_NAMES)


# --- NTFS ---------------------------------------------------------------------------------------

class Ntfs:
    BOOT_FIELDS = [(0x0B, 2, 'bytes per sector'), (0x0D, 1, 'sectors per cluster'), (0x28, 8, 'total sectors'),
                   (0x30, 8, 'MFT cluster'), (0x38, 8, 'MFT mirror cluster'), (0x40, 1, 'clusters per record'),
                   (0x44, 1, 'clusters per index block'), (0x0E, 2, 'reserved sectors'), (0x03, 8, 'OEM name'),
                   (0x1FE, 2, 'boot signature')]
    RECORD_FIELDS = [(0x04, 2, 'update sequence offset'), (0x06, 2, 'update sequence count'), (0x10, 2, 'sequence'),
                     (0x12, 2, 'link count'), (0x14, 2, 'first attribute'), (0x16, 2, 'flags'),
                     (0x18, 4, 'bytes used'), (0x1C, 4, 'bytes allocated'), (0x20, 8, 'base record'),
                     (0x28, 2, 'next attribute id')]
    ATTR_FIELDS = [(0x00, 4, 'type'), (0x04, 4, 'length'), (0x08, 1, 'non-resident'), (0x09, 1, 'name length'),
                   (0x0A, 2, 'name offset'), (0x0C, 2, 'flags')]
    RESIDENT_FIELDS = [(0x10, 4, 'value length'), (0x14, 2, 'value offset')]
    NONRESIDENT_FIELDS = [(0x10, 8, 'first VCN'), (0x18, 8, 'last VCN'), (0x20, 2, 'runs offset'),
                          (0x22, 2, 'compression unit'), (0x28, 8, 'allocated size'), (0x30, 8, 'data size'),
                          (0x38, 8, 'initialized size')]

    def __init__(self, data, base=0):
        self.base = base
        self.bps = u16(data, base + 0x0B)
        self.cluster = self.bps * data[base + 0x0D]
        raw = struct.unpack_from('<b', data, base + 0x40)[0]
        self.record_size = self.cluster * raw if raw > 0 else 1 << -raw
        self.mft = base + u64(data, base + 0x30) * self.cluster
        # Records wherever they lie (the MFT may be in pieces): "FILE" on a record boundary with
        # the update sequence a record of this size has.
        self.records, self.deleted = [], []
        sectors = self.record_size // 512
        at = data.find(b'FILE', base)
        while at >= 0:
            if (at - self.mft) % self.record_size == 0 and u16(data, at + 6) == sectors + 1:
                self.records.append(at)
                if u16(data, at + 0x16) & 1 == 0:
                    self.deleted.append(at)
            at = data.find(b'FILE', at + 4)

    def pick_record(self, rng):
        if self.deleted and rng.random() < 0.7:
            return rng.choice(self.deleted)
        return rng.choice(self.records)

    def unfix(self, rec):
        """The record as it was before its sector ends were stamped; the stamp, or None."""
        usa, count = u16(rec, 4), u16(rec, 6)
        if usa + 2 * count > len(rec) or count < 2:
            return None
        for i in range(1, count):
            end = i * 512 - 2
            if end + 2 <= len(rec):
                rec[end:end + 2] = rec[usa + 2 * i:usa + 2 * i + 2]
        return bytes(rec[usa:usa + 2])

    def refix(self, rec, stamp):
        usa, count = u16(rec, 4), u16(rec, 6)
        for i in range(1, count):
            end = i * 512 - 2
            if end + 2 <= len(rec) and usa + 2 * i + 2 <= len(rec):
                rec[usa + 2 * i:usa + 2 * i + 2] = rec[end:end + 2]
                rec[end:end + 2] = stamp

    def attributes(self, rec):
        """(offset, type) of each attribute, walked as far as the lengths allow."""
        out, at = [], u16(rec, 0x14)
        while at + 16 <= len(rec) and len(out) < 64:
            kind, length = u32(rec, at), u32(rec, at + 4)
            if kind == 0xFFFFFFFF or length < 16 or at + length > len(rec):
                break
            out.append((at, kind))
            at += length
        return out

    def mutate(self, rng, data):
        choice = rng.choices(['boot', 'record', 'attribute', 'runs', 'name', 'parent', 'stamp', 'bytes'],
                             [10, 14, 16, 18, 14, 8, 4, 8])[0]
        if choice == 'boot':
            off, size, what = rng.choice(self.BOOT_FIELDS)
            value = interesting(rng, size, [int.from_bytes(data[self.base + off:self.base + off + size], 'little')])
            put(data, self.base + off, size, value)
            return 'NTFS boot %s = %#x' % (what, value)
        at = self.pick_record(rng)
        number = (at - self.mft) // self.record_size
        rec = bytearray(data[at:at + self.record_size])
        if choice == 'stamp':  # the update sequence itself: a torn write
            i = rng.randrange(1, max(2, u16(rec, 6)))
            put(rec, min(i * 512, len(rec)) - 2, 2, rng.randrange(0x10000))
            data[at:at + self.record_size] = rec
            return 'NTFS record %d: sector %d end stamp changed' % (number, i)
        stamp = self.unfix(rec)
        if stamp is None:
            return None
        desc = None
        attrs = self.attributes(rec)
        if choice == 'record':
            off, size, what = rng.choice(self.RECORD_FIELDS)
            value = interesting(rng, size, [int.from_bytes(rec[off:off + size], 'little'), number])
            put(rec, off, size, value)
            desc = 'header %s = %#x' % (what, value)
        elif choice == 'attribute' and attrs:
            a, kind = rng.choice(attrs)
            fields = self.ATTR_FIELDS + (self.NONRESIDENT_FIELDS if rec[a + 8] else self.RESIDENT_FIELDS)
            off, size, what = rng.choice(fields)
            value = interesting(rng, size, [int.from_bytes(rec[a + off:a + off + size], 'little')])
            put(rec, a + off, size, value)
            desc = 'attribute %#x at %d: %s = %#x' % (kind, a, what, value)
        elif choice == 'runs':
            nonresident = [(a, k) for a, k in attrs if rec[a + 8]]
            if not nonresident:
                return None
            a, kind = rng.choice(nonresident)
            desc = 'attribute %#x runs: ' % kind + self.mutate_runs(rng, rec, a + u16(rec, a + 0x20))
        elif choice == 'name':
            v = self.file_name_value(rng, rec, attrs)
            if v is None:
                return None
            length = rec[v + 0x40]
            if rng.random() < 0.25:
                value = interesting(rng, 1, [length])
                rec[v + 0x40] = value
                desc = '$FILE_NAME length = %d' % value
            else:
                name = hostile_name(rng)
                units = name.encode('utf-16-le')[:2 * length]
                rec[v + 0x42:v + 0x42 + len(units)] = units
                if rng.random() < 0.5 and len(units) // 2 < length:
                    rec[v + 0x40] = len(units) // 2
                desc = '$FILE_NAME name = %r' % name
        elif choice == 'parent':
            v = self.file_name_value(rng, rec, attrs)
            if v is None:
                return None
            target = rng.choice([number, 5, 0, 1, rng.randrange(len(self.records) + 8), 0xFFFFFFFFFFFF])
            put(rec, v, 6, target)
            if rng.random() < 0.5:
                put(rec, v + 6, 2, rng.randrange(0x10000))
            desc = 'parent record = %d' % target
        elif choice == 'bytes':
            for _ in range(rng.randint(1, 8)):
                rec[rng.randrange(len(rec))] = rng.randrange(256)
            desc = 'random bytes'
        if desc is None:
            return None
        self.refix(rec, stamp)
        data[at:at + self.record_size] = rec
        return 'NTFS record %d: %s' % (number, desc)

    @staticmethod
    def file_name_value(rng, rec, attrs):
        """Where the value of one of the record's resident $FILE_NAME attributes starts, or None."""
        names = [a for a, k in attrs if k == 0x30 and not rec[a + 8]]
        if not names:
            return None
        v = rng.choice(names)
        v += u16(rec, v + 0x14)
        return v if v + 0x42 <= len(rec) else None

    @staticmethod
    def mutate_runs(rng, rec, at):
        runs, p = [], at
        while 0 <= p < len(rec) and rec[p] != 0 and len(runs) < 64:
            runs.append(p)
            p += 1 + (rec[p] & 0xF) + (rec[p] >> 4)
        if not runs or rng.random() < 0.15:
            if 0 <= p < len(rec):
                rec[p] = rng.choice([0x11, 0x44, 0xFF, 0x01, 0x10])
                return 'terminator replaced'
            return 'nothing'
        r = rng.choice(runs)
        how = rng.randrange(4)
        if how == 0:
            rec[r] = rng.choice([0x00, 0x01, 0x10, 0x0F, 0xF0, 0x88, 0x91, 0x19, 0xFF, rng.randrange(256)])
            return 'header byte = %#x' % rec[r]
        lengths, offsets = rec[r] & 0xF, rec[r] >> 4
        if how == 1 and lengths:
            put(rec, r + 1, lengths, interesting(rng, lengths))
            return 'length of a run changed'
        if how == 2 and offsets:
            value = interesting(rng, offsets)
            put(rec, r + 1 + lengths, offsets, value)
            return 'offset of a run = %#x' % value
        if offsets:
            put(rec, r + 1 + lengths, offsets, 0)  # a zero offset: a sparse run or a run at cluster 0
            return 'offset of a run = 0'
        return 'nothing'


# --- FAT ----------------------------------------------------------------------------------------

class Fat:
    COMMON = [(0x00, 3, 'jump'), (0x0B, 2, 'bytes per sector'), (0x0D, 1, 'sectors per cluster'),
              (0x0E, 2, 'reserved sectors'), (0x10, 1, 'tables'), (0x11, 2, 'root entries'),
              (0x13, 2, 'total sectors (16)'), (0x15, 1, 'media'), (0x16, 2, 'table sectors (16)'),
              (0x20, 4, 'total sectors (32)'), (0x1FE, 2, 'boot signature')]
    FAT32 = [(0x24, 4, 'table sectors (32)'), (0x28, 2, 'mirroring flags'), (0x2C, 4, 'root cluster'),
             (0x30, 2, 'FSInfo sector')]

    def __init__(self, data, base=0):
        b = base
        self.base = b
        self.bps = u16(data, b + 0x0B)
        self.cluster = self.bps * data[b + 0x0D]
        self.fat_offset = b + u16(data, b + 0x0E) * self.bps
        self.fats = data[b + 0x10]
        root_entries = u16(data, b + 0x11)
        fat_sectors = u16(data, b + 0x16) or u32(data, b + 0x24)
        total = u16(data, b + 0x13) or u32(data, b + 0x20)
        self.fat_bytes = fat_sectors * self.bps
        self.root_offset = self.fat_offset + self.fats * self.fat_bytes
        self.data_offset = self.root_offset + (root_entries * 32 + self.bps - 1) // self.bps * self.bps
        self.clusters = (b + total * self.bps - self.data_offset) // self.cluster
        self.bits = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
        self.root_cluster = u32(data, b + 0x2C) if self.bits == 32 else 0
        # Every folder entry that a walk from the root reaches (live folders by their chains,
        # deleted ones by their first cluster), classified.
        self.entries = collections.defaultdict(list)
        self.chained = []  # first clusters of files and folders with a chain
        folders = [('root', self.root_runs(data, root_entries))]
        seen = set()
        while folders and len(seen) < 4000:
            name, spans = folders.pop()
            for start, length in spans:
                for at in range(start, min(start + length, len(data) - 31), 32):
                    e = data[at:at + 32]
                    if e[0] == 0:
                        self.entries['end'].append(at)
                        break
                    first = u16(e, 26) | (u16(e, 20) << 16 if self.bits == 32 else 0)
                    if e[11] & 0x3F == 0x0F:
                        self.entries['long'].append(at)
                    elif e[:11] == b'.          ':
                        self.entries['dot'].append(at)
                    elif e[:11] == b'..         ':
                        self.entries['dotdot'].append(at)
                    elif e[0] == 0xE5:
                        self.entries['deleted'].append(at)
                        if e[11] & 0x10 and 2 <= first < self.clusters + 2 and first not in seen:
                            seen.add(first)
                            folders.append((name, [(self.cluster_offset(first), self.cluster)]))
                    else:
                        self.entries['live'].append(at)
                        if 2 <= first < self.clusters + 2:
                            self.chained.append(first)
                            if e[11] & 0x10 and first not in seen:
                                seen.add(first)
                                folders.append((name, self.chain_runs(data, first)))
        self.chained += [c for c in seen]
        self.all_entries = sorted(sum(self.entries.values(), []))

    def cluster_offset(self, c):
        return self.data_offset + (c - 2) * self.cluster

    def root_runs(self, data, root_entries):
        if self.bits != 32:
            return [(self.root_offset, root_entries * 32)]
        return self.chain_runs(data, self.root_cluster)

    def entry(self, data, c):
        if self.bits == 12:
            v = u16(data, self.fat_offset + c * 3 // 2)
            return v >> 4 if c & 1 else v & 0xFFF
        if self.bits == 16:
            return u16(data, self.fat_offset + 2 * c)
        return u32(data, self.fat_offset + 4 * c) & 0x0FFFFFFF

    def set_entry(self, data, c, value, copies):
        for k in range(copies):
            base = self.fat_offset + k * self.fat_bytes
            if self.bits == 12:
                o = base + c * 3 // 2
                v = u16(data, o)
                v = (v & 0x000F) | ((value & 0xFFF) << 4) if c & 1 else (v & 0xF000) | (value & 0xFFF)
                put(data, o, 2, v)
            elif self.bits == 16:
                put(data, base + 2 * c, 2, value)
            else:
                put(data, base + 4 * c, 4, (u32(data, base + 4 * c) & 0xF0000000) | (value & 0x0FFFFFFF))

    def chain_runs(self, data, first):
        runs, c, seen = [], first, set()
        end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]
        while 2 <= c < self.clusters + 2 and c not in seen and len(seen) < 65536:
            seen.add(c)
            runs.append((self.cluster_offset(c), self.cluster))
            c = self.entry(data, c)
            if c >= end:
                break
        return runs

    def mutate(self, rng, data):
        kinds = [k for k in ('boot', 'table', 'entry', 'dots', 'long', 'short', 'bytes')
                 if k in ('boot', 'table', 'bytes') or self.targets(k)]
        weights = {'boot': 10, 'table': 16, 'entry': 20, 'dots': 12, 'long': 16, 'short': 12, 'bytes': 6}
        choice = rng.choices(kinds, [weights[k] for k in kinds])[0]
        if choice == 'boot':
            off, size, what = rng.choice(self.COMMON + (self.FAT32 if self.bits == 32 else []))
            value = interesting(rng, size, [int.from_bytes(data[self.base + off:self.base + off + size], 'little')])
            put(data, self.base + off, size, value)
            return 'FAT boot %s = %#x' % (what, value)
        if choice == 'table':
            c = rng.choice(self.chained) if self.chained and rng.random() < 0.7 else rng.randrange(2, self.clusters + 2)
            top = {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[self.bits]
            value = rng.choice([0, 1, c, c - 1, c + 1, top, top - 8, top - 7, self.clusters + 2, self.clusters + 1,
                                rng.choice(self.chained or [2]), rng.randrange(top + 1)])
            copies = self.fats if rng.random() < 0.7 else 1
            self.set_entry(data, c, value, max(1, copies))
            return 'FAT%d table entry %d = %#x (%d of %d tables)' % (self.bits, c, value, max(1, copies), self.fats)
        if choice == 'bytes':
            at = rng.choice(self.all_entries) & ~(self.cluster - 1) if self.all_entries else self.fat_offset
            for _ in range(rng.randint(1, 8)):
                put(data, at + rng.randrange(self.cluster), 1, rng.randrange(256))
            return 'random bytes near offset %d' % at
        if choice == 'entry':
            pool = self.targets('entry')
            at = rng.choice(pool)
            field = rng.choice([(0, 1, 'first byte'), (11, 1, 'attributes'), (26, 2, 'first cluster'),
                                (20, 2, 'first cluster high'), (28, 4, 'size'), (22, 4, 'time and date')])
            off, size, what = field
            here = int.from_bytes(data[at + off:at + off + size], 'little')
            if what == 'first byte':
                value = rng.choice([0xE5, 0x00, 0x2E, 0x05, 0x20, 0x5C, 0x1B, rng.randrange(256)])
            elif what == 'attributes':
                value = rng.choice([here ^ 0x10, here | 0x08, 0x0F, 0x3F, 0x00, 0x10, rng.randrange(256)])
            elif what.startswith('first cluster'):
                value = rng.choice([0, 1, self.root_cluster, self.clusters + 2, 0xFFFF, here + 1, here - 1,
                                    rng.choice(self.chained or [2]) & 0xFFFF, rng.randrange(0x10000)])
            else:
                value = interesting(rng, size, [here, self.cluster])
            put(data, at + off, size, value)
            return 'folder entry at %d: %s = %#x' % (at, what, value)
        if choice == 'dots':
            at = rng.choice(self.targets('dots'))
            which = '.' if data[at + 1] == 0x20 else '..'
            how = rng.randrange(3)
            if how == 0:
                value = rng.choice([0, 1, self.root_cluster, self.clusters + 2, 0xFFFF, rng.choice(self.chained or [2]),
                                    u16(data, at + 26) + 1])
                put(data, at + 26, 2, value)
                if self.bits == 32:
                    put(data, at + 20, 2, value >> 16)
                return '"%s" entry at %d: cluster = %#x' % (which, at, value)
            if how == 1:
                value = rng.choice([0x00, 0x20, 0x08, 0x0F])
                data[at + 11] = value
                return '"%s" entry at %d: attributes = %#x' % (which, at, value)
            name = rng.choice([b'.          ', b'..         ', b'...        ', b'. .        ', b'\xe5.         '])
            data[at:at + 11] = name
            return '"%s" entry at %d: name = %r' % (which, at, name)
        if choice == 'long':
            at = rng.choice(self.targets('long'))
            how = rng.randrange(4)
            if how == 0:
                value = rng.choice([0x40, 0x41, 0x01, 0x00, 0xE5, 0x7F, 0x54, data[at] ^ 0x40, rng.randrange(256)])
                data[at] = value
                return 'long-name piece at %d: order = %#x' % (at, value)
            if how == 1:
                data[at + 13] = (data[at + 13] + rng.randrange(1, 256)) & 0xFF
                return 'long-name piece at %d: checksum = %#x' % (at, data[at + 13])
            name = rng.choice(['.', '..']) if how == 2 else hostile_name(rng)
            units = list(name.encode('utf-16-le')[:26]) + [0, 0]
            units += [0xFF] * (26 - len(units))
            slots = list(range(1, 11)) + list(range(14, 26)) + list(range(28, 32))
            for slot, byte in zip(slots, units):
                data[at + slot] = byte
            if how == 2:
                data[at] = 0x41  # the only piece, so the whole long name is "." or ".."
            return 'long-name piece at %d: name = %r' % (at, name)
        at = rng.choice(self.targets('short'))
        name = hostile_name(rng).encode('latin-1', 'replace')[:11].ljust(11, b' ')
        if data[at] == 0xE5 and rng.random() < 0.7:
            name = b'\xe5' + name[1:]
        data[at:at + 11] = name
        return 'short name at %d = %r' % (at, name)

    def targets(self, kind):
        e = self.entries
        return {'entry': e['deleted'] * 2 + e['live'] + e['dot'] + e['dotdot'] + e['end'],
                'dots': e['dot'] + e['dotdot'], 'long': e['long'], 'short': e['deleted'] * 2 + e['live']}[kind]


# --- exFAT --------------------------------------------------------------------------------------

def exfat_boot_checksum(region, bps):
    """The checksum of a boot region's first 11 sectors, the volume flags and percent in use left out."""
    value = 0
    for i, byte in enumerate(region[:11 * bps]):
        if i not in (106, 107, 112):
            value = (((value >> 1) | (value << 31)) + byte) & 0xFFFFFFFF
    return value


def exfat_set_checksum(entries):
    """The set checksum of an entry set's bytes, every type's in-use bit set, its own field left out."""
    value = 0
    for i, byte in enumerate(entries):
        if i in (2, 3):
            continue
        if i % 32 == 0:
            byte |= 0x80
        value = (((value >> 1) | (value << 15)) + byte) & 0xFFFF
    return value


class ExFat:
    BOOT_FIELDS = [(0x03, 8, 'name'), (0x40, 8, 'partition offset'), (0x48, 8, 'volume length'), (0x50, 4, 'FAT offset'),
                   (0x54, 4, 'FAT length'), (0x58, 4, 'cluster heap offset'), (0x5C, 4, 'cluster count'),
                   (0x60, 4, 'root cluster'), (0x68, 2, 'revision'), (0x6A, 2, 'volume flags'),
                   (0x6C, 1, 'bytes per sector shift'), (0x6D, 1, 'sectors per cluster shift'), (0x6E, 1, 'number of FATs'),
                   (0x1FE, 2, 'boot signature'), (0x0B, 8, 'FAT parameter area')]

    def __init__(self, data):
        self.bps = 1 << data[0x6C]
        self.cluster = self.bps << data[0x6D]
        self.fat_offset = u32(data, 0x50) * self.bps
        self.heap = u32(data, 0x58) * self.bps
        self.count = u32(data, 0x5C)
        self.root = u32(data, 0x60)
        # Every entry set a walk from the root reaches (live folders along their chains or
        # contiguously, deleted ones from their first cluster by their length): File entries
        # with their secondary count, and the clusters of every file and folder.
        self.sets, self.deleted_sets, self.chained = [], [], []
        self.named = []  # (offset, secondary count, deleted, name, data length) of every set
        folders, seen = [self.chain_runs(data, self.root, 1 << 20)], {self.root}
        while folders and len(seen) < 4000:
            for start, length in folders.pop():
                at, end = start, min(start + length, len(data) - 31)
                while at < end:
                    kind = data[at]
                    if kind == 0:
                        break
                    if kind in (0x85, 0x05) and at + 64 <= len(data):
                        count = data[at + 1]
                        self.sets.append((at, count))
                        self.named.append((at, count, kind == 0x05, self.set_name(data, at, count), u64(data, at + 32 + 24)))
                        if kind == 0x05:
                            self.deleted_sets.append((at, count))
                        stream = at + 32
                        first, length = u32(data, stream + 20), u64(data, stream + 24)
                        if 2 <= first < self.count + 2:
                            self.chained.append(first)
                            if u16(data, at + 4) & 0x10 and first not in seen and length <= 1 << 24:
                                seen.add(first)
                                if kind == 0x85 and not data[stream + 1] & 0x02:
                                    folders.append(self.chain_runs(data, first, length))
                                else:
                                    folders.append([(self.cluster_offset(first), max(length, self.cluster))])
                        at += 32 * (1 + count)
                    else:
                        at += 32

    @staticmethod
    def set_name(data, at, count):
        units = b''.join(data[at + 32 * k + 2:at + 32 * k + 32] for k in range(2, 1 + count) if at + 32 * k + 32 <= len(data))
        return units[:2 * data[at + 32 + 3]].decode('utf-16-le', 'replace')

    def untouched_sets(self, fixture, data):
        """The sets a mutant left as they were, or None when it changed what every file hangs on
        (the boot regions, the table, the image's length)."""
        if len(data) != len(fixture) or data[:24 * self.bps] != fixture[:24 * self.bps] or \
                data[self.fat_offset:self.fat_offset + 4 * (self.count + 2)] != \
                fixture[self.fat_offset:self.fat_offset + 4 * (self.count + 2)]:
            return None
        return {at for at, count, *_ in self.named if data[at:at + 32 * (1 + count)] == fixture[at:at + 32 * (1 + count)]}

    def data_untouched(self, fixture, data, at):
        """Whether the clusters the set at `at` names (from its first cluster on, and along its
        chain) are as they were: a set at a cluster's end reaches into the next, which may be a
        file's data, so a change to such a set can be a change to that data."""
        first, length = u32(fixture, at + 52), u64(fixture, at + 56)
        runs = [(self.cluster_offset(first), length)] + self.chain_runs(fixture, first, length)
        return all(data[o:o + n] == fixture[o:o + n] for o, n in runs)

    def cluster_offset(self, c):
        return self.heap + (c - 2) * self.cluster

    def chain_runs(self, data, first, length):
        runs, c, seen = [], first, set()
        while 2 <= c < self.count + 2 and c not in seen and len(seen) * self.cluster < length:
            seen.add(c)
            runs.append((self.cluster_offset(c), self.cluster))
            c = u32(data, self.fat_offset + 4 * c)
        return runs

    def fix_set(self, data, at, count):
        end = at + 32 * (1 + count)
        if end <= len(data):
            put(data, at + 2, 2, exfat_set_checksum(data[at:end]))

    def mutate(self, rng, data):
        kinds = ['boot', 'checksum', 'table', 'bytes'] + (['set'] * 4 if self.sets else [])
        choice = rng.choices(kinds, [12, 6, 16, 4] + [13] * (len(kinds) - 4))[0]
        if choice == 'boot':
            off, size, what = rng.choice(self.BOOT_FIELDS)
            regions = rng.choice([[0], [0], [1], [0, 1]])
            value = interesting(rng, size, [int.from_bytes(data[off:off + size], 'little')])
            fixed = rng.random() < 0.8  # the checksum put right, so the change is read and not only refused
            for r in regions:
                base = r * 12 * self.bps
                put(data, base + off, size, value)
                if fixed:
                    put(data, base + 11 * self.bps, self.bps,
                        int.from_bytes(struct.pack('<I', exfat_boot_checksum(data[base:], self.bps)) * (self.bps // 4), 'little'))
            return 'exFAT boot %s = %#x in the %s region%s%s' % (what, value, ' and '.join(['main', 'backup'][r] for r in regions),
                                                                 's' if len(regions) > 1 else '', ', checksum put right' if fixed else '')
        if choice == 'checksum':
            r = rng.choice([0, 1, 1])
            at = r * 12 * self.bps + 11 * self.bps + 4 * rng.randrange(self.bps // 4)
            value = interesting(rng, 4, [u32(data, at)])
            put(data, at, 4, value)
            return 'exFAT %s boot checksum word at %d = %#x' % (['main', 'backup'][r], at, value)
        if choice == 'table':
            c = rng.choice(self.chained) if self.chained and rng.random() < 0.7 else rng.randrange(2, self.count + 2)
            value = rng.choice([0, 1, c, c - 1, c + 1, 0xFFFFFFFF, 0xFFFFFFF7, 0xFFFFFFF8, self.count + 2, self.count + 1,
                                rng.choice(self.chained or [2]), rng.randrange(1 << 32)])
            put(data, self.fat_offset + 4 * c, 4, value)
            return 'exFAT table entry %d = %#x' % (c, value)
        if choice == 'bytes':
            at, count = rng.choice(self.sets) if self.sets else (self.heap, 0)
            for _ in range(rng.randint(1, 8)):
                put(data, at + rng.randrange(32 * (1 + count)), 1, rng.randrange(256))
            return 'random bytes in the entry set at %d' % at
        at, count = rng.choice(self.deleted_sets) if self.deleted_sets and rng.random() < 0.6 else rng.choice(self.sets)
        stream = at + 32
        field = rng.choice(['type', 'secondary count', 'checksum', 'name length', 'first cluster', 'data length',
                            'valid data length', 'flags', 'attributes', 'name'])
        if field == 'type':
            e = at + 32 * rng.randrange(1 + count)
            value = rng.choice([data[e] ^ 0x80, 0x85, 0x05, 0xC0, 0x40, 0xC1, 0x41, 0x81, 0x82, 0x83, 0xA0, 0x00, 0xFF,
                                rng.randrange(256)])
            data[e] = value
            desc = 'entry %d type = %#x' % ((e - at) // 32, value)
        elif field == 'secondary count':
            value = rng.choice([0, 1, 2, count - 1, count + 1, 17, 18, 19, 0xFF])
            put(data, at + 1, 1, value)
            desc = 'secondary count = %d' % (value & 0xFF)
        elif field == 'checksum':
            put(data, at + 2, 2, u16(data, at + 2) + rng.randrange(1, 0x10000))
            return 'exFAT entry set at %d: checksum = %#x' % (at, u16(data, at + 2))
        elif field == 'name length':
            value = interesting(rng, 1, [data[stream + 3], 15 * (count - 1)])
            data[stream + 3] = value
            desc = 'name length = %d' % value
        elif field == 'first cluster':
            value = rng.choice([0, 1, 2, self.root, self.count + 1, self.count + 2, 0xFFFFFFFF, u32(data, stream + 20) + 1,
                                rng.choice(self.chained or [2]), rng.randrange(1 << 32)])
            put(data, stream + 20, 4, value)
            desc = 'first cluster = %#x' % value
        elif field in ('data length', 'valid data length'):
            off = 24 if field == 'data length' else 8
            other = u64(data, stream + (8 if off == 24 else 24))
            value = interesting(rng, 8, [u64(data, stream + off), other, self.cluster, self.count * self.cluster])
            put(data, stream + off, 8, value)
            desc = '%s = %#x (the other length %#x)' % (field, value, other)
        elif field == 'flags':
            value = rng.choice([data[stream + 1] ^ 0x02, data[stream + 1] ^ 0x01, 0, 3, 0xFF])
            data[stream + 1] = value
            desc = 'stream flags = %#x (NoFatChain %s)' % (value, 'set' if value & 2 else 'clear')
        elif field == 'attributes':
            value = rng.choice([u16(data, at + 4) ^ 0x10, 0x10, 0, 0xFFFF, rng.randrange(0x10000)])
            put(data, at + 4, 2, value)
            desc = 'attributes = %#x' % value
        else:
            if count < 2:
                return None
            name = hostile_name(rng)
            units = name.encode('utf-16-le')[:30 * (count - 1)]
            for k in range(0, len(units), 30):
                e = at + 64 + 32 * (k // 30)
                chunk = units[k:k + 30]
                data[e + 2:e + 2 + len(chunk)] = chunk
            data[stream + 3] = len(units) // 2
            desc = 'name = %r' % name
        fixed = rng.random() < 0.8
        if fixed:
            self.fix_set(data, at, count if field != 'secondary count' else data[at + 1])
        return 'exFAT entry set at %d: %s%s' % (at, desc, ', checksum put right' if fixed else '')


# --- Partition tables ---------------------------------------------------------------------------

class Disk:
    def __init__(self, data):
        self.gpt = data[450] == 0xEE
        self.table = [446 + 16 * i for i in range(4)]
        self.ebrs = []
        for entry in self.table:  # the extended chain's links (MBR)
            if data[entry + 4] in (0x05, 0x0F, 0x85):
                start = u32(data, entry + 8) * 512
                at = start
                while 0 < at < len(data) - 512 and len(self.ebrs) < 32 and data[at + 510:at + 512] == b'\x55\xaa':
                    self.ebrs.append(at)
                    link = u32(data, at + 446 + 16 + 8)
                    if link == 0:
                        break
                    at = start + link * 512

    def mutate(self, rng, data):
        if self.gpt:
            entries_lba, count, size = u64(data, 512 + 72), u32(data, 512 + 80), u32(data, 512 + 84)
            field = rng.choice([(72, 8, 'entries LBA'), (80, 4, 'entry count'), (84, 4, 'entry size'),
                                (24, 8, 'own LBA'), (32, 8, 'backup LBA'), (40, 8, 'first usable'), (48, 8, 'last usable'),
                                None, None, None])
            if field is None:
                i = rng.randrange(min(count, 4))
                at = entries_lba * 512 + i * size
                off, fsize, what = rng.choice([(32, 8, 'first LBA'), (40, 8, 'last LBA'), (0, 16, 'type')])
                value = interesting(rng, fsize, [int.from_bytes(data[at + off:at + off + fsize], 'little')])
                put(data, at + off, fsize, value)
                desc = 'GPT entry %d %s = %#x' % (i, what, value)
            else:
                off, fsize, what = field
                value = interesting(rng, fsize, [int.from_bytes(data[512 + off:512 + off + fsize], 'little')])
                put(data, 512 + off, fsize, value)
                desc = 'GPT header %s = %#x' % (what, value)
            if rng.random() < 0.8:  # checksums put right, so the change is read and not only refused
                entries_lba, count, size = u64(data, 512 + 72), u32(data, 512 + 80), u32(data, 512 + 84)
                if entries_lba * 512 + count * size <= len(data) and count * size <= 1 << 20:
                    put(data, 512 + 88, 4, zlib.crc32(bytes(data[entries_lba * 512:entries_lba * 512 + count * size])))
                header = u32(data, 512 + 12)
                if 92 <= header <= 512:
                    put(data, 512 + 16, 4, 0)
                    put(data, 512 + 16, 4, zlib.crc32(bytes(data[512:512 + header])))
                desc += ', checksums put right'
            return desc
        at = rng.choice(self.table + [e + 446 + 16 * k for e in self.ebrs for k in (0, 1)])
        off, size, what = rng.choice([(0, 1, 'status'), (4, 1, 'type'), (8, 4, 'first sector'), (12, 4, 'sectors')])
        here = int.from_bytes(data[at + off:at + off + size], 'little')
        value = rng.choice([0x05, 0x0F, 0x07, 0x0B, 0x0C, 0x06, 0xEE, 0]) if what == 'type' else interesting(rng, size, [here])
        put(data, at + off, size, value)
        return 'partition entry at %d: %s = %#x' % (at, what, value)


# --- Running ------------------------------------------------------------------------------------

class Fixture:
    def __init__(self, name):
        path = os.path.join(FIXTURES_DIR, name + '.img.zst')
        self.name = name
        self.data = subprocess.run(['zstd', '-dc', path], check=True, capture_output=True).stdout
        self.model = Disk(self.data) if name.startswith('disk-') else \
            Ntfs(self.data) if self.data[3:11] == b'NTFS    ' else \
            ExFat(self.data) if self.data[3:11] == b'EXFAT   ' else Fat(self.data)
        if isinstance(self.model, Disk):
            self.kind = 'GPT' if self.model.gpt else 'MBR'
        elif isinstance(self.model, Ntfs):
            self.kind = 'NTFS'
        elif isinstance(self.model, ExFat):
            self.kind = 'exFAT'
        else:
            self.kind = 'FAT%d' % self.model.bits
        # What the whole-file judge compares with (exFAT only): path -> (size, SHA-256, state).
        self.manifest = {}
        manifest = os.path.join(FIXTURES_DIR, name + '.manifest.tsv')
        if isinstance(self.model, ExFat) and os.path.exists(manifest):
            with open(manifest, encoding='utf-8') as f:
                for line in f.read().splitlines()[1:]:
                    path, size, _, sha, state = line.split('\t')
                    self.manifest[path] = (int(size), sha, state)


def make_mutant(fixture, seed):
    """The fixture's bytes with the changes its seed gives, and what they were."""
    rng = random.Random('%s/%d' % (fixture.name, seed))
    data = bytearray(fixture.data)
    changes = []
    for _ in range(1 + (rng.random() < 0.3) + (rng.random() < 0.1)):
        for _ in range(20):  # a change may find nothing to change, or fields an earlier change made odd
            try:
                desc = fixture.model.mutate(rng, data)
            except (struct.error, IndexError, ValueError, ZeroDivisionError):
                desc = None
            if desc:
                changes.append(desc)
                break
    # An image cut short, as an interrupted copy leaves it; last, so the other changes find their bytes.
    if rng.random() < 0.04:
        length = rng.choice([512, 4096, rng.randrange(len(data) // 4), rng.randrange(len(data))])
        del data[max(512, length - length % 512):]
        changes.append('image cut to %d bytes' % len(data))
    lost = isinstance(fixture.model, (Fat, ExFat)) and rng.random() < 0.3
    return data, changes, lost


def run(cli, arguments, timeout, env, output=None):
    """(exit status, stderr text, seconds); status None for a run over its time limit. Standard
    output goes to the list `output` (as text) when one is given."""
    start = time.monotonic()
    process = subprocess.Popen([cli] + arguments, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL if output is None else subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
        status = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        status = None
    if output is not None:
        output[:] = [(out or b'').decode('utf-8', 'replace')]
    return status, err.decode('utf-8', 'replace'), time.monotonic() - start


def wrong_whole_files(fixture, data, recovered):
    """exFAT: files reported whole (776) whose bytes are not the file's, among those the mutant
    cannot have misled. Only a mutant that left the boot regions, the table and the image's
    length alone is judged, and in it only a deleted file of the manifest listed once at its own
    path whose entry set (found by name and length in the fixture) and clusters it did not
    change: nothing such a file's recovery reads was changed, so a 776 must give the manifest's
    bytes."""
    if not isinstance(fixture.model, ExFat) or not fixture.manifest:
        return []
    untouched = fixture.model.untouched_sets(fixture.data, data)
    if untouched is None:
        return []
    lines = []
    for line in recovered.splitlines():
        try:
            lines.append(json.loads(line))
        except ValueError:
            pass
    paths = collections.Counter(str(r.get('old', ''))[2:] for r in lines)
    wrong = []
    for r in lines:
        path = str(r.get('old', ''))[2:]
        row = fixture.manifest.get(path)
        if r.get('result') != 776 or row is None or row[2] != 'deleted' or paths[path] != 1:
            continue
        name = path.rsplit('\\', 1)[-1]
        sets = [at for at, _, deleted, n, length in fixture.model.named if deleted and n == name and length == row[0]]
        if len(sets) != 1 or sets[0] not in untouched or not fixture.model.data_untouched(fixture.data, data, sets[0]):
            continue
        try:
            with open(r.get('new', ''), 'rb') as f:
                written = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            written = 'unreadable'
        if written != row[1]:
            wrong.append('%s: reported 776, its bytes are not the file\'s (sha256 %s, not %s)' % (path, written, row[1]))
    return wrong


def outside(sandbox, allowed_files, destination):
    """What lies in the sandbox that the run should not have made."""
    found = []
    for folder, dirs, files in os.walk(sandbox):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if path == destination or path.startswith(destination + os.sep):
                if os.path.islink(path) or not (os.path.isfile(path) or os.path.isdir(path)):
                    found.append(path + ' (a link or special file in the destination)')
                continue
            if path not in allowed_files and not destination.startswith(path + os.sep):
                found.append(path)
    return found


def check_mutant(cli, fixture, seed, timeout, work, keep):
    data, changes, lost = make_mutant(fixture, seed)
    sandbox = tempfile.mkdtemp(prefix='m%d-' % seed, dir=work)
    image = os.path.join(sandbox, 'source.img')
    home = os.path.join(sandbox, 'home')
    destination = os.path.join(sandbox, 'out', 'deeper', 'dest')
    os.makedirs(home)
    os.makedirs(destination)
    with open(image, 'wb') as f:
        f.write(data)
    env = {k: v for k, v in os.environ.items() if not k.startswith('KESTREX_')}
    env.update({'HOME': home, 'XDG_DATA_HOME': home, 'XDG_CONFIG_HOME': home, 'TZ': 'UTC',
                'KESTREX_REGISTRY': os.path.join(home, 'registry'),
                'ASAN_OPTIONS': 'abort_on_error=1:detect_leaks=1:allocator_may_return_null=1:symbolize=1',
                'UBSAN_OPTIONS': 'halt_on_error=1:abort_on_error=1:print_stacktrace=1'})
    attach = ['--no-discover'] + (['--image', image] if fixture.kind in ('MBR', 'GPT') else ['--volume', 'X=' + image])
    drive = 'D:' if fixture.kind in ('MBR', 'GPT') else 'X:'
    commands = [('volumes', attach + ['volumes']),
                ('search', attach + ['search', drive] + (['--lost-folders'] if lost else [])),
                ('recover', attach + ['recover', drive, '--to', destination, '--recreate-folders', '--json'])]
    results, findings = [], []
    recovered = ['']
    for what, arguments in commands:
        output = recovered if what == 'recover' else None
        status, err, seconds = run(cli, arguments, timeout, env, output)
        if status is None:  # a busy machine is not a hang: a hang is still hanging with three times the time
            status, err, seconds = run(cli, arguments, 3 * timeout, env, output)
        results.append((what, status, seconds))
        problem = None
        if status is None:
            problem = 'hang: still running after %d s, and again after %d s' % (timeout, 3 * timeout)
        elif any(mark in err for mark in SANITIZER_MARKS):
            problem = 'sanitizer report'
        elif status < 0:
            problem = 'ended by signal %d' % -status
        if problem:
            findings.append((what, problem, err[-4000:]))
    allowed = {image, home, os.path.join(sandbox, 'out'), os.path.join(sandbox, 'out', 'deeper')}
    allowed |= {os.path.join(home, n) for n in os.listdir(home)}
    stray = outside(sandbox, allowed, destination)
    if stray:
        findings.append(('recover', 'written outside the destination', '\n'.join(stray[:20])))
    wrong = wrong_whole_files(fixture, data, recovered[0])
    if wrong:
        findings.append(('recover', 'a file reported whole with other bytes', '\n'.join(wrong[:20])))
    with open(image, 'rb') as f:
        after = f.read()
    if after != data:  # compared whole: cheaper than hashing both, and exact
        findings.append(('*', 'the source image changed', 'sha256 %s -> %s' % (
            hashlib.sha256(data).hexdigest(), hashlib.sha256(after).hexdigest())))
    del after, data
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(image, os.path.join(keep, '%s-%d.img' % (fixture.name, seed)))
    shutil.rmtree(sandbox, ignore_errors=True)
    return changes, results, findings


def find_cli(given):
    path = given or os.environ.get('KESTREX_CLI') or os.path.join(ROOT, 'build', 'asan', 'src', 'cli', 'kestrex-cli')
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        print('mutate.py: no kestrex-cli at %s: build the sanitizer build first (cmake --preset asan && '
              'cmake --build --preset asan --target kestrex-cli) or name it with --cli' % path, file=sys.stderr)
        sys.exit(2)
    return os.path.abspath(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--cli', help='kestrex-cli of the sanitizer build')
    parser.add_argument('--seconds', type=float, default=float(os.environ.get('KESTREX_MUTATE_SECONDS', 60)),
                        help='start no mutant after this long (KESTREX_MUTATE_SECONDS, 60 by default)')
    parser.add_argument('--count', type=int, help='stop after this many mutants (instead of the time)')
    parser.add_argument('--seed', type=int, default=int(os.environ.get('KESTREX_MUTATE_SEED', 1)),
                        help='first seed; mutant N has seed SEED+N')
    parser.add_argument('--fixture', action='append', choices=FIXTURES, help='only these fixtures (repeatable)')
    parser.add_argument('--timeout', type=float, default=30, help='time limit of one run of the program, seconds')
    parser.add_argument('--jobs', type=int, default=1, help='mutants checked at once')
    parser.add_argument('--keep', help='copy every mutant image into this folder (for a replay)')
    parser.add_argument('--work', help='folder for the mutants (a temporary one by default)')
    parser.add_argument('--verbose', action='store_true', help='print each mutant, its changes and exit codes')
    args = parser.parse_args()
    cli = find_cli(args.cli)
    if shutil.which('zstd') is None:
        print('mutate.py: zstd is needed to unpack the fixtures', file=sys.stderr)
        sys.exit(2)
    names = args.fixture or FIXTURES
    # Each mutant is written whole: a memory-backed folder makes that cheap where there is one.
    shm = '/dev/shm' if os.path.isdir('/dev/shm') and os.access('/dev/shm', os.W_OK) else None
    work = tempfile.mkdtemp(prefix='kestrex-mutate-', dir=args.work or shm)
    fixtures = {name: Fixture(name) for name in names}
    started = time.monotonic()
    per_kind = collections.Counter()
    statuses = collections.Counter()
    findings = []
    runs = 0
    lock = threading.Lock()

    def one(n):
        seed = args.seed + n
        fixture = fixtures[names[seed % len(names)]] if len(names) > 1 else fixtures[names[0]]
        return fixture, seed, check_mutant(cli, fixture, seed, args.timeout, work, args.keep)

    def more(n):
        if args.count is not None:
            return n < args.count
        return time.monotonic() - started < args.seconds

    print('mutate.py: %s, seeds from %d, %s' % (cli, args.seed,
                                                 '%d mutants' % args.count if args.count is not None else '%g s' % args.seconds))
    n = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            pending = set()
            while True:
                while more(n) and len(pending) < max(1, args.jobs):
                    pending.add(pool.submit(one, n))
                    n += 1
                if not pending:
                    break
                done, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    fixture, seed, (changes, results, found) = future.result()
                    with lock:
                        per_kind[fixture.kind] += 1
                        runs += len(results)
                        for what, status, _ in results:
                            statuses[(what, 'time-out' if status is None else status)] += 1
                        if args.verbose:
                            print('%s seed %d: %s -> %s' % (fixture.name, seed, '; '.join(changes),
                                                           ' '.join('%s %s %.1fs' % r for r in results)), flush=True)
                        for what, problem, detail in found:
                            findings.append((fixture.name, seed, changes, what, problem, detail))
                            print('FINDING %s seed %d (%s): %s in %s\n  replay (from %s): %s --fixture %s --seed %d --count 1 '
                                  '--keep DIR\n%s' % (fixture.name, seed, '; '.join(changes), problem, what, ROOT,
                                                       os.path.relpath(os.path.abspath(__file__), ROOT), fixture.name, seed,
                                                       detail), flush=True)
    finally:  # the mutants go, whatever happened
        shutil.rmtree(work, ignore_errors=True)
    elapsed = time.monotonic() - started
    total = sum(per_kind.values())
    print('mutants: %d (%s)' % (total, ', '.join('%s %d' % kv for kv in sorted(per_kind.items()))))
    print('runs: %d in %.1f s, %.2f runs per second' % (runs, elapsed, runs / elapsed if elapsed else 0))
    print('exit codes: %s' % ', '.join('%s %s: %d' % (w, s, c) for (w, s), c in
                                      sorted(statuses.items(), key=lambda kv: (kv[0][0], str(kv[0][1])))))
    print('findings: %d' % len(findings))
    for name, seed, changes, what, problem, _ in findings:
        print('  %s seed %d: %s in %s after %s' % (name, seed, problem, what, '; '.join(changes)))
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
