#!/usr/bin/env python3
"""Fails when an #include points against the dependency rule in ARCHITECTURE.md.

Every source folder sits on a tier; a file may include headers of its own
folder and of folders on lower tiers only. Folders on one tier include none of
each other, except for the pairs listed in SIDEWAYS.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (folder prefix, tier); the longest matching prefix decides.
TIERS = [
    ("vorn-core/util/", 0),
    ("vorn-core/model/", 1),
    ("vorn-hooks-spec/", 1),
    ("vorn-core/lock/", 2),
    ("vorn-core/sources/", 2),
    ("vorn-core/harness/", 3),
    ("vorn-core/policy/", 4),
    ("vorn-core/mcp/", 4),
    ("vorn-core/pack/", 4),
    ("vorn-core/oci/", 4),
    ("vorn-core/report/", 4),
    ("vorn-adapter-", 5),
    ("vorn-console/", 6),
    ("vorn-cli/adapter.", 6),
    ("vorn-cli/lifecycle/", 7),
    ("vorn-cli/", 8),
    ("vorn-cli/commands/", 9),
    ("vorn-cli/main", 10),
]

# Headers every tier may include: the error type that every fallible
# function returns.
EVERYWHERE = {"vorn-core/model/error.h"}

# Same-tier arrows the rule allows: (from folder, to folder).
SIDEWAYS = {
    ("vorn-core/oci/", "vorn-core/pack/"),
    ("vorn-core/report/", "vorn-core/policy/"),
}

# Folders that only the listed folders may include.
ONLY_FROM = {
    "vorn-console/": ("vorn-console/", "vorn-cli/commands/"),
}

SKIP = ("tests/", "bench/", "fuzz/", "build")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    best = None
    for prefix, tier in TIERS:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, tier)
    if best and best[0] == "vorn-adapter-":
        # Each adapter is its own folder.
        return path.split("/", 1)[0] + "/", best[1]
    return best


def main():
    bad = []
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel_dir = os.path.relpath(dirpath, ROOT)
        if rel_dir != "." and (rel_dir.startswith(SKIP) or rel_dir.startswith(".")):
            dirnames[:] = []
            continue
        for name in filenames:
            if not name.endswith((".cpp", ".h")):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, name))
            src = folder_of(rel)
            if src is None:
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target in EVERYWHERE or target.startswith(SKIP):
                        continue
                    dst = folder_of(target)
                    if dst is None or dst[0] == src[0]:
                        continue
                    allowed = ONLY_FROM.get(dst[0])
                    if allowed and not rel.startswith(allowed):
                        bad.append(f"{rel}:{lineno}: {target} may be included only from {', '.join(allowed)}")
                        continue
                    if dst[1] < src[1] or (src[0], dst[0]) in SIDEWAYS:
                        continue
                    bad.append(f"{rel}:{lineno}: {src[0]} (tier {src[1]}) includes {target} (tier {dst[1]})")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include(s) against the dependency rule (see ARCHITECTURE.md)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
