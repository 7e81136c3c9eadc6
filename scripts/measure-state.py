#!/usr/bin/env python3
"""Counts how far the engine's exported mutable state reaches.

An exported mutable global is an `extern` variable declared in a header of the engine sources
that is not const itself (a pointer to const counts: it can be pointed elsewhere). A use is its name in a source file of another top-level folder; each
(global, folder) pair counts once. engine/seams.cpp wires the records and is left out, as are
tests, benchmarks and tools. Comments are stripped before the search.

    python3 scripts/measure-state.py [--list] [--globals]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["base", "commands", "core", "engine", "files", "image", "media", "platform",
           "render", "save", "script", "sound", "text"]
EXCLUDED = {"engine/seams.cpp"}
DECL = re.compile(r"^extern\s+(?!\"C\")([^;(]*?)\b(g_\w+)\s*(\[[^;]*\])?\s*;", re.M)


def Mutable(declaredType):
    """Whether a global of this declared type can change: a pointer can unless the pointer itself
    is const (`const char* g_x` can point elsewhere, `const char* const g_x` cannot)."""
    words = declaredType.strip()
    while re.search(r"<[^<>]*>", words):  # template arguments say nothing of the global itself
        words = re.sub(r"<[^<>]*>", "", words)
    if "*" in words:
        return not re.search(r"\*\s*const\s*$", words)
    return not re.match(r"(const|constexpr)\b", words)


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
                if Mutable(match.group(1)):
                    owners[match.group(2)] = path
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
    if "--globals" in sys.argv:
        for name in sorted(owners, key=lambda n: (owners[n], n)):
            print(f"{owners[name]}: {name}")
    print(f"exported mutable globals: {len(owners)}")
    print(f"foreign (global, folder) pairs: {total}")


if __name__ == "__main__":
    Main()
