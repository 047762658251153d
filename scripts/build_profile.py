#!/usr/bin/env python3
"""Where a build's compile time goes: reads the build folder's .ninja_log and the clang
-ftime-trace files beside its objects, and prints the costliest steps, the compiler's phases
summed, the headers with the largest total parse time (a header counted once per unit, with what
it includes) and the templates with the largest total instantiation time (arguments dropped).

    cmake -S . -B /tmp/profile -G Ninja ... -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only -ftime-trace"
    ninja -C /tmp/profile
    scripts/build_profile.py /tmp/profile --source "$PWD" --top 30

Step times come from .ninja_log and are wall times: on a busy machine they rank the steps but do
not add up to CPU time (run the build under /usr/bin/time for that)."""
import argparse, collections, json, os, re, sys

def ninja_units(build):
    last = {}
    with open(os.path.join(build, ".ninja_log")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            start, end, _, target, _ = line.rstrip("\n").split("\t")
            last[target] = (int(end) - int(start)) / 1000.0
    return last

def strip_args(name):
    out, depth = [], 0
    for ch in name:
        if ch == "<":
            if depth == 0:
                out.append("<>")
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--top", type=int, default=30)
    ap.add_argument("--source", default=None, help="the source folder, left out of header paths")
    a = ap.parse_args()
    units = ninja_units(a.build)
    headers = collections.Counter()      # inclusive parse time, counted once per unit per header
    header_units = collections.Counter()
    templates = collections.Counter()    # instantiation time by template (arguments dropped)
    phases = collections.Counter()
    traces = 0
    for root, _, files in os.walk(a.build):
        for name in files:
            if not name.endswith(".json") or ".dir" not in root:
                continue
            path = os.path.join(root, name)
            try:
                with open(path) as f:
                    events = json.load(f)["traceEvents"]
            except (ValueError, KeyError):
                continue
            traces += 1
            seen = {}
            for e in events:
                if e.get("ph") != "X":
                    continue
                n, d = e.get("name"), e.get("dur", 0) / 1e6
                if n == "Source":
                    h = e["args"]["detail"]
                    if a.source:
                        h = h.replace(a.source.rstrip("/") + "/", "")
                    # nested includes of the same file within one unit count once (its largest)
                    seen[h] = max(seen.get(h, 0), d)
                elif n in ("InstantiateFunction", "InstantiateClass"):
                    templates[strip_args(e["args"]["detail"])] += d
                elif n.startswith("Total "):
                    phases[n[6:]] += d
            for h, d in seen.items():
                headers[h] += d
                header_units[h] += 1
    total = sum(units.values())
    print(f"{len(units)} build steps, {total:.0f} s summed step time; {traces} time traces")
    print(f"\n== the {a.top} costliest steps (s, from .ninja_log)")
    for t, d in sorted(units.items(), key=lambda x: -x[1])[:a.top]:
        print(f"{d:8.1f}  {t}")
    print(f"\n== phases summed over all traces (s)")
    for n in ("ExecuteCompiler", "Frontend", "Backend", "Source", "PerformPendingInstantiations",
              "InstantiateFunction", "InstantiateClass", "CodeGen Function", "Optimizer", "CodeGenPasses"):
        if n in phases:
            print(f"{phases[n]:10.0f}  {n}")
    print(f"\n== the {a.top} headers with the largest total parse time (s, units)")
    for h, d in headers.most_common(a.top):
        print(f"{d:8.1f} {header_units[h]:5d}  {h}")
    print(f"\n== the {a.top} templates with the largest total instantiation time (s)")
    for t, d in templates.most_common(a.top):
        print(f"{d:8.1f}  {t[:150]}")

if __name__ == "__main__":
    main()
