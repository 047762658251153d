#!/usr/bin/env python3
"""Whether every target still compiles as one unity batch: for each target of a configured unity
build, includes all of its batched sources in one file and compiles that with the target's own
flags and -fsyntax-only (no code is generated, so the whole tree takes a few CPU-minutes). A clash
of file-local names (two files of one target defining `trim` or `kChannel` in an anonymous
namespace), an overload that becomes ambiguous or a leaking macro shows as an error here before a
larger batch size (cmake/build_speed.cmake) runs into it.

    scripts/unity_check.py build [--jobs 4] [--keep /tmp/unity-check] [target ...]

Prints one line per target (its sources, OK or the errors) and exits 1 when any target fails.
Targets whose unity files cannot be compiled alone (a C target, a precompiled header of another
kind) are listed with their first error."""
import argparse, concurrent.futures, json, os, re, shlex, subprocess, sys, tempfile


def unity_targets(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    targets = {}
    for entry in entries:
        m = re.search(r"CMakeFiles/([^/]+)\.dir/Unity/unity_(\d+)_cxx\.cxx$", entry["file"])
        if m:
            targets.setdefault(m.group(1), []).append((int(m.group(2)), entry))
    return {name: [e for _, e in sorted(batches, key=lambda b: b[0])] for name, batches in targets.items()}


def check(name, batches, folder):
    includes = []
    for entry in batches:
        with open(entry["file"]) as f:
            includes += [line for line in f if line.startswith("#include")]
    source = os.path.join(folder, name + ".cxx")
    with open(source, "w") as f:
        f.writelines(includes)
    args = shlex.split(batches[0]["command"])
    out = args.index("-o")
    del args[out:out + 2]
    args = [a for a in args if a not in (batches[0]["file"], "-c")]
    args += ["-fsyntax-only", "-ferror-limit=0", "-w", source]
    run = subprocess.run(args, cwd=batches[0]["directory"], capture_output=True, text=True)
    errors = sorted({line for line in run.stderr.splitlines() if " error: " in line})
    return name, len(includes), run.returncode == 0, errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("targets", nargs="*")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep", default=None, help="a folder for the joined sources (else a temporary one)")
    a = ap.parse_args()
    targets = unity_targets(a.build)
    chosen = sorted(t for t in targets if not a.targets or t in a.targets)
    folder = a.keep or tempfile.mkdtemp(prefix="unity-check-")
    os.makedirs(folder, exist_ok=True)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for name, count, ok, errors in pool.map(lambda t: check(t, targets[t], folder), chosen):
            print(f"{name}: {count} sources, {'OK' if ok else 'FAILED'}", flush=True)
            if not ok:
                failed += 1
                for line in errors[:40]:
                    print("  " + line.replace(os.getcwd() + "/", ""))
    print(f"{len(chosen) - failed} of {len(chosen)} targets compile as one batch")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
