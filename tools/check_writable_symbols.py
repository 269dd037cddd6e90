#!/usr/bin/env python3
"""Project check: the library image keeps no writable state outside the per-opener data block.

Lists the symbols that lie in the image's writable data sections (.data, .bss, their variants and
the thread-local sections) and fails on any outside the allowed few of the frame and the C++
runtime start files. It also fails when the image has dynamic initialisers: a static built at
run time would need writable memory of its own.
"""
import re
import subprocess
import sys

# The frame's current data base (the host's small-data base register) and what the compiler's
# start files put there.
ALLOWED = {
    "_ZN4tsrl5frame17current_data_baseE",
    "__dso_handle",
    "__TMC_END__",
    "completed.0",
    "DW.ref.__gxx_personality_v0",
}
WRITABLE = re.compile(r"^\.(data|bss|tdata|tbss)(\.(?!rel\.ro).*)?$")


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def main(image):
    sections = {}
    for m in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s+(\S+)", readelf("-S", image), re.M):
        sections[int(m.group(1))] = (m.group(2), m.group(3), int(m.group(4), 16))
    bad = []
    for line in readelf("-s", image).splitlines():
        parts = line.split()
        if len(parts) < 8 or not parts[0].rstrip(":").isdigit():
            continue
        ndx, name = parts[6], parts[7]
        if not ndx.isdigit() or parts[3] in ("SECTION", "FILE"):
            continue
        sname = sections.get(int(ndx), ("?",))[0]
        if WRITABLE.match(sname) and name.split("@")[0] not in ALLOWED:
            bad.append(f"{name} in {sname}")
    init = [s for s in sections.values() if s[0] == ".init_array"]
    entries = sum(size for _, _, size in init) // 8
    if entries > 1:
        bad.append(f".init_array holds {entries} entries: a static is initialised at run time")
    for b in sorted(set(bad)):
        print(f"writable static outside the opener data block: {b}")
    if bad:
        return 1
    print(f"{image}: no writable statics outside the opener data block")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
