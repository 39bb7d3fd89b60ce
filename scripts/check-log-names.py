#!/usr/bin/env python3
"""Every `*_fn` string that names the function writing a log line names one that its file
defines: a member as `class_t::name(` or in the body of `class class_t`, a free function as
`name(`. A name that ends in a class (`ns::thread_t`) stands for the class's members and
needs them defined in the file (`thread_t::`). Prints the names that match nothing."""
import re
import subprocess
import sys

NAME = re.compile(r'\b(\w+_fn)\b\s*=\s*"([^"]*)"')


def defines(text, name):
    parts = name.split("::")
    last = parts[-1]
    owner = parts[-2] if len(parts) > 1 else ""
    if last.endswith("_t") and re.search(r"\b" + re.escape(last) + r"::", text):
        return True
    call = re.escape(last) + r"\s*\("
    if owner.endswith("_t"):
        if re.search(r"\b" + re.escape(owner) + r"::" + call, text):
            return True
        return bool(re.search(r"\b(class|struct)\s+" + re.escape(owner) + r"\b", text)) and bool(
            re.search(r"(?<![\w.>])" + call, text))
    return bool(re.search(r"(?<![\w.>:])" + call, text))


def main():
    files = subprocess.run(["git", "grep", "-lE", r"\b\w+_fn\b *= *\"", "--", "ui", "bench", "fuzz"],
                           capture_output=True, text=True, check=False).stdout.split()
    total = 0
    stray = []
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in NAME.finditer(text):
            total += 1
            # The string itself must not count as the definition.
            if not defines(text[:m.start()] + text[m.end():], m.group(2)):
                line = text.count("\n", 0, m.start()) + 1
                stray.append(f"{path}:{line}: {m.group(1)} = \"{m.group(2)}\"")
    if stray:
        print("log names that name no function of their file:")
        print("\n".join(stray))
        return 1
    if "-v" in sys.argv:
        print(f"{total} log names in {len(files)} files, each names a function of its file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
