#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into corpus/<target>/ from the committed fixture images
(decompressed with zstd) and from small hand-built inputs. Run from anywhere; needs python3 and
zstd. The seeds are real structures, so the fuzzer starts from what volumes really hold. The
volume targets' seeds come from the small fuzz volumes in fixtures/ (make-fixtures.py), the
others' from the test volumes in tests/fixtures."""
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', 'fixtures')
FUZZ_FIXTURES = os.path.join(HERE, 'fixtures')
CORPUS = os.path.join(HERE, 'corpus')
cleared = set()


def image(name, folder=FIXTURES):
    return subprocess.run(['zstd', '-dc', os.path.join(folder, name + '.img.zst')], check=True,
                          capture_output=True).stdout


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    if folder not in cleared:  # no seed of an earlier image stays behind
        shutil.rmtree(folder, ignore_errors=True)
        cleared.add(folder)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def patch(offset, data):
    """One patch of the volume targets: offset, length, bytes."""
    return struct.pack('<IH', offset, len(data)) + data


def cut(sectors):
    """The copy cut to that many sectors (of 512 bytes), as an interrupted copy leaves an image."""
    return struct.pack('<IH', 0xFFFFFFFF, sectors)


# --- NTFS -----------------------------------------------------------------------------------


def ntfs_layout(data):
    """The MFT's offset and the size of a record."""
    cluster = struct.unpack_from('<H', data, 11)[0] * data[13]
    raw = struct.unpack_from('<b', data, 64)[0]
    return struct.unpack_from('<q', data, 48)[0] * cluster, cluster * raw if raw > 0 else 1 << -raw


ntfs = image('ntfs')
mft, record_size = ntfs_layout(ntfs)


def record(n):
    return ntfs[mft + n * record_size: mft + (n + 1) * record_size]


# Records as the search meets them: system files, the root, and the deleted files of the fixture
# (plain, long-named, compressed, sparse, fragmented, overwritten).
for n in [0, 5, 71, 73, 75, 76, 77, 82, 84, 86, 88, 91, 136, 137]:
    write('ntfs_record', 'record-%d' % n, record(n))

# The fuzz volume: its boot sector, its records eight at a time (the system files, then every
# record its files took), the root folder's record, and cuts in the MFT and in the data.
small = image('ntfs', FUZZ_FIXTURES)
mft, record_size = ntfs_layout(small)
records = 0
while small[mft + records * record_size: mft + records * record_size + 4] == b'FILE':
    records += 1
write('ntfs_volume', 'boot', patch(0, small[:512]))
for first in [0] + list(range(64, records, 8)):
    last = min(first + 8, records) - 1
    write('ntfs_volume', 'mft-%d-%d' % (first, last),
          patch(mft + first * record_size, small[mft + first * record_size: mft + (last + 1) * record_size]))
write('ntfs_volume', 'boot-and-root',
      patch(0, small[:512]) + patch(mft + 5 * record_size, small[mft + 5 * record_size: mft + 6 * record_size]))
