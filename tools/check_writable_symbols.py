#!/usr/bin/env python3
"""Project check: the library image keeps no writable state outside the per-opener data block.

Every writable section of the image must be one of:
  - the opener data section;
  - the loader's own: whatever lies in the read-only-after-relocation (RELRO) segment, the GOT
    and PLT, the dynamic section;
  - the few bytes the compiler's start files and the frame put in .data, .bss, .sdata and the
    thread-local sections, holding only the symbols allowed below.
Any other writable section fails, whatever its name, and so does any symbol outside the allowed
few in a start-file section. The check also fails when the image has dynamic initialisers: a
static built at run time would need writable memory of its own.
"""
import re
import subprocess
import sys

OPENER_SECTION = "varkel_opener"
# Filled by the loader: the GOT (".got2" on 32-bit PowerPC), the PLT and the dynamic section.
LOADER_SECTIONS = {".got", ".got.plt", ".got2", ".plt", ".dynamic"}
# Where the start files and the frame's one thread-local pointer live, and how large each may be.
START_FILE_SECTIONS = {".data", ".bss", ".sdata", ".sbss", ".tdata", ".tbss", ".tm_clone_table"}
START_FILE_MAX_BYTES = 16
# The frame's current data base (the host's small-data base register) and what the compiler's
# start files put there.
ALLOWED = {
    "_ZN4tsrl5frame17current_data_baseE",
    "__dso_handle",
    "__TMC_END__",
    "completed.0",
    "DW.ref.__gxx_personality_v0",
}


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def sections_of(image):
    """Index -> (name, address, size, flags)."""
    out = {}
    pattern = re.compile(
        r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*)",
        re.M)
    for m in pattern.finditer(readelf("-S", image)):
        flags = m.group(5) if not m.group(5).isdigit() else ""
        out[int(m.group(1))] = (m.group(2), int(m.group(3), 16), int(m.group(4), 16), flags)
    return out


def relro_ranges(image):
    ranges = []
    for m in re.finditer(r"^\s*GNU_RELRO\s+\S+\s+(0x[0-9a-f]+)\s+\S+\s+\S+\s+(0x[0-9a-f]+)",
                         readelf("-l", image), re.M):
        start = int(m.group(1), 16)
        ranges.append((start, start + int(m.group(2), 16)))
    return ranges


def pointer_size(image):
    return 8 if re.search(r"Class:\s+ELF64", readelf("-h", image)) else 4


def main(image):
    sections = sections_of(image)
    relro = relro_ranges(image)
    bad = []
    start_file = set()
    for index, (name, addr, size, flags) in sections.items():
        if "W" not in flags or "A" not in flags or name == OPENER_SECTION:
            continue
        if name in LOADER_SECTIONS or any(lo <= addr and addr + size <= hi for lo, hi in relro):
            continue
        if name in START_FILE_SECTIONS and size <= START_FILE_MAX_BYTES:
            start_file.add(index)
            continue
        bad.append(f"writable section {name} ({size} bytes) is neither the opener data nor the "
                   "loader's own")
    for line in readelf("-s", image).splitlines():
        parts = line.split()
        if len(parts) < 8 or not parts[0].rstrip(":").isdigit():
            continue
        ndx, name = parts[6], parts[7]
        if not ndx.isdigit() or parts[3] in ("SECTION", "FILE"):
            continue
        if int(ndx) in start_file and name.split("@")[0] not in ALLOWED:
            bad.append(f"writable static outside the opener data block: {name} in "
                       f"{sections[int(ndx)][0]}")
    entries = sum(s[2] for s in sections.values() if s[0] == ".init_array") // pointer_size(image)
    if entries > 1:
        bad.append(f".init_array holds {entries} entries: a static is initialised at run time")
    for b in sorted(set(bad)):
        print(b)
    if bad:
        return 1
    print(f"{image}: no writable statics outside the opener data block")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
