#!/usr/bin/env python3
"""Runs clang-tidy 14 (the checks in .clang-tidy) over the project's own sources that a build
tree compiled, in parallel, and fails on any finding: the libraries, the service, the desktop
program and the presence program, without their tests. Generated code (protobuf, moc, uic,
rcc: all in the build tree) and outside headers are left out. A source whose compile command,
.clang-tidy and every file it includes (as the build's own dependency records list them) are
as at its last clean run, in this checkout or another, is not read again, so a run after a
small change takes seconds.

Usage: tidy.py [DIR] [--all]   (DIR defaults to build; --all ignores the record of clean runs)
"""
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIDY = "clang-tidy-14"
CHECKED = ["ui/core/libs/" + lib + "/" for lib in
           ("libcore", "libtools", "libpkt", "iptools", "libproto", "libio", "libsess", "libsys", "libdb", "libinet",
            "libplatform")] + ["ui/core/service/src/", "ui/core/idlemon/src/", "ui/gui/src/"]


def build_deps(build_dir):
    """Object file -> the files its compile read, from ninja's records."""
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True, text=True,
                         check=False).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if not line:
            continue
        if not line.startswith(" "):
            current = None
            name, _, rest = line.partition(": #deps")
            if "(VALID)" in rest:
                current = deps.setdefault(os.path.normpath(os.path.join(build_dir, name)), [])
        elif current is not None:
            current.append(os.path.normpath(os.path.join(build_dir, line.strip())))
    return deps


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build_dir = os.path.abspath(args[0] if args else os.path.join(TOP, "build"))
    recheck = "--all" in sys.argv
    jobs = int(os.environ.get("ZV_JOBS") or os.cpu_count() or 1)
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    with open(os.path.join(TOP, ".clang-tidy"), "rb") as f:
        config = f.read()
    version = subprocess.run([TIDY, "--version"], capture_output=True, check=True).stdout
    deps = build_deps(build_dir)
    # The record of clean runs is kept beside ccache's, keyed by content with the checkout's
    # own paths left out, so that a fresh clone of the same code reads nothing again.
    stamps = os.environ.get("ZV_TIDY_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "zorvane-tidy")
    os.makedirs(stamps, exist_ok=True)

    def relative(text):
        return text.replace(TOP, "@top@")

    own = tuple(os.path.join(TOP, d) for d in CHECKED)
    digests = {}

    def digest(path):
        if path not in digests:
            try:
                with open(path, "rb") as f:
                    digests[path] = hashlib.sha256(f.read()).digest()
            except OSError:
                digests[path] = b"missing"
        return digests[path]

    work = []
    for entry in commands:
        src = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if (not src.startswith(own) or src.startswith(build_dir + os.sep) or not src.endswith(".cpp") or
                "/tests/" in src or "/testing/" in src):
            continue
        command = entry.get("command") or " ".join(entry.get("arguments", []))
        key = hashlib.sha256(config + version + relative(command).encode())
        obj = entry.get("output")
        if obj is None:
            cmd = command.split()
            obj = cmd[cmd.index("-o") + 1] if "-o" in cmd else None
        files = deps.get(os.path.normpath(os.path.join(entry["directory"], obj))) if obj else None
        if files is None:
            files = [src]
            key.update(b"no-deps" + str(time.time()).encode())
        for path in files:
            key.update(relative(path).encode() + digest(path))
        work.append((src, os.path.join(stamps, key.hexdigest())))

    todo = [(src, stamp) for src, stamp in work if recheck or not os.path.exists(stamp)]
    header_filter = "^" + TOP + "/(ui|bench|fuzz)/"

    def run(item):
        src, stamp = item
        r = subprocess.run([TIDY, "-p", build_dir, "--quiet", "-header-filter=" + header_filter, src],
                           capture_output=True, text=True, check=False)
        if r.returncode == 0:
            with open(stamp, "w", encoding="utf-8"):
                pass
        return src, r.returncode, r.stdout + r.stderr

    start = time.monotonic()
    findings, failed = set(), []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for src, rc, text in pool.map(run, todo):
            if rc == 0:
                continue
            failed.append(src)
            lines = [l for l in text.splitlines() if " warning: " in l or " error: " in l]
            findings.update(lines or [src + ": clang-tidy failed: " + text.strip()[-300:]])
    took = time.monotonic() - start
    if failed:
        print("\n".join(sorted(findings)))
        print(f"tidy: {len(findings)} findings in {len(failed)} of {len(work)} sources ({took:.0f} s)")
        return 1
    print(f"tidy: {len(work)} sources clean, {len(todo)} read this run ({took:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
