#!/usr/bin/env python3
"""Writes vorn-cli/startup-order.txt: the functions of the vorn binary that its
short runs execute (`vorn --version` and `vorn policy evaluate` answering the
hook calls of claude, codex and cursor), one linker symbol a line. The linker
lays these functions out first and together, so a short run faults in a few
pages of code instead of pages spread over the whole binary.

The list is a layout hint only: a name that no longer exists is skipped by the
linker and a new function missing from it lands in its usual place. Run again
after large changes to those paths:

    scripts/startup-order.py [build/vorn]

It needs valgrind (callgrind counts the functions each run executes).
"""

import json
import os
import re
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


def main():
    vorn = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "vorn"))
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
