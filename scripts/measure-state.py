#!/usr/bin/env python3
"""Counts how far the engine's exported mutable state reaches.

An exported mutable global is an `extern` variable (not const) declared in a header of the
engine sources. A use is its name in a source file of another top-level folder; each
(global, folder) pair counts once. engine/seams.cpp wires the records and is left out, as are
tests, benchmarks and tools. Comments are stripped before the search.

    python3 scripts/measure-state.py [--list]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["base", "commands", "core", "engine", "files", "image", "media", "platform",
           "render", "save", "script", "sound", "text"]
EXCLUDED = {"engine/seams.cpp"}
DECL = re.compile(r"^extern\s+(?!\"C\")(?!const\b)(?!constexpr\b)[^;(]*?\b(g_\w+)\s*(\[[^;]*\])?\s*;",
                  re.M)


def StripComments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def SourceFiles():
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if name.endswith((".h", ".cpp", ".c", ".hpp", ".inc")):
                    path = os.path.join(base, name)
                    yield os.path.relpath(path, ROOT)


def Main():
    texts = {}
    for path in SourceFiles():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            texts[path] = StripComments(f.read())
    owners = {}
    for path, text in texts.items():
        if path.endswith(".h"):
            for match in DECL.finditer(text):
                owners[match.group(1)] = path
    pairs = {}
    for name, header in owners.items():
        owner = header.split("/")[0]
        word = re.compile(r"\b" + re.escape(name) + r"\b")
        for path, text in texts.items():
            folder = path.split("/")[0]
            if folder == owner or path in EXCLUDED or not word.search(text):
                continue
            pairs.setdefault(name, {}).setdefault(folder, []).append(path)
    total = sum(len(folders) for folders in pairs.values())
    if "--list" in sys.argv:
        for name in sorted(pairs, key=lambda n: (-len(pairs[n]), n)):
            print(f"{name} ({owners[name]}): {len(pairs[name])}")
            for folder in sorted(pairs[name]):
                print(f"    {folder}: {' '.join(sorted(pairs[name][folder]))}")
    print(f"exported mutable globals: {len(owners)}")
    print(f"foreign (global, folder) pairs: {total}")


if __name__ == "__main__":
    Main()