write('ntfs_volume', 'cut-in-mft', cut((mft + 40 * record_size) // 512))
write('ntfs_volume', 'cut-in-data', cut(len(small) // 1024))
write('ntfs_volume', 'cut-after-boot', cut(1))

# --- FAT ------------------------------------------------------------------------------------


def fat_layout(data):
    sector = struct.unpack_from('<H', data, 11)[0]
    per_cluster = data[13]
    reserved = struct.unpack_from('<H', data, 14)[0]
    fats = data[16]
    root_entries = struct.unpack_from('<H', data, 17)[0]
    fat_size = struct.unpack_from('<H', data, 22)[0] or struct.unpack_from('<I', data, 36)[0]
    fat_offset = reserved * sector
    root_offset = fat_offset + fats * fat_size * sector
    data_offset = root_offset + root_entries * 32
    root_cluster = struct.unpack_from('<I', data, 44)[0] if root_entries == 0 else 0
    return sector * per_cluster, fat_offset, root_offset, data_offset, root_entries, root_cluster


def folder_clusters(data, name):
    """First clusters of the folders called `name` (live or deleted) found in the image's entries."""
    found = []
    short = name.upper().ljust(11).encode()
    for at in range(0, len(data) - 32, 32):
        entry = data[at:at + 32]
        if entry[11] & 0x10 and (entry[:11] == short or (entry[0] == 0xE5 and entry[1:11] == short[1:])):
            found.append(struct.unpack_from('<H', entry, 26)[0] | struct.unpack_from('<H', entry, 20)[0] << 16)
    return found


def fat_root(data):
    """The root folder's bytes (its first cluster on FAT32) and where they lie."""
    size, fat_offset, root_offset, data_offset, root_entries, root_cluster = fat_layout(data)
    at = root_offset if root_entries else data_offset + (root_cluster - 2) * size
    return data[at: at + (root_entries * 32 if root_entries else size)], at


def fat_folders(data):
    """The first cluster of the folders TRASH (deleted) and DEEP, and where each lies."""
    size, data_offset = fat_layout(data)[0], fat_layout(data)[3]
    for cluster_number in folder_clusters(data, 'TRASH')[:1] + folder_clusters(data, 'DEEP')[:1]:
        at = data_offset + (cluster_number - 2) * size
        if 0 <= at < len(data):
            yield cluster_number, data[at: at + size], at


fat = image('fat16')
root = fat_root(fat)[0]
for cluster_number, folder, at in fat_folders(fat):
    write('fat_directory', 'folder-%d' % cluster_number, b'\x00' + folder)
write('fat_directory', 'root', b'\x00' + root)
write('fat_directory', 'root-compacted', b'\x03' + root)

for selector, name in [(0, 'fat16'), (1, 'fat32')]:
    fat = image(name, FUZZ_FIXTURES)
    fat_offset = fat_layout(fat)[1]
    root, root_at = fat_root(fat)
    pick = bytes([selector])
    write('fat_volume', name + '-boot', pick + patch(0, fat[:512]))
    write('fat_volume', name + '-table', pick + patch(fat_offset, fat[fat_offset: fat_offset + 4096]))
    write('fat_volume', name + '-root', pick + patch(root_at, root))
    write('fat_volume', name + '-cut-in-data', pick + cut(len(fat) // 1024))
    write('fat_volume', name + '-cut-after-boot', pick + cut(1))
    for cluster_number, folder, at in fat_folders(fat):
        write('fat_volume', '%s-folder-%d' % (name, cluster_number), pick + patch(at, folder))

# --- exFAT ----------------------------------------------------------------------------------


def exfat_layout(data):
    """Sector size, cluster size, the table's offset and length and the cluster heap's offset, in
    bytes, and the root's cluster."""
    sector = 1 << data[0x6C]
    cluster = sector << data[0x6D]
    fat_offset, fat_length, heap, _, root_cluster = struct.unpack_from('<IIIII', data, 0x50)
    return sector, cluster, fat_offset * sector, fat_length * sector, heap * sector, root_cluster


def exfat_folders(data):
    """The folders' entry sets (live and deleted) found in the heap: first cluster and length."""
    sector, cluster, _, _, heap, _ = exfat_layout(data)
    found = {}
    for at in range(heap, len(data) - 64, 32):
        kind, attributes = data[at], struct.unpack_from('<H', data, at + 4)[0]
        if kind in (0x85, 0x05) and attributes & 0x10 and data[at + 32] in (0xC0, 0x40):
            first, length = struct.unpack_from('<IQ', data, at + 32 + 20)
            if first >= 2:
                found.setdefault(first, length)
    return sorted(found.items())


exfat = image('exfat')
sector, cluster, fat_offset, fat_length, heap, root_cluster = exfat_layout(exfat)
regions = exfat[:24 * sector]
write('exfat_boot', 'regions', b'\0' + regions)
write('exfat_boot', 'main-region', b'\0' + regions[:12 * sector])
write('exfat_boot', 'regions-and-tables', b'\0' + exfat[:heap])
write('exfat_boot', 'regions-cut-in-half', b'\x80' + regions)
write('exfat_boot', 'regions-cut-to-tables', bytes([max(1, heap * 256 // len(exfat))]) + regions)

exfat = image('exfat', FUZZ_FIXTURES)
sector, cluster, fat_offset, fat_length, heap, root_cluster = exfat_layout(exfat)
root_at = heap + (root_cluster - 2) * cluster
write('exfat_volume', 'boot', patch(0, exfat[:12 * sector]))
write('exfat_volume', 'table', patch(fat_offset, exfat[fat_offset: fat_offset + min(fat_length, 4096)]))
write('exfat_volume', 'root', patch(root_at, exfat[root_at: root_at + cluster]))
for first, length in exfat_folders(exfat):
    at = heap + (first - 2) * cluster
    size = min(max(length, cluster), 2 * cluster)
    if at + size <= len(exfat):
        write('exfat_volume', 'folder-%d' % first, patch(at, exfat[at: at + size]))
write('exfat_volume', 'cut-in-data', cut(len(exfat) // 1024))
write('exfat_volume', 'cut-after-boot', cut(24))

# --- LZNT1 ----------------------------------------------------------------------------------


def split(position):
    """The length mask and displacement shift of a back-reference at this output position."""
    mask, shift, i = 0xFFF, 12, position - 1
    while i >= 0x10:
        mask >>= 1
        shift -= 1
        i >>= 1
    return mask, shift


def compress_chunk(chunk):
    out, i = bytearray(), 0
    while i < len(chunk):
        flags, group = 0, bytearray()
        for bit in range(8):
            if i >= len(chunk):
                break
            mask, shift = split(i) if i > 0 else (0, 0)
            best_len, best_disp = 0, 0
            if i > 0:
                for disp in range(1, min(i, 1 << (16 - shift)) + 1):
                    length = 0
                    while length < mask + 3 and i + length < len(chunk) and chunk[i + length] == chunk[i - disp + length]:
                        length += 1
                    if length > best_len:
                        best_len, best_disp = length, disp
            if best_len >= 3:
                flags |= 1 << bit
                group += struct.pack('<H', (best_disp - 1) << shift | (best_len - 3))
                i += best_len
            else:
                group.append(chunk[i])
                i += 1
        out.append(flags)
        out += group
    return bytes(out)


def compress(data):
    stream = bytearray()
    for start in range(0, len(data), 4096):
        body = compress_chunk(data[start:start + 4096])
        stream += struct.pack('<H', 0xB000 | (len(body) - 1)) + body
    return bytes(stream)


texts = [b'abcabcabcabc' * 30, b'The quick brown fox jumps over the lazy dog. ' * 120,
         bytes(range(256)) * 20, b'x' * 5000]
for k, text in enumerate(texts):
    sizes = struct.pack('<H', (len(text) + 3) // 4)
    write('lznt1', 'text-%d' % k, sizes + compress(text))
write('lznt1', 'stored', struct.pack('<H', 4) + struct.pack('<H', 0x3000 | 4) + b'hello')

# --- Requests -------------------------------------------------------------------------------


def utf16z(text):
    return text.encode('utf-16-le') + b'\0\0'


def request(payload):
    return struct.pack('<II', 48 | len(payload) << 8, 0x53627343) + b'\0\x01' + bytes(38) + payload


search = struct.pack('<IH', 1, 1) + utf16z('*.txt') + utf16z('\\Docs\\') + utf16z('X:\\') + b'\0\0'
write('requests', 'search', request(search))
write('requests', 'search-bare', search)
destination = utf16z('/tmp/out')
ntfs_recover = destination + struct.pack('<I', 1) + struct.pack('<IHHI', 84, 0, 0, 0) + struct.pack('<I', 0xFFFFFFFF) + bytes(8)
write('requests', 'recover-ntfs', request(ntfs_recover))
fat_recover = destination + struct.pack('<I', 0) + struct.pack('<II', 0x7FFFFFFF, 3) + utf16z('Y:\\~INY.TXT') + \
    struct.pack('<II', 0x80000832, 2) + utf16z('Y:\\Trash\\~.TXT') + struct.pack('<I', 0xFFFFFFFF) + bytes(4)
write('requests', 'recover-fat', request(fat_recover))

# --- Registry -------------------------------------------------------------------------------
write('registry', 'store', '''; Kestrex registry
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrex]
@=sz:"default"
"A"=dword:0000002A
"Columns"=sz:"100*50*50*100"
"Blob"=hex(3):00,01,FF
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrex\\Fuzz]
"Name \\"quoted\\""=sz:"a\\\\b\\u0001"
; damaged: not a value
'''.encode())

# --- Partition tables -----------------------------------------------------------------------
for name in ['disk-mbr', 'disk-gpt']:
    disk = image(name)
    write('partitions', name, disk[:34 * 512])
    # The first partition's boot sector too, moved right behind the table so the seed can attach it.
    table = bytearray(disk[:34 * 512])
    if name == 'disk-mbr':
        struct.pack_into('<I', table, 446 + 8, 34)  # partition 1 starts at sector 34
        struct.pack_into("<I", table, 446 + 12, 8)  # of 8 sectors, the bytes appended below
    write('partitions', name + '-with-volume', bytes(table) + disk[2048 * 512: 2048 * 512 + 4096])

print('seeds written to', CORPUS)
