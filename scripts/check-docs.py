#!/usr/bin/env python3
"""Checks the project's Markdown files. Links: every relative link must name a
file that exists, and every #anchor a heading of its target (as GitHub forms
anchors: lower case, punctuation dropped, spaces to hyphens). Figures: the
README's stack bound must be the one tests/encoder/stack_test.cpp asserts,
and the speed ranges in its opening list must be the lowest and highest
ratios of its Performance table. Prints each fault and exits 1 if there is
one.

    scripts/check-docs.py [FILE.md ...]     (default: every tracked .md file;
                                             the figures are checked always)
"""
import os
import re
import subprocess
import sys


def anchors(path):
    found = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            m = None if in_code else re.match(r"#+ (.*)", line)
            if m:
                title = m.group(1).strip().lower()
                found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


def links(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    return re.findall(r"\]\(([^)\s]+)\)", text)


def stack_faults():
    """The README's "under N KiB" against the bound the stack test asserts."""
    with open("tests/encoder/stack_test.cpp", encoding="utf-8") as f:
        asserted = re.search(r"kDocumentedPeakKiB = (\d+);", f.read())
    with open("README.md", encoding="utf-8") as f:
        stated = re.search(r"a small stack \(under (\d+) KiB", f.read())
    if not asserted:
        return ["tests/encoder/stack_test.cpp: no kDocumentedPeakKiB"]
    if not stated:
        return ["README.md: no \"a small stack (under N KiB\" in the opening list"]
    if stated.group(1) != asserted.group(1):
        return [f"README.md: the stack is under {stated.group(1)} KiB, but the stack test "
                f"asserts {asserted.group(1)} KiB"]
    return []


def speed_faults():
    """The opening list's ranges against the Performance table: for each CPU
    level column, the lowest and highest ratio of the rows that compare all
    three levels (like for like; the extra rows measure other work)."""
    with open("README.md", encoding="utf-8") as f:
        text = f.read()
    stated = re.search(r"(\d\.\d\d) to\s+(\d\.\d\d) of its time with AVX2, (\d\.\d\d) to\s+"
                       r"(\d\.\d\d) against its SSE2 code, (\d\.\d\d) to\s+(\d\.\d\d) against "
                       r"its C code", text)
    if not stated:
        return ["README.md: no \"X to Y of its time with AVX2, X to Y against its SSE2 code, "
                "X to Y against its C code\" in the opening list"]
    section = text[text.index("\n## Performance"):]
    columns = [[], [], []]
    for row in re.findall(r"^\| [a-z0-9/+]+ \|(.*)\|$", section, flags=re.M):
        cells = [c.strip() for c in row.split("|")]
        if len(cells) == 3 and all(re.fullmatch(r"\d\.\d\d", c) for c in cells):
            for column, cell in zip(columns, cells):
                column.append(cell)
    if not columns[0]:
        return ["README.md: no rows of three ratios in the Performance table"]
    table = []
    for column in columns:
        table += [min(column, key=float), max(column, key=float)]
    if list(stated.groups()) != table:
        return [f"README.md: the opening list says {', '.join(stated.groups())}; the "
                f"Performance table's ranges are {', '.join(table)}"]
    return []


def main(files):
    broken = 0
    for fault in stack_faults() + speed_faults():
        print(fault)
        broken += 1
    for md in files:
        for link in links(md):
            if re.match(r"[a-z]+:", link):
                continue  # a web or mail address: not checked here
            target, _, anchor = link.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(md), target)) if target else md
            if not os.path.exists(path):
                print(f"{md}: link to a missing file: {link}")
                broken += 1
            elif anchor and path.endswith(".md") and anchor not in anchors(path):
                print(f"{md}: link to a missing heading: {link}")
                broken += 1
    print(f"check-docs: {len(files)} files, {broken} faults")
    return 1 if broken else 0


if __name__ == "__main__":
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    names = sys.argv[1:] or subprocess.run(
        ["git", "ls-files", "*.md"], capture_output=True, text=True, check=True
    ).stdout.split()
    sys.exit(main(names))
