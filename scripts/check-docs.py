#!/usr/bin/env python3
"""Checks the links of the project's Markdown files: every relative link must
name a file that exists, and every #anchor a heading of its target (as GitHub
forms anchors: lower case, punctuation dropped, spaces to hyphens). Prints
each broken link and exits 1 if there is one.

    scripts/check-docs.py [FILE.md ...]     (default: every tracked .md file)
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


def main(files):
    broken = 0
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
    print(f"check-docs: {len(files)} files, {broken} broken links")
    return 1 if broken else 0


if __name__ == "__main__":
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    names = sys.argv[1:] or subprocess.run(
        ["git", "ls-files", "*.md"], capture_output=True, text=True, check=True
    ).stdout.split()
    sys.exit(main(names))
