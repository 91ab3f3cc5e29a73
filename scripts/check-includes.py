#!/usr/bin/env python3
"""Checks that the library's folders include one another in one direction.

The library is built in floors, from the ground up:

    core/                          the shared records, the status word
    simd/                          CPU levels, target attributes, lane operations
    stream/                        the stream record, the byte writer, both streams
    input/ transform/ entropy/ syntax/   the stages
    encoder/                       entry points, plan, kernel tables, set-up, scan

A file may include files of its own folder and of the floors below it, and
the public header; nothing above it, and no other stage on its own floor
(a stage that needs another's work gets it through a record in core/ or a
slot the encoder fills). platform/ holds operating-system glue that stands on
core/ alone.

    scripts/check-includes.py            check the tree, list every upward include
    scripts/check-includes.py ROOT       check the tree at ROOT (the tests use it)

Exits 0 when every include points down, 1 otherwise.
"""
import pathlib
import re
import sys

FLOORS = {
    "core": 0,
    "platform": 1,
    "simd": 1,
    "stream": 2,
    "input": 3,
    "transform": 3,
    "entropy": 3,
    "syntax": 3,
    "encoder": 4,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    return path.split("/", 1)[0] if "/" in path else None


def check(root):
    faults = []
    for folder in FLOORS:
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp", ".c"):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for line_no, match in enumerate(INCLUDE.finditer(text), 1):
                target = match.group(1)
                other = folder_of(target)
                if other is None or other == folder:
                    continue  # the public header, or the file's own folder
                if other not in FLOORS:
                    faults.append((source, target, "a folder outside the library"))
                elif FLOORS[other] > FLOORS[folder]:
                    faults.append((source, target, f"{other}/ is above {folder}/"))
                elif FLOORS[other] == FLOORS[folder]:
                    faults.append((source, target, f"{other}/ is a stage beside {folder}/"))
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    faults = check(root)
    for source, target, why in faults:
        print(f"{source.relative_to(root)}: includes \"{target}\": {why}")
    if faults:
        print(f"check-includes: {len(faults)} include(s) point the wrong way (see docs/design.md)")
        return 1
    print("check-includes: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
