#include "vorn-cli/commands/cli_guide.h"

namespace vorn::cli {

namespace {

constexpr std::string_view kSkillMd = R"GUIDE(---
name: vorn-cli-guide
description: Reference for using Vorn CLI to manage agent capabilities — create, add (including MCP servers), list, diff, check, update, and scope operations.
---

# Vorn CLI Guide

`vorn` is a capability lifecycle manager: it installs, versions, diffs and validates the skills, tools, hooks, MCP servers and policies that this repository gives its coding agents. Use these commands whenever the user asks to add, inspect, update or remove any of those, or mentions "drift", "baseline" or "vorn".

## Before You Start

- Run `vorn --version` to check that the command is available.
- If it is missing, ask the user before installing anything. `vorn` is built from its source repository: with their consent, run in a clone of it:

```
make
make install
```

- `make` installs the Debian packages the build needs (it asks for root or sudo the first time) and builds `build/vorn`; `make install` puts `vorn` into `/usr/local/bin` (`make install PREFIX=$HOME/.local` for a user install).
- Confirm with `vorn --version`. If it is still not found, the install folder (`/usr/local/bin`, or `$HOME/.local/bin`) is not on the PATH.
- If the project has no `vorn.lock`, run `vorn init` before anything else.
- Never hand-edit `vorn.lock` or the files `vorn` emits under a harness folder (`.claude/`, `.cursor/`, ...). Edit the source under `.agents/` and let `vorn` emit again.

## Available Commands

### Install

- `vorn add <path> -a <agent>` — install a local capability folder; its type is detected.
- `vorn add skill <path> [name]`, `vorn add tool <path> [name]`, `vorn add hook <path> [name]` — install with an explicit type.
- `vorn add .agents/skills/<id> -a open-agents` — track existing files in place instead of copying them.
- `vorn add <git-url> --name <name> -a <agent>` — install a capability from a git repository.
- `vorn add <git-url> --name <name>@<version|range>` — install a tagged release, e.g. `1.2.0`, `^1.2` or `>=1, <2`; the lockfile records the tag, the requirement and the commit.
- Without `@`, the declared version is recorded (shown as `1.2.0 (declared)`), or the commit SHA when nothing is declared.
- `vorn create <type> <id> -a <agent>` — scaffold a new capability and track it.
- `vorn add pack <artifact.vornpack>` — install every capability of a pack.
- `vorn add <policy-path> -a <agent>` — install a policy (a folder whose `vorn.toml` has `type = "policy"`). `claude`, `codex`, `cursor` and `opencode` enforce policies, natively or through `vorn policy evaluate`, as `vorn policy matrix` shows; the install is refused for any agent that would not enforce every rule unless `--accept-unenforced` is given.
- `vorn add mcp <catalog-id> -a <agent>` — install an MCP server from the built-in catalog (see `vorn mcp catalog`). Secrets are written as `${VAR}` references, never as values; at a terminal there is one prompt per required variable (`--yes`, or a non-interactive shell, skips it).

### Packs

- `vorn pack build --name <name>` — build a pack of what `vorn.lock` tracks into `vorn-dist/<name>-0.1.0.vornpack`.
- `vorn pack init <name> --from-project` — write a pack definition of what `vorn.lock` tracks to `vorn-packs/<name>/vorn-pack.toml`.
- `vorn pack check <path>` — validate a pack definition, such as `vorn-packs/<name>`.
- `vorn pack build <path>` — build a pack definition into `vorn-dist/<name>-<version>.vornpack`.
- `vorn pack build <path> -o <file>` — build a pack definition into a given file.
- `vorn pack inspect <artifact>` — show what a pack holds.
- `vorn pack verify <artifact>` — check a pack's digests.
- `vorn pack push <artifact> <registry/repo:tag>` — push a pack to an OCI registry.
- `vorn pack pull <registry/repo:tag> --output <file>` — pull a pack into a new file; it never overwrites an existing file.
- `vorn pack extract <artifact> --harness <agent> --output <dir>` — unpack what a pack holds for one agent into a missing or empty folder.

### Inspect

- `vorn list` — installed capabilities with their drift status; `--type <type>` filters, `--scope global` shows the global scope.
- `vorn status` — a summary of the project's capabilities.
- `vorn diff <id>` — local changes against the recorded baseline; `--upstream` compares against the source, `<id>@<range>` against a release.
- `vorn outdated` — capabilities with newer versions; `repointed` means a tag now names another commit, `tag missing` that the recorded tag is gone.
- `vorn mcp doctor` — probe installed MCP servers.
- `vorn mcp catalog` — the built-in MCP catalog.
- `vorn mcp search <query>` — search the MCP registry.
- `vorn scan` — find capabilities in harness folders that are not tracked; `vorn scan --adopt` tracks them.
- `vorn policy matrix` — what each agent can enforce.

### Update & Merge

- `vorn update <id>` — reinstall from the recorded source for every agent that holds it; `--check` only reports, `--force` replaces local changes, `<id>@<range>` moves to another release.
- `vorn update <id> -a <agent> --force` — also install a git capability for an agent that does not hold it yet; every agent that holds it moves to the same release. `-a` names every agent that holds it, or only agents that do not.

### CI & Validation

- `vorn check` — verify every installed capability against its baseline; exits 1 on a failure.
- `vorn check --json` — the same as JSON.
- `vorn list --json`, `vorn outdated --json`, `vorn diff <id> --json` — JSON forms that share the keys `type`, `target` and `status`.

### Manage

- `vorn delete <id>` — remove an installed capability; `--force` also removes local changes. It never deletes the folder a capability was installed from.
- `vorn untrack <id>` — stop tracking a capability adopted in place (which `delete` refuses), leaving its files.
- `vorn lock migrate` — rewrite `vorn.lock` in the current schema.
- `vorn cache clear` — empty the content cache.
- `vorn harness list` — the known agents (named `agent list` in versions 0.11 and earlier).
- `vorn harness add <agent>` — register an agent for this project.
- `vorn init --global` — prepare the global scope.

### Agents

- `open-agents` — the `.agents/` layout, whose skills Codex, Cursor, OpenCode, GitHub Copilot, Gemini CLI, Windsurf, Amp, Goose and JetBrains Junie read.
- `claude` — Claude Code (`.claude/`).
- `codex` — Codex (skills in `.agents/`, settings in `.codex/`).
- `cursor` — Cursor (`.cursor/`).
- `opencode` — OpenCode (`.opencode/`).

### Scope

- Project scope (the default): `vorn.lock` at the repository root, committed with the code.
- Global state: the user configuration, state and cache folders, used with `--global` / `--scope global`.
- When both scopes have a capability of the same name, the project copy wins.

## Directory Model

- `.agents/skills/`, `.agents/tools/` and `.agents/hooks/` are where capabilities are created and edited.
- `.agents/mcp-servers/` holds generated `server.toml` records.
- `vorn.lock` holds identity and lifecycle data.
- `vorn.config.json` holds project preferences.
- There is no separate source folder.

## Status Values

- `clean` — the installed files match the recorded baseline.
- `modified` — the installed files were changed; see `vorn diff <id>`.
- `missing` — the installed files are gone.

## Quick Cheat Sheet

```
vorn init                          # prepare the project
vorn add <path> -a open-agents     # install a local capability
vorn add skill <path> [name]       # install with an explicit type
vorn add mcp github -a claude      # install an MCP server from the catalog
vorn list                          # what is installed, with drift status
vorn diff <id>                     # local changes against the baseline
vorn check                         # fail when anything drifted
vorn outdated                      # newer versions available
vorn update <id>                   # reinstall from the source
```
)GUIDE";

}  // namespace

std::string_view cli_guide_skill_md() { return kSkillMd; }

}  // namespace vorn::cli
