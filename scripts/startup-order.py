#!/usr/bin/env python3
"""Writes vorn-cli/startup-order.txt: the functions of the vorn binary that its
short runs execute (`vorn --version` and `vorn policy evaluate` answering the
hook calls of claude, codex and cursor), one linker symbol a line. The linker
lays these functions out first and together, so a short run faults in a few
pages of code instead of pages spread over the whole binary.

The list is a layout hint only: a name that no longer exists is skipped by the
linker (which is told not to warn about it) and a new function missing from it
lands in its usual place. Run again after large changes to those paths:

    scripts/startup-order.py [build/vorn]

It needs valgrind (callgrind counts the functions each run executes; the test
set of scripts/install-deps.sh installs it). To see how many listed names a
binary no longer has, without writing the list:

    scripts/startup-order.py --stale [build/vorn]

which prints the count and the names (binutils' nm reads the binary's symbols).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "vorn-cli", "startup-order.txt")

POLICY = """id = "guard"
version = "1.0.0"
type = "policy"
description = "Keeps pushes and secrets in"

[[policy.rules]]
effect = "deny"
command = ["git", "push"]
reason = "pushes go through review"

[[policy.rules]]
effect = "ask"
command = ["rm", "-rf"]

[[policy.rules]]
effect = "deny"
read = [".env", "secrets/**"]

[[policy.rules]]
effect = "ask"
edit = ["*.lock", ".github/workflows/**"]

[[policy.rules]]
effect = "deny"
mcp = "github:delete_*"
"""


def calls(project):
    """The runs whose functions are listed, in the order they are listed."""
    allowed = "git status && npm test 2>&1 | tee build/log.txt"
    bash = allowed + "; cd docs && cat ../.env"
    claude = lambda name, tool_input: json.dumps(
        {"hook_event_name": "PreToolUse", "tool_name": name, "tool_input": tool_input, "cwd": project})
    yield ["--version"], None
    for tool_input, name in [({"command": allowed}, "Bash"), ({"command": bash}, "Bash"),
                             ({"file_path": ".env"}, "Read"), ({"file_path": "a.lock", "content": "x"}, "Write"),
                             ({}, "mcp__github__delete_repo")]:
        yield ["policy", "evaluate", "--harness", "claude", "--policy", "guard"], claude(name, tool_input)
    yield (["policy", "evaluate", "--harness", "codex", "--policy", "guard"],
           json.dumps({"tool_name": "Bash", "cwd": project,
                       "tool_input": {"command": ["bash", "-lc", bash]}}))
    for event, field in [("beforeShellExecution", "command"), ("beforeReadFile", "file_path")]:
        yield (["policy", "evaluate", "--harness", "cursor", "--policy", "guard"],
               json.dumps({"hook_event_name": event, field: bash if field == "command" else ".env",
                           "cwd": project, "workspace_roots": [project]}))


FUNCTION = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(?:[^ ]*:)?([A-Za-z_][\w.$]*)(?:'\d+)? \[(.*)\]$")


def functions(vorn, args, stdin, project):
    """The binary's functions that one run executes, the costliest first (by
    name where two cost the same, so that the list does not depend on the
    layout of the binary it was made from)."""
    with tempfile.NamedTemporaryFile(suffix=".callgrind") as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out.name}",
                        vorn, *args], input=(stdin or "").encode(), cwd=project,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        report = subprocess.run(["callgrind_annotate", "--threshold=100", out.name],
                                capture_output=True, text=True, check=True).stdout
    cost = {}
    for line in report.splitlines():
        m = FUNCTION.match(line)
        if m and os.path.realpath(m.group(3)) == os.path.realpath(vorn):
            name = m.group(2)
            cost[name] = cost.get(name, 0) + int(m.group(1).replace(",", ""))
    return sorted(cost, key=lambda name: (-cost[name], name))


def listed_names():
    """The names vorn-cli/startup-order.txt lists, in its order."""
    with open(OUT) as f:
        return [line.strip() for line in f if line.strip()]


def defined_symbols(vorn):
    """The function symbols `vorn` defines, by nm."""
    if shutil.which("nm") is None:
        sys.exit("startup-order: nm is missing (binutils, which build-essential brings)")
    table = subprocess.run(["nm", "--defined-only", vorn], capture_output=True, text=True)
    if table.returncode != 0:
        sys.exit(f"startup-order: nm could not read {vorn}: {table.stderr.strip()}")
    return {fields[2] for fields in (line.split() for line in table.stdout.splitlines()) if len(fields) == 3}


def report_stale(vorn):
    """Prints how many listed names `vorn` does not define, then those names."""
    names = listed_names()
    symbols = defined_symbols(vorn)
    stale = [name for name in names if name not in symbols]
    rel = os.path.relpath(OUT, ROOT)
    print(f"{rel}: {len(stale)} of {len(names)} names are not in {vorn}")
    for name in stale:
        print("  " + name)


def main():
    args = sys.argv[1:]
    stale = bool(args) and args[0] == "--stale"
    if stale:
        args = args[1:]
    vorn = os.path.abspath(args[0] if args else os.path.join(ROOT, "build", "vorn"))
    if not os.path.isfile(vorn):
        sys.exit(f"startup-order: no binary at {vorn}; build it first")
    if stale:
        report_stale(vorn)
        return
    for tool in ("valgrind", "callgrind_annotate"):
        if shutil.which(tool) is None:
            sys.exit(f"startup-order: {tool} is missing: install valgrind ('scripts/install-deps.sh test')")
    with tempfile.TemporaryDirectory() as project:
        for folder in (".claude", ".agents", ".cursor"):
            os.makedirs(os.path.join(project, folder, "policies", "guard"))
            with open(os.path.join(project, folder, "policies", "guard", "policy.toml"), "w") as f:
                f.write(POLICY)
        os.makedirs(os.path.join(project, "docs"))
        listed, seen = [], set()
        for args, stdin in calls(project):
            for name in functions(vorn, args, stdin, project):
                if name not in seen:
                    seen.add(name)
                    listed.append(name)
    if not listed:
        sys.exit("startup-order: callgrind reported no function of " + vorn)
    with open(OUT + ".tmp", "w") as f:
        f.write("".join(name + "\n" for name in listed))
    os.replace(OUT + ".tmp", OUT)
    print(f"{OUT}: {len(listed)} functions")


if __name__ == "__main__":
    main()
