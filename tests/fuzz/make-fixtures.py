#!/usr/bin/env python3
"""Builds the small volumes the volume fuzz targets patch: fixtures/ntfs.img.zst (2 MiB),
fixtures/fat16.img.zst (2.1 MiB), fixtures/fat32.img.zst (33 MiB, about the fewest clusters a
FAT32 volume may have; it compresses to a few kilobytes) and fixtures/exfat.img.zst (1 MiB). Each holds the cases worth fuzzing and
little else, so that an input's search walks a few dozen records or entries and its recovery
writes kilobytes:

  NTFS: deleted files that are resident, small and non-resident, non-ASCII in a non-ASCII
  folder, long-named, deep, in a folder deleted whole (with a sub-folder), compressed (a unit
  kept plain, then a short compressed one), sparse, fragmented (in the holes of deleted
  fillers), and overwritten in part after their deletion; an empty file; live files and hard
  links beside them. A plain and the compressed file are larger than a recovery's copy step
  (64 KiB).
  FAT16 and FAT32 alike: deleted files with short names, long names and non-ASCII names, deep,
  in a folder deleted whole (with a sub-folder), larger than a copy step, fragmented, and
  overwritten in part; an empty file; live files.
  exFAT: the same files as on FAT (the fragmented one grown in turns with another), deleted
  through exfat-fuse, which clears the chain of a deleted file that had one.

Run as root (the NTFS volume is filled through ntfs-3g, the exFAT one through exfat-fuse on a
loop device; both FUSE mounts):
  tests/fuzz/make-fixtures.py          # all four
  tests/fuzz/make-fixtures.py exfat    # the exFAT volume alone
Needs mkntfs and ntfs-3g (ntfs-3g), mkfs.fat (dosfstools), mtools, mkfs.exfat and tune.exfat
(exfatprogs), mount.exfat-fuse (exfat-fuse), losetup and zstd. Contents and
modification times are fixed, so a rebuild holds the same files at the same places; not the same
bytes (mkntfs picks a new serial number, folders and creation times take the time of the build).
After a rebuild, tests/fuzz/make-seeds.py writes the seeds again, and the regression inputs that
patch a file's structures must be moved to where they now lie.
"""
import errno
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'fixtures')
EPOCH = 1600000000


def run(*args, **kw):
    subprocess.run(list(args), check=True, **kw)


def text(name, size):
    """`size` bytes of 32-byte lines naming the file and the offset: every sector differs, and
    the lines compress (the NTFS compressed file needs that)."""
    tag = name.encode('utf-8')[-18:].ljust(18, b'.')
    lines = b''.join(tag + b' %011d\n' % at for at in range(0, size + 32, 32))
    return lines[:size]


class Ntfs:
    def __init__(self, work):
        self.image = os.path.join(work, 'ntfs.img')
        self.mnt = os.path.join(work, 'mnt')
        self.stamp = 0
        os.makedirs(self.mnt)
        with open(self.image, 'wb') as f:
            f.truncate(2 << 20)
        run('mkntfs', '-F', '-q', '-Q', '-L', 'KestrexFuzz', '-c', '4096', self.image, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        run('ntfs-3g', '-o', 'compression', self.image, self.mnt)

    def path(self, rel):
        return os.path.join(self.mnt, rel)

    def put(self, rel, size, data=None):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), 'wb') as f:
            f.write(text(rel, size) if data is None else data)
        self.stamp += 1
        os.utime(self.path(rel), (EPOCH + self.stamp * 86402,) * 2)

    def fill(self, rel):
        """A file of zeros (the image compresses) as large as the free space lets it grow."""
        with open(self.path(rel), 'wb', buffering=0) as f:
            try:
                while True:
                    f.write(bytes(4096))
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise

    def sync(self):
        os.sync()

    def close(self):
        self.sync()
        run('umount', self.mnt)


def build_ntfs(work):
    v = Ntfs(work)
    try:
        fill_ntfs(v)
    finally:
        v.close()
    return v.image


