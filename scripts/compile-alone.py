#!/usr/bin/env python3
"""compile-alone.py [--jobs N] [--except OTHER] BUILD: checks that every source of a unity
build's batches compiles on its own (leaving out those the build OTHER compiles, which checks
them itself).

In a batch (cmake/Unity.cmake) a source sees what the sources before it in the batch declared
and included, so one that lacks an include or a `using` of its own still compiles there, and
fails in every build that compiles it alone. Each such source is compiled again here on its own,
with its batch's command and -fsyntax-only: the names are looked up and the templates
instantiated, no code is made. The compiler cache keeps the results, so an unchanged source
costs a look-up. The first source of a batch is left out: nothing precedes it.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

INCLUDE = re.compile(r'^#include "([^"]+)"$')


def included(batch):
    """The sources a batch file includes, in its order."""
    with open(batch, encoding="utf-8") as f:
        return [os.path.normpath(os.path.join(os.path.dirname(batch), m.group(1)))
                for m in map(INCLUDE.match, f.read().splitlines()) if m]


def is_batch(entry):
    return f"{os.sep}unity{os.sep}" in entry["file"]


def batches(commands):
    """(command entry, sources after the first) of every batch with more than one source."""
    for entry in commands:
        if is_batch(entry):
            sources = included(entry["file"])
            if len(sources) > 1:
                yield entry, sources[1:]


def compiled(commands):
    """Every source the build compiles, alone or in a batch."""
    out = set()
    for entry in commands:
        if is_batch(entry):
            out.update(included(entry["file"]))
        else:
            out.add(os.path.normpath(os.path.join(entry["directory"], entry["file"])))
    return out


def read_commands(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        return json.load(f)


def alone(entry, source, out_dir, launcher, top):
    """The batch's command for `source` alone: its file in place of the batch, no object made."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    batch = entry["file"]
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == batch or os.path.normpath(os.path.join(entry["directory"], a)) == batch:
            a = source
        # The checkout's folder in a macro's value (the tests' data folder) changes no name, and
        # the same in every clone it lets the cache serve a fresh clone too.
        if a.startswith("-D"):
            a = a.replace(top, "/checkout")
        out.append(a)
    # A name of the output the cache can store the result under, the same in every clone.
    rel = os.path.relpath(source, entry["directory"])
    name = hashlib.sha1(rel.encode()).hexdigest()[:16] + ".o"
    return launcher + out + ["-fsyntax-only", "-o", os.path.join(out_dir, name)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--except", dest="other")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    commands = read_commands(build)
    skip = compiled(read_commands(args.other)) if args.other else set()
    out_dir = os.path.join(build, "compile-alone")
    os.makedirs(out_dir, exist_ok=True)
    launcher = [shutil.which("ccache")] if shutil.which("ccache") else []
    # As scripts/build.sh hashes them: paths under the checkout relative to it, so that a fresh
    # clone elsewhere finds what an earlier run put in the cache.
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.environ.setdefault("CCACHE_BASEDIR", top)
    os.environ.setdefault("CCACHE_NOHASHDIR", "1")
    work = [(entry, source) for entry, sources in batches(commands) for source in sources if source not in skip]
    if not any(batches(commands)):
        sys.exit(f"compile-alone: {build} has no unity batches (configure it with -DZORVA_UNITY=ON)")
    jobs = args.jobs

    def run(item):
        entry, source = item
        r = subprocess.run(alone(entry, source, out_dir, launcher, top), cwd=entry["directory"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return source, r.returncode, r.stdout

    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, status, output in pool.map(run, work):
            if status != 0:
                failed.append(source)
                print(f"compile-alone: {os.path.relpath(source)} does not compile on its own:\n{output}", flush=True)
    took = time.monotonic() - start
    print(f"compile-alone: {len(work)} sources compiled on their own in {took:.0f} s, {len(failed)} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
