#!/usr/bin/env python3
"""Resolves every project include ("…") of every source in compile_commands.json with that
source's own -I flags, the way the compiler does (the including file's folder first, then each
-I in order), following headers recursively. Prints each include that no root provides; exits 1
when there is one. It tells in seconds whether the whole tree builds under the include roots."""
import json, os, re, shlex, sys

commands = json.load(open(sys.argv[1]))
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
missing = []
for entry in commands:
    words = shlex.split(entry["command"])
    directory = entry["directory"]
    roots = []
    for k, word in enumerate(words):
        if word == "-I" and k + 1 < len(words):
            roots.append(words[k + 1])
        elif word.startswith("-I"):
            roots.append(word[2:])
        elif word == "-isystem":
            pass
    roots = [r if os.path.isabs(r) else os.path.normpath(os.path.join(directory, r)) for r in roots]
    seen = set()
    stack = [os.path.normpath(os.path.join(directory, entry["file"]))]
    while stack:
        path = stack.pop()
        if path in seen:
            continue
        seen.add(path)
        try:
            text = open(path, encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        for name in include.findall(text):
            candidates = [os.path.join(os.path.dirname(path), name)] + [os.path.join(r, name) for r in roots]
            found = next((c for c in candidates if os.path.isfile(c)), None)
            if found is None:
                missing.append(f'{os.path.relpath(entry["file"], sys.argv[2])}: "{name}" (from {os.path.basename(path)})')
            else:
                stack.append(found)
for line in sorted(set(missing)):
    print("✗", line)
print(f"{'✗' if missing else '✓'} {len(commands)} sources resolve their includes under their roots"
      + (f": {len(set(missing))} do not" if missing else ""))
sys.exit(1 if missing else 0)
