#!/usr/bin/env python3
"""Clang's thread-safety analysis over the socket layer (src/qt/) and the
store's writer (src/store/): each of
its sources is compiled by clang++ for syntax only, with the include paths
and definitions of the build's own compile commands, -Wthread-safety as an
error and every other warning off (the build's compiler has checked those).
A field that a mutex guards (GUARDED_BY, src/qt/mutex.h) touched without its
lock fails the test.

First it makes sure the analysis is on at all: a small file that reads a
guarded field without the lock must be refused.

Usage: thread_safety.py SOURCE_DIR BUILD_DIR [CLANG]
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys

ANALYSIS = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]

UNGUARDED = """
#include "qt/mutex.h"
struct Counter {
  pvx::Mutex mutex;
  int value GUARDED_BY(mutex) = 0;
  int Read() { return value; }
};
"""


def clang_args(entry, clang):
    """The entry's command with clang in place of the compiler, no output
    and no warning options of its own."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = [clang]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        if arg == "-c" or arg.startswith("-W") or arg == entry["file"]:
            continue
        out.append(arg)
    return out + ANALYSIS + [entry["file"]]


def check(args, directory):
    run = subprocess.run(args, cwd=directory, capture_output=True, text=True)
    return run.returncode, run.stderr


def main():
    source, build = sys.argv[1], sys.argv[2]
    clang = sys.argv[3] if len(sys.argv) > 3 else (shutil.which("clang++-14") or shutil.which("clang++"))
    if not clang:
        print("clang++-14 is missing: bash scripts/setup.sh installs it")
        return 1
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    dirs = tuple(os.path.join(os.path.realpath(source), "src", d) + os.sep for d in ("qt", "store"))
    ours = [e for e in entries if os.path.realpath(e["file"]).startswith(dirs)]
    if not ours:
        print(f"no source of src/qt/ in {build}/compile_commands.json")
        return 1

    probe = [clang, "-std=c++20", "-I", os.path.join(source, "src"), "-x", "c++", "-"] + ANALYSIS
    refused = subprocess.run(probe, input=UNGUARDED, capture_output=True, text=True)
    if refused.returncode == 0 or "requires holding mutex" not in refused.stderr:
        print("the analysis is not on: a guarded field read without its lock was not refused")
        print(refused.stderr)
        return 1

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        runs = {e["file"]: pool.submit(check, clang_args(e, clang), e["directory"]) for e in ours}
        for name, run in sorted(runs.items()):
            code, errors = run.result()
            if code != 0:
                failed += 1
                print(f"{os.path.relpath(name, source)}:\n{errors}")
    print(f"{len(ours) - failed} of {len(ours)} sources of src/qt/ and src/store/ pass the thread-safety analysis")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
