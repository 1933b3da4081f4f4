#!/usr/bin/python3
# Before/after timing of one benchmark program so that machine load cancels: runs the
# before (A) and after (B) build alternately with the same arguments (the order flips
# every pair), pairs run k of A with run k of B and prints the median B/A time ratio of
# every figure, plus the ratio of process wall and CPU seconds.
#
# Builds (the before revision of the import restructure is d35e063; its CMake still asks
# for simdjson, which nothing used: drop the two simdjson lines of zorva-import/CMakeLists.txt):
#   git worktree add /tmp/ab-before d35e063
#   cmake -S /tmp/ab-before -B /tmp/ab-before/build -G Ninja -DCMAKE_BUILD_TYPE=Release
#   ninja -C /tmp/ab-before/build -j2 bench-import_bench bench-export_bench \
#     bench-edgelist_text_bench bench-tableset_import bench-extsort_bench   (same in build/)
# Runs (AB_BEFORE and AB_AFTER are the bench/ folders of the two builds):
#   ab_before_after.py edgelist_text_bench 5
#   ab_before_after.py extsort_bench 3
#   ab_before_after.py import_bench 3 -- '--benchmark_filter=BM_ImportEdgeList/gzip:0/threads:(1|4)/|BM_ImportEdgeList/gzip:1/threads:4/|BM_NodeIndexInsert|BM_ShardedIndexResolve/threads:4'
#   ab_before_after.py export_bench 3 -- 3
#   ab_before_after.py tableset_import 2 -- 4 1
# Usage: ab_before_after.py NAME PAIRS [-- ARGS...]  (Google Benchmark programs report JSON)
import json, os, resource, statistics, subprocess, sys, time
A = os.environ.get("AB_BEFORE", "/tmp/ab-before/build/bench") + "/bench-"
B = os.environ.get("AB_AFTER", "build/bench") + "/bench-"
name, pairs = sys.argv[1], int(sys.argv[2])
args = sys.argv[4:] if len(sys.argv) > 3 and sys.argv[3] == "--" else []
gbench = name not in ("export_bench", "tableset_import")

def run(prefix):
    cmd = [prefix + name] + args
    if gbench: cmd += ["--benchmark_format=json"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if p.returncode != 0:
        sys.exit(f"{cmd} failed: {p.stderr[-2000:]}")
    figs = {"(process wall s)": wall, "(process cpu s)": cpu}
    if gbench:
        for b in json.loads(p.stdout)["benchmarks"]:
            figs[b["name"]] = b["real_time"]
    else:
        figs["(stdout)"] = p.stdout
        import re
        for line in p.stdout.splitlines():
            # export_bench: rates turned into times (1/rate), so every ratio is B/A of time
            m = re.match(r"(\S+)\s+(\S+)\s+edge attr \S+\s+threads (\d+):.*file\s+([\d.]+) MB/s\s+counting sink\s+([\d.]+) MB/s", line)
            if m:
                key = f"{m[1]}/{m[2]}/{m[3]}"
                figs[key + " file"] = 1.0 / float(m[4])
                figs[key + " count"] = 1.0 / float(m[5])
            # tableset_import: one line per run, the median of runs within a process
            m = re.match(r"\s+(.+?)\s+run (\d+): ok ([\d.]+) s", line)
            if m:
                figs.setdefault(m[1] + " s", []).append(float(m[3]))
        for k in list(figs):
            if isinstance(figs[k], list): figs[k] = statistics.median(figs[k])
    return figs

ratios = {}
outs = []
for k in range(pairs):
    order = [("A", A), ("B", B)] if k % 2 == 0 else [("B", B), ("A", A)]
    got = {}
    for tag, prefix in order:
        got[tag] = run(prefix)
    outs.append(got)
    for key, va in got["A"].items():
        if key == "(stdout)": continue
        vb = got["B"].get(key)
        if vb and va: ratios.setdefault(key, []).append(vb / va)
    print(f"pair {k}: load {os.getloadavg()[0]:.1f}", flush=True)
for key, rs in ratios.items():
    print(f"{name} {key}: median B/A {statistics.median(rs):.3f}  pairs {' '.join(f'{r:.3f}' for r in rs)}")
if not gbench:
    for k, got in enumerate(outs):
        for tag in ("A", "B"):
            print(f"--- pair {k} {tag}\n{got[tag]['(stdout)']}")