def fill_ntfs(v):
    os.makedirs(v.path('Compressed'))
    os.setxattr(v.path('Compressed'), 'system.ntfs_attrib_be', struct.pack('>I', 0x810))  # folder, compressed
    v.put('Docs/report.txt', 5000)
    v.put('Docs/Old/notes.txt', 1234)
    v.put('tiny.txt', 100)  # resident
    v.put('big.bin', 70000)  # larger than a recovery's copy step (64 KiB)
    v.put('Données/été — résumé.txt', 1500)
    v.put('L' * 120 + '.txt', 1200)
    v.put('Deep/L1/L2/deep.txt', 1500)
    v.put('Trash/a.txt', 1000)
    v.put('Trash/Sub/b.txt', 1500)
    v.put('empty.txt', 0)
    # Larger than a copy step (64 KiB) too, so that recovery goes round its loop: a compressed
    # file of two units, the first of bytes that do not compress (kept plain, so no time goes into
    # decompressing it), the second short (5 clusters) and compressed.
    v.put('Compressed/comp.txt', 0, random.Random('comp.txt').randbytes(65536) + text('comp.txt', 20000))
    v.put('Docs/link-a.txt', 2222)
    os.link(v.path('Docs/link-a.txt'), v.path('Docs/link-b.txt'))
    # Sparse: a cluster of data, a hole of a cluster, data again.
    with open(v.path('sparse.bin'), 'wb') as f:
        f.write(text('sparse.bin', 4096))
        f.seek(8192)
        f.write(text('sparse.bin-tail', 1000))
    # Fragmented: fillers side by side and the volume filled up behind them; every other filler
    # deleted, then a file that can only take their clusters.
    for i in range(1, 5):
        v.put('filler/%d' % i, 4096)
    v.put('victim.bin', 8192)
    v.fill('ballast.bin')
    v.sync()
    for i in (1, 3):
        os.remove(v.path('filler/%d' % i))
    v.sync()
    v.put('frag.bin', 8000)
    v.sync()
    # The victim deleted, and a file written over half of it.
    os.remove(v.path('victim.bin'))
    v.sync()
    v.put('newcomer.bin', 4000)
    v.sync()
    for rel in ['tiny.txt', 'big.bin', 'Données/été — résumé.txt', 'L' * 120 + '.txt', 'Deep/L1/L2/deep.txt', 'empty.txt',
                'Compressed/comp.txt', 'sparse.bin', 'frag.bin']:
        os.remove(v.path(rel))
    shutil.rmtree(v.path('Trash'))


