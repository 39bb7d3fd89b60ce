#!/usr/bin/env python3
"""Fails when the desktop program's folders include each other in a circle, or when a
folder includes one above it in the layering below. Reads every source under
ui/gui/src (tests too) and resolves each #include to the folder that holds the file:
"folder/name.h" by its folder, a bare "name.h" by the including file's own folder first,
then by the one folder that holds a file of that name."""
import os
import re
import sys

# Lower folders first; a folder may include its own rank and those below it. The shell
# (root manager, skins, fonts, languages, formatting) sits on the stores and the link and
# under every widget folder, since the controls draw with its skins and fonts.
LAYERS = [
    ["settings", "model", "link"],
    ["shell"],
    ["catalogue", "controls"],
    ["state", "tray"],
    ["views", "social"],
    ["app"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
SOURCE = (".h", ".hpp", ".cpp", ".cc")


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    # Another tree may be named, to try the check itself.
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "ui", "gui", "src")
    rank = {f: i for i, layer in enumerate(LAYERS) for f in layer}
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    unknown = [f for f in folders if f not in rank]
    if unknown:
        print("check-gui-includes: folders without a layer: " + ", ".join(unknown))
        return 1

    files = []  # (folder, path relative to src)
    by_name = {}  # base name -> set of folders
    for folder in folders:
        for root, _, names in os.walk(os.path.join(src, folder)):
            for n in names:
                if n.endswith(SOURCE):
                    rel = os.path.relpath(os.path.join(root, n), src)
                    files.append((folder, rel))
                    by_name.setdefault(n, set()).add(folder)

    edges = {}  # (from, to) -> first include seen
    for folder, rel in files:
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = os.path.dirname(os.path.join(src, rel))
        for inc in INCLUDE.findall(text):
            parts = inc.split("/")
            target = None
            if len(parts) > 1 and parts[0] in rank:
                target = parts[0]
            elif os.path.exists(os.path.join(here, inc)):
                target = folder
            elif len(parts) == 1 and len(by_name.get(inc, ())) == 1:
                target = next(iter(by_name[inc]))
            elif len(parts) == 1 and folder in by_name.get(inc, ()):
                target = folder
            if target and target != folder:
                edges.setdefault((folder, target), "%s: %s" % (rel, inc))

    failed = False
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
    # A circle: depth-first search for a back edge.
    state = {}
    stack = []

    def visit(n):
        nonlocal failed
        state[n] = 1
        stack.append(n)
        for m in sorted(graph.get(n, ())):
            if state.get(m) == 1:
                loop = stack[stack.index(m):] + [m]
                print("check-gui-includes: circle " + " -> ".join(loop))
                for x, y in zip(loop, loop[1:]):
                    print("    " + edges[(x, y)])
                failed = True
            elif m not in state:
                visit(m)
        stack.pop()
        state[n] = 2

    for n in sorted(graph):
        if n not in state:
            visit(n)
    for (a, b), where in sorted(edges.items()):
        if rank[b] > rank[a]:
            print("check-gui-includes: %s includes %s, a folder above it (%s)" % (a, b, where))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