def build_fat(work, bits, size):
    image = os.path.join(work, 'fat%d.img' % bits)
    with open(image, 'wb') as f:
        f.truncate(size)
    # Clusters of one sector: the fewest bytes for the clusters each kind needs. FAT16's root
    # folder holds 64 entries, not 512: the search reads every one.
    root = ['-r', '64'] if bits == 16 else []
    run('mkfs.fat', '-F', str(bits), '-s', '1', *root, '-n', 'KESTREXFZ%d' % bits, '-i', '%d%d%d%d' % ((bits,) * 4),
        image, stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1', MTOOLS_NO_VFAT='0', TZ='UTC')
    src = os.path.join(work, 'src')
    os.makedirs(src, exist_ok=True)
    stamp = [0]

    def m(*args):
        run(*args, env=env, stdout=subprocess.DEVNULL)

    def put(rel, length):
        parts = rel.split('/')
        for depth in range(1, len(parts)):
            subprocess.run(['mmd', '-i', image, '::/' + '/'.join(parts[:depth])], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = os.path.join(src, 'f')
        with open(data, 'wb') as f:
            f.write(text(rel, length))
        stamp[0] += 1
        os.utime(data, (EPOCH + stamp[0] * 86402,) * 2)
        m('mcopy', '-m', '-i', image, data, '::/' + rel)

    def clear_hint():
        # mtools takes free clusters from FAT32's next-free hint on; with none it searches from
        # the table's start, as on FAT16, so the holes are filled first.
        if bits == 32:
            with open(image, 'r+b') as f:
                f.seek(512 + 0x1EC)
                f.write(b'\xff' * 4)

    put('Docs/report.txt', 3000)
    put('Docs/Old/notes.txt', 1234)
    put('tiny.txt', 100)
    put('big.bin', 70000)  # larger than a copy step (64 KiB), its chain longer than a table sector
    put('Données/été résumé.txt', 1500)
    put('A long file name for the FAT engine.txt', 1200)
    put('Deep/L1/L2/deep.txt', 1500)
    put('Trash/a.txt', 1000)
    put('Trash/Sub/b.txt', 1500)
    put('empty.txt', 0)
    # Fragmented: every other filler deleted, then a file that takes the holes.
    for i in range(1, 5):
        put('FILL%d.BIN' % i, 1024)
    for i in (1, 3):
        m('mdel', '-i', image, '::/FILL%d.BIN' % i)
    clear_hint()
    put('frag.bin', 2000)
    # The victim deleted with a file before it, whose entry and cluster the newcomer takes first:
    # the victim's entry stays, its clusters are written over in part.
    put('gap.txt', 200)
    put('victim.bin', 3000)
    m('mdel', '-i', image, '::/gap.txt')
    m('mdel', '-i', image, '::/victim.bin')
    clear_hint()
    put('newcomer.bin', 1500)
    for rel in ['tiny.txt', 'big.bin', 'Données/été résumé.txt', 'A long file name for the FAT engine.txt', 'Deep/L1/L2/deep.txt',
                'empty.txt', 'frag.bin']:
        m('mdel', '-i', image, '::/' + rel)
    m('mdeltree', '-i', image, '::/Trash')
    return image


def build_exfat(work):
    """A 1 MiB exFAT volume of 512-byte clusters, filled through exfat-fuse on a loop device."""
    image = os.path.join(work, 'exfat.img')
    mnt = os.path.join(work, 'exfat-mnt')
    os.makedirs(mnt)
    with open(image, 'wb') as f:
        f.truncate(1 << 20)
    run('mkfs.exfat', '-L', 'KESTREXFZ', '-c', '512', '-b', '4K', image, stdout=subprocess.DEVNULL)
    run('tune.exfat', '-I', '0x4b46457a', image, stdout=subprocess.DEVNULL)
    device = subprocess.run(['losetup', '-f', '--show', image], check=True, capture_output=True, text=True).stdout.strip()
    stamp = [0]

    def path(rel):
        return os.path.join(mnt, rel)

    def put(rel, size):
        os.makedirs(os.path.dirname(path(rel)), exist_ok=True)
        with open(path(rel), 'wb') as f:
            f.write(text(rel, size))
        stamp[0] += 1
        os.utime(path(rel), (EPOCH + stamp[0] * 86402,) * 2)

    try:
        run('mount.exfat-fuse', device, mnt)
        try:
            put('Docs/report.txt', 3000)
            put('Docs/Old/notes.txt', 1234)
            put('tiny.txt', 100)
            put('big.bin', 70000)  # larger than a copy step (64 KiB)
            put('Données/été résumé.txt', 1500)
            put('L' * 120 + '.txt', 1200)
            put('Deep/L1/L2/deep.txt', 1500)
            put('Trash/a.txt', 1000)
            put('Trash/Sub/b.txt', 1500)
            put('empty.txt', 0)
            # Fragmented: two files grown a cluster at a time in turns, each step synced.
            a, b = text('frag-a.bin', 4096), text('frag-b.bin', 4096)
            with open(path('frag-a.bin'), 'wb') as fa, open(path('frag-b.bin'), 'wb') as fb:
                for at in range(0, 4096, 512):
                    for f, data in ((fa, a), (fb, b)):
                        f.write(data[at:at + 512])
                        f.flush()
                        os.fsync(f.fileno())
            stamp[0] += 1
            for rel in ('frag-a.bin', 'frag-b.bin'):
                os.utime(path(rel), (EPOCH + stamp[0] * 86402,) * 2)
            # The victim deleted with a file before it, then a newcomer that takes their clusters.
            put('gap.txt', 200)
            put('victim.bin', 3000)
            os.sync()
        finally:
            run('umount', mnt)
        run('mount.exfat-fuse', device, mnt)
        try:
            os.remove(path('gap.txt'))
            os.remove(path('victim.bin'))
            os.sync()
            put('newcomer.bin', 1500)
            for rel in ['tiny.txt', 'big.bin', 'Données/été résumé.txt', 'L' * 120 + '.txt', 'Deep/L1/L2/deep.txt',
                        'empty.txt', 'frag-a.bin']:
                os.remove(path(rel))
            shutil.rmtree(path('Trash'))
            os.sync()
        finally:
            run('umount', mnt)
    finally:
        run('losetup', '-d', device)
    return image


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        # `exfat` alone builds only the exFAT volume: the others' bytes change with every build
        # (serial numbers, creation times), and their regression inputs lie where they are now.
        if sys.argv[1:] == ['exfat']:
            images = [build_exfat(work)]
        else:
            images = [build_ntfs(work), build_fat(work, 16, 2100 << 10), build_fat(work, 32, 33 << 20), build_exfat(work)]
        for image in images:
            run('zstd', '-q', '-19', '-f', image, '-o', os.path.join(OUT, os.path.basename(image) + '.zst'))
    print('written to', OUT)


if __name__ == '__main__':
    main()
