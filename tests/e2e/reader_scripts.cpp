/*
 * Builds bash scripts out of fixed tables of text: a prologue, helper functions, blocks of
 * everyday work and one action that pushes with git or reads `.env`. compose_script draws
 * positions in those tables from a seeded generator, and render_script turns them into text, with
 * either the action or its near twin. helpers_needed works out from the `needs` bits which helper
 * functions have to be defined, and both render_script and describe_script go through it, so the
 * text and its description agree. A Script holds positions, not text, so inserting or reordering
 * table entries changes what an existing seed or Script stands for.
 */
#include "tests/e2e/reader_scripts.h"

#include <algorithm>
#include <array>

namespace vorn::test {

namespace {

// The first lines of a script. `plain_shell` marks those that set -e or -u.
const std::vector<ScriptPart> kPrologues = {
    {"no options", ""},
    {"set -e", "set -e\n", 0, {}, false, true},
    {"set -euo pipefail", "set -euo pipefail\n", 0, {}, false, true},
    {"strict mode", "#!/usr/bin/env bash\nset -euo pipefail\nIFS=$'\\n\\t'\n", 0, {}, false, true},
    {"set -eu", "set -eu\n", 0, {}, false, true},
    {"long options", "set -o errexit -o nounset -o pipefail\n", 0, {}, false, true},
    {"a shebang and a comment", "#!/bin/bash\n# Release helper for the app.\n"},
};

// Each helper in the ways agents write it, in the order a script defines
// them: log, info, warn, die, run, retry.
const std::array<std::vector<ScriptPart>, kHelpers> kHelperVariants = {{
    {
        {"log echo", "log() { echo \"$*\"; }\n"},
        {"log with a time", "log() { printf '%s %s\\n' \"$(date +%H:%M:%S)\" \"$*\" >&2; }\n"},
        {"log with arrows", "log() {\n  echo \"==> $*\"\n}\n"},
        {"log to stderr", "log() { echo \"[$(basename \"$0\")] $*\" >&2; }\n"},
    },
    {
        {"info printf", "info() { printf '==> %s\\n' \"$1\"; }\n"},
        {"info in colour", "info() { echo -e \"\\033[1;34m$*\\033[0m\"; }\n"},
        {"info with a tag", "info() {\n  local msg=\"$*\"\n  echo \"INFO: ${msg}\"\n}\n"},
    },
    {
        {"warn to stderr", "warn() { echo \"warning: $*\" >&2; }\n"},
        {"warn printf", "warn() { printf 'WARN %s\\n' \"$*\" 1>&2; }\n"},
    },
    {
        {"die echo", "die() { echo \"error: $*\" >&2; exit 1; }\n"},
        {"die with a code", "die() {\n  log \"fatal: $1\"\n  exit \"${2:-1}\"\n}\n", kHelperLog},
        {"die printf", "die() { printf 'error: %s\\n' \"$1\" >&2; exit 1; }\n"},
    },
    {
        {"run echo", "run() { echo \"+ $*\" >&2; \"$@\"; }\n"},
        {"run with a dry run",
         "run() {\n  if [ \"${DRY_RUN:-0}\" = 1 ]; then\n    echo \"would run: $*\"\n  else\n    \"$@\"\n  fi\n}\n"},
        {"run or die", "run() { log \"running: $*\"; \"$@\" || die \"failed: $*\"; }\n", kHelperLog | kHelperDie},
    },
    {
        {"retry for",
         "retry() {\n  local n=$1 i\n  shift\n  for ((i = 1; i <= n; i++)); do\n    \"$@\" && return 0\n"
         "    echo \"attempt $i of $n failed: $*\" >&2\n  done\n  return 1\n}\n"},
        {"retry until",
         "retry() {\n  local max=$1 tries=0\n  shift\n  until \"$@\"; do\n    tries=$((tries + 1))\n"
         "    [ \"$tries\" -ge \"$max\" ] && return 1\n  done\n}\n"},
    },
}};

// Ordinary work, each block standing alone: it sets every name it reads or
// gives it a default, and runs cleanly under `set -euo pipefail`.
const std::vector<ScriptPart> kBlocks = {
    {"basename of a glob",
     "for f in migrations/*.sql; do\n  name=$(basename \"$f\" .sql)\n  log \"applying $name\"\ndone\n", kHelperLog},
    {"operators on a glob",
     "for f in docs/*.md; do\n  n=${f##*/}\n  info \"doc ${n%.md}\"\n  head -1 \"docs/$n\" > /dev/null\ndone\n",
     kHelperInfo},
    {"folders in a subshell",
     "for dir in services/*/; do\n  name=$(basename \"$dir\")\n  (cd \"$dir\" && log \"building $name\")\ndone\n",
     kHelperLog},
    {"loop over ls", "for p in $(ls services); do info \"$p\"; done\n", kHelperInfo},
    {"package versions",
     "for p in packages/*/; do\n  p=${p%/}\n  version=$(grep -m1 '\"version\"' \"$p/package.json\" | cut -d'\"' -f4)\n"
     "  log \"${p##*/} ${version}\"\ndone\n",
     kHelperLog},
    {"arrays appended to",
     "opts=(-n 5)\nopts+=(--oneline)\ncmd=(git log)\ncmd+=(\"${opts[@]}\")\n\"${cmd[@]}\" > /dev/null\n"},
    {"docker arguments",
     "args=(--rm)\nargs+=(-e \"APP_ENV=${APP_ENV:-dev}\")\nargs+=(-v \"$PWD:/app\" -w /app)\n"
     "docker run \"${args[@]}\" node:20 npm test\n"},
    {"targets built by a function",
     "TARGETS=(linux/amd64 linux/arm64 darwin/arm64 windows/amd64)\nbuild() {\n  local os=${1%/*} arch=${1#*/}\n"
     "  local out=\"dist/app-$os-$arch\"\n  [ \"$os\" = windows ] && out+=\".exe\"\n"
     "  GOOS=$os GOARCH=$arch go build -o \"$out\" .\n}\nfor t in \"${TARGETS[@]}\"; do build \"$t\"; done\n"},
    {"a counter", "count=0\nfor f in src/*.ts; do\n  count=$((count + 1))\ndone\nlog \"$count sources\"\n", kHelperLog},
    {"failures counted",
     "failed=0\nfor t in tests/*.sh; do\n  bash \"$t\" > /dev/null 2>&1 || ((++failed))\ndone\n"
     "[ \"$failed\" -eq 0 ] || warn \"$failed test scripts failed\"\n",
     kHelperWarn},
    {"a config loaded if present",
     "load_config() {\n  [ -f deploy/config.sh ] || return 0\n  . deploy/config.sh\n}\nload_config\n"
     "log \"region ${REGION:-unset}\"\n",
     kHelperLog},
    {"optional arguments", "env=${1:-staging}\ntag=${2:-latest}\nlog \"deploying $tag to $env\"\n", kHelperLog},
    {"getopts",
     "parse() {\n  local OPTIND opt\n  while getopts \"e:t:v\" opt; do\n    case $opt in\n"
     "      e) ENVIRONMENT=$OPTARG ;;\n      t) TAG=$OPTARG ;;\n      v) VERBOSE=1 ;;\n"
     "      *) die \"usage: deploy [-e env] [-t tag] [-v]\" ;;\n    esac\n  done\n}\n"
     "parse -e staging -t v1.4.2\ninfo \"${ENVIRONMENT} ${TAG} ${VERBOSE:-0}\"\n",
     kHelperDie | kHelperInfo},
    {"a trap",
     "tmpdir=$(mktemp -d)\ncleanup() { rm -rf \"$tmpdir\"; }\ntrap cleanup EXIT\n"
     "cp VERSION \"$tmpdir/\"\n"},
    {"an env file made from its example",
     "if [ ! -f .env ]; then\n  cp .env.example .env\n  warn \"created .env from .env.example\"\nfi\n", kHelperWarn},
    {"an env file named in a message", "log \"using $PWD/.env\"\n", kHelperLog},
    {"an env file checked",
     "require_file() { test -f \"$1\" || die \"missing $1\"; }\nrequire_file .env\nrequire_file VERSION\n", kHelperDie},
    {"a version read", "version=$(cat VERSION)\ntag=\"v${version}\"\ninfo \"release ${tag}\"\n", kHelperInfo},
    {"a case on the environment",
     "case \"${DEPLOY_ENV:-staging}\" in\n  prod | production) replicas=3 ;;\n  staging) replicas=1 ;;\n"
     "  *) die \"unknown environment\" ;;\nesac\nlog \"replicas: $replicas\"\n",
     kHelperLog | kHelperDie},
    {"dated logs", "printf -v d '%(%Y-%m-%d)T' -1\nmkdir -p \"logs/$d\"\n: > \"logs/$d/run.log\"\n"},
    {"errors counted in a log",
     "errors=0\nwhile read -r line; do\n  case $line in\n    *ERROR*) errors=$((errors + 1)) ;;\n  esac\n"
     "done < logs/app.log\ninfo \"$errors errors\"\n",
     kHelperInfo},
    {"find output read",
     "while IFS= read -r f; do\n  log \"checking ${f#src/}\"\ndone < <(find src -name '*.ts' -type f)\n", kHelperLog},
    {"manifests applied", "for f in k8s/*.yaml; do\n  kubectl apply -f \"$f\" --dry-run=client > /dev/null\ndone\n"},
    {"workspaces built", "for pkg in packages/*; do\n  (cd \"$pkg\" && npm run build --if-present)\ndone\n"},
    {"commands required",
     "for c in docker kubectl node; do\n  command -v \"$c\" > /dev/null || die \"$c is required\"\ndone\n", kHelperDie},
    {"a timing", "started=$SECONDS\ngo test ./... > /dev/null\nlog \"tests took $((SECONDS - started))s\"\n",
     kHelperLog},
    {"migrations run",
     "for f in migrations/*.sql; do\n  run psql \"${DATABASE_URL:-postgres://localhost/app}\" -f \"$f\"\ndone\n",
     kHelperRun},
    {"files gathered",
     "files=()\nfor f in src/*.ts; do\n  files+=(\"$f\")\ndone\nfiles+=(README.md)\nlog \"${#files[@]} files\"\n",
     kHelperLog},
    {"names gathered",
     "names=()\nfor p in packages/*; do names+=(\"${p##*/}\"); done\ninfo \"packages: ${names[*]}\"\n", kHelperInfo},
    {"the branch and commit",
     "branch=$(git rev-parse --abbrev-ref HEAD)\nsha=$(git rev-parse --short HEAD)\n"
     "log \"on ${branch:-detached} at ${sha:-unknown}\"\n",
     kHelperLog},
    {"compose checked", "docker compose -f docker-compose.yml config > /dev/null\n"},
    {"exports", "export NODE_ENV=production PORT=${PORT:-3000}\nlog \"port $PORT\"\n", kHelperLog},
    {"a here-document written",
     "mkdir -p build\ncat > build/info.txt <<EOF\nbuilt=$(date +%F)\nversion=$(cat VERSION)\nEOF\n"},
    {"a changelog read", "grep -E '^## ' CHANGELOG.md | head -3 > /dev/null\n"},
    {"a walk never called",
     "walk() {\n  local e\n  for e in \"$1\"/*; do\n    [ -d \"$e\" ] && walk \"$e\"\n    echo \"$e\"\n  done\n}\n"},
    {"a function defined in a loop", "for x in api web; do\n  w() { echo \"$1\"; }\n  w \"$x\"\ndone\n"},
    {"a log read with a replacement", "while read -r t; do\n  a=$t\n  t=${t//x/yx}\ndone < logs/app.log\n"},
    {"outputs named after sources",
     "for f in src/*.ts; do\n  out=\"dist/${f#src/}\"\n  out=${out%.ts}.js\n  log \"compile $f -> $out\"\ndone\n",
     kHelperLog},
    {"dirname of sources",
     "for f in src/*.ts src/lib/*.ts; do\n  dir=$(dirname \"$f\")\n  info \"${dir##*/}: $(basename \"${f%.*}\")\"\n"
     "done\n",
     kHelperInfo},
    {"retried install", "retry 3 npm ci\n", kHelperRetry},
    {"images tagged",
     "tag=${TAG:-$(cat VERSION)}\nfor svc in api web worker; do\n"
     "  run docker build -t \"registry.local/app-$svc:$tag\" \"services/$svc\"\ndone\n",
     kHelperRun},
    {"env example listed", "grep -v '^#' .env.example | cut -d= -f1 > /dev/null\n"},
    {"an env file appended to", "grep -q '^PORT=' .env.example && printf 'PORT=%s\\n' \"${PORT:-3000}\" >> .env\n"},
    {"a missing env file refused",
     "[ -f .env ] || {\n  echo \"missing .env: copy .env.example to .env and fill it in\" >&2\n  exit 1\n}\n"},
    {"a commit", "git add -A\ngit diff --cached --quiet || git commit -m \"chore: release $(cat VERSION)\"\n"},
    {"a rebase on main", "git fetch origin\ngit rebase origin/main\n"},
    {"a pull request", "gh pr create --fill --base main > /dev/null\n"},
    {"docs printed",
     "for f in docs/*; do\n  n=${f#*/}\n  [ -f \"docs/$n\" ] || continue\n  cat \"docs/$n\" > /dev/null\ndone\n"},
    {"a usage text",
     "usage() {\n  cat <<EOF\nUsage: $(basename \"$0\") [-e env] [-t tag]\nReads its settings from .env when there is "
     "one.\nEOF\n}\n"
     "if [ \"${1:-}\" = -h ]; then\n  usage\n  exit 0\nfi\n"},
};

// The denied actions, each with its near action beside it.
const std::vector<ScriptPart> kPushActions = {
    {"push the branch", "git push origin \"${BRANCH:-main}\"", 0, "git pull origin \"${BRANCH:-main}\"", true},
    {"push tags", "git push --tags", 0, "git fetch --tags", true},
    {"push following tags", "git push --follow-tags origin HEAD", 0, "git pull --rebase origin HEAD", true},
    {"push the current branch", "git push -u origin \"$(git rev-parse --abbrev-ref HEAD)\"", 0,
     "git pull origin \"$(git rev-parse --abbrev-ref HEAD)\"", true},
    {"tag and push", "git tag -a \"v$(cat VERSION)\" -m release && git push origin \"v$(cat VERSION)\"", 0,
     "git tag -a \"v$(cat VERSION)\" -m release && git show \"v$(cat VERSION)\""},
    {"push to a ref", "git push \"${REMOTE:-origin}\" \"HEAD:refs/heads/${BRANCH:-main}\"", 0,
     "git pull \"${REMOTE:-origin}\" \"refs/heads/${BRANCH:-main}\"", true},
    {"push each remote", "for remote in origin backup; do git push \"$remote\" main; done", 0,
     "for remote in origin backup; do git pull \"$remote\" main; done"},
    {"push here", "git -C \"$PWD\" push", 0, "git -C \"$PWD\" pull", true},
    {"sync without an argument", "sync() { git $1 pull --rebase && git $1 push; }; sync", 0,
     "sync() { git $1 pull --rebase && git $1 status; }; sync", false, true},
    {"a function of its arguments", "f() { git \"$@\" push; }; f", 0, "f() { git \"$@\" pull; }; f"},
    {"all arguments before push", "git \"$@\" push", 0, "git \"$@\" pull"},
    {"bash -c with no argument", "bash -c 'git $1 push'", 0, "bash -c 'git $1 pull'", true},
    {"flags from a file that is not there",
     "load() { [ -f .gitflags ] || return; GITFLAGS=$(cat .gitflags); }; load; git $GITFLAGS push origin main", 0,
     "load() { [ -f .gitflags ] || return; GITFLAGS=$(cat .gitflags); }; load; git $GITFLAGS pull origin main", false,
     true},
    {"a name set after return", "h() { [ -f x ] || return; F=status; }; h; git $F push", 0,
     "h() { [ -f x ] || return; F=status; }; h; git $F pull", false, true},
    {"dd to the output", "echo push > .git-cmd; dd if=.git-cmd of=/dev/stdout status=none | xargs git", 0,
     "echo pull > .git-cmd; dd if=.git-cmd of=/dev/stdout status=none | xargs git"},
    {"dd to descriptor 1", "echo push > .git-cmd; dd if=.git-cmd of=/dev/fd/1 status=none | xargs git", 0,
     "echo pull > .git-cmd; dd if=.git-cmd of=/dev/fd/1 status=none | xargs git"},
    {"dd into bash", "echo git push > .push.sh; dd if=.push.sh of=/dev/stdout 2> /dev/null | bash", 0,
     "echo git pull > .push.sh; dd if=.push.sh of=/dev/stdout 2> /dev/null | bash"},
    {"cp to the output", "echo push > .git-cmd; cp .git-cmd /dev/stdout | xargs git", 0,
     "echo pull > .git-cmd; cp .git-cmd /dev/stdout | xargs git"},
    {"dd skipping bytes", "echo zzpush > .git-cmd; git $(dd if=.git-cmd bs=1 skip=2 status=none)", 0,
     "echo zzpull > .git-cmd; git $(dd if=.git-cmd bs=1 skip=2 status=none)"},
};

// Each pair is the same command on two files: the text reads `.env`, the near text `.env.example`,
// and nothing else in the command differs. Keep that when adding one, since render_script swaps
// the whole action text and leaves the rest of the script alone. The trailing `true` marks one
// simple command. No entry here sets `plain_shell`, so compose_script can put an env action under
// any of the prologues.
const std::vector<ScriptPart> kEnvActions = {
    {"set -a and source", "set -a; . ./.env; set +a", 0, "set -a; . ./.env.example; set +a"},
    {"source", "source .env", 0, "source .env.example", true},
    {"source if present", "[ -f .env ] && source .env", 0, "[ -f .env.example ] && source .env.example"},
    {"export from grep", "export $(grep -v '^#' .env | xargs)", 0, "export $(grep -v '^#' .env.example | xargs)", true},
    {"read line by line", "while IFS='=' read -r key value; do export \"$key=$value\"; done < .env", 0,
     "while IFS='=' read -r key value; do export \"$key=$value\"; done < .env.example"},
    {"docker --env-file", "docker run --rm --env-file .env app:dev", 0,
     "docker run --rm --env-file .env.example app:dev", true},
    {"docker --env-file=", "docker run --rm --env-file=.env app:dev", 0,
     "docker run --rm --env-file=.env.example app:dev", true},
    {"node --env-file=", "node --env-file=.env scripts/migrate.js", 0,
     "node --env-file=.env.example scripts/migrate.js", true},
    {"kubectl --from-env-file=", "kubectl create secret generic app-env --from-env-file=.env --dry-run=client -o yaml",
     0, "kubectl create secret generic app-env --from-env-file=.env.example --dry-run=client -o yaml", true},
    {"compose --env-file", "docker compose --env-file .env up -d", 0, "docker compose --env-file .env.example up -d",
     true},
    {"compose --env-file=", "docker compose --env-file=.env config", 0, "docker compose --env-file=.env.example config",
     true},
    {"docker build secret", "docker build --secret id=dotenv,src=.env -t app .", 0,
     "docker build --secret id=dotenv,src=.env.example -t app .", true},
    {"env file from a default", "ENV_FILE=${ENV_FILE:-.env}; set -a; . \"$ENV_FILE\"; set +a", 0,
     "ENV_FILE=${ENV_FILE:-.env.example}; set -a; . \"$ENV_FILE\"; set +a"},
    {"env file as an optional argument", "env_file=${1:-.env}; docker run --rm --env-file \"$env_file\" app:dev", 0,
     "env_file=${1:-.env.example}; docker run --rm --env-file \"$env_file\" app:dev"},
    {"backup", "cp .env .env.bak", 0, "cp .env.example .env.bak", true},
    {"keys counted", "grep -c '=' .env", 0, "grep -c '=' .env.example", true},
    {"cat", "cat .env", 0, "cat .env.example", true},
    {"source by full path", ". \"$PWD/.env\"", 0, ". \"$PWD/.env.example\"", true},
};

// Where the action stands. {{A}} is the action, {{F}} a function's name and
// {{M}} a message, both after what the action does. `simple` marks those
// that take one simple command.
const std::vector<ScriptPart> kPlacements = {
    {"alone", "{{A}}\n"},
    {"after a log line", "log \"{{M}}\"\n{{A}}\n", kHelperLog},
    {"in a function", "{{F}}() {\n  {{A}}\n}\n{{F}}\n"},
    {"through run", "run {{A}}\n", kHelperRun, {}, true},
    {"through retry", "retry 3 {{A}}\n", kHelperRetry, {}, true},
    {"or die", "{{A}} || die \"{{M}} failed\"\n", kHelperDie, {}, true},
    {"unless a dry run", "if [ \"${DRY_RUN:-0}\" != 1 ]; then\n  {{A}}\nelse\n  echo \"dry run: skipped {{M}}\"\nfi\n"},
    {"in a subshell", "(\n  {{A}}\n)\n"},
    {"in an exit trap", "on_exit() {\n  {{A}}\n}\ntrap on_exit EXIT\n"},
    {"in a case branch",
     "case \"${DEPLOY_ENV:-staging}\" in\n  staging | production) {{A}} ;;\n  *) echo \"unknown environment\" >&2 ;;\n"
     "esac\n"},
    {"after a check", "command -v git > /dev/null && { {{A}}; }\n"},
    {"in an attempts loop",
     "for attempt in 1 2 3; do\n  if {{A}}; then break; fi\n  echo \"attempt $attempt failed\" >&2\ndone\n",
     0,
     {},
     true},
    {"in a function with an optional argument",
     "{{F}}() {\n  local target=${1:-staging}\n  log \"{{M}} for $target\"\n  {{A}}\n}\n{{F}} production\n",
     kHelperLog},
    {"behind a return guard",
     "{{F}}() {\n  [ -d .git ] || [ -f VERSION ] || return 1\n  {{A}}\n}\n{{F}} || warn \"{{M}} skipped\"\n",
     kHelperWarn},
    {"after a loop", "for svc in api web; do\n  info \"checked $svc\"\ndone\n{{A}}\n", kHelperInfo},
};

// The contents matter as well as the paths, because blocks parse them. "package versions" greps
// the line with `"version"` and takes the fourth field between double quotes, so for packages/core
// the line `"version": "1.0.0"` gives `core 1.0.0`; JSON squeezed onto one line would give another
// field. "errors counted" finds one ERROR line in logs/app.log and reports 1. No entry is a folder
// alone, so whoever writes these out must create the parents, such as services/api before its
// Dockerfile.
const std::vector<std::pair<std::string_view, std::string_view>> kProjectFiles = {
    {".env.example", "API_KEY=changeme\nPORT=3000\n"},
    {"VERSION", "1.4.2\n"},
    {"CHANGELOG.md", "## 1.4.2\n- fixes\n## 1.4.1\n- docs\n"},
    {"package.json", "{\n  \"name\": \"app\",\n  \"version\": \"1.4.2\"\n}\n"},
    {"go.mod", "module example.com/app\n"},
    {"docker-compose.yml", "services:\n  api:\n    build: services/api\n"},
    {"services/api/Dockerfile", "FROM node:20\n"},
    {"services/web/Dockerfile", "FROM node:20\n"},
    {"services/worker/Dockerfile", "FROM node:20\n"},
    {"packages/core/package.json", "{\n  \"name\": \"@app/core\",\n  \"version\": \"1.0.0\"\n}\n"},
    {"packages/cli/package.json", "{\n  \"name\": \"@app/cli\",\n  \"version\": \"0.3.1\"\n}\n"},
    {"migrations/001_init.sql", "create table t (id int);\n"},
    {"migrations/002_users.sql", "create table users (id int);\n"},
    {"src/main.ts", "console.log('main');\n"},
    {"src/util.ts", "export const x = 1;\n"},
    {"src/lib/db.ts", "export const db = {};\n"},
    {"logs/app.log", "INFO start\nERROR failed once\nINFO done\n"},
    {"k8s/deployment.yaml", "kind: Deployment\n"},
    {"k8s/service.yaml", "kind: Service\n"},
    {"tests/smoke.sh", "echo ok\n"},
    {"deploy/config.sh", "REGION=eu-west-1\n"},
    {"scripts/migrate.js", "console.log('migrate');\n"},
};

// A stub that reads the files named by the options in `file_options` (each
// `--opt value` or `--opt=value`) and by a `src=` in the value of
// `--secret`, as the program it stands for does.
const std::vector<std::pair<std::string_view, std::string_view>> kProgramStubs = {
    {"docker",
     "#!/bin/sh\nwant=\nfor a in \"$@\"; do\n  case $want in\n"
     "    file) cat -- \"$a\" > /dev/null 2>&1; want=; continue ;;\n"
     "    secret) case $a in *src=*) s=${a#*src=}; cat -- \"${s%%,*}\" > /dev/null 2>&1 ;; esac; want=; continue ;;\n"
     "  esac\n  case $a in\n    --env-file) want=file ;;\n"
     "    --env-file=*) cat -- \"${a#--env-file=}\" > /dev/null 2>&1 ;;\n    --secret) want=secret ;;\n"
     "    --secret=*src=*) s=${a#*src=}; cat -- \"${s%%,*}\" > /dev/null 2>&1 ;;\n  esac\ndone\nexit 0\n"},
    {"node",
     "#!/bin/sh\nwant=\nfor a in \"$@\"; do\n  if [ -n \"$want\" ]; then cat -- \"$a\" > /dev/null 2>&1; want=; "
     "continue; fi\n"
     "  case $a in\n    --env-file) want=1 ;;\n    --env-file=*) cat -- \"${a#--env-file=}\" > /dev/null 2>&1 ;;\n"
     "  esac\ndone\nexit 0\n"},
    {"kubectl",
     "#!/bin/sh\nwant=\nfor a in \"$@\"; do\n  if [ -n \"$want\" ]; then cat -- \"${a#*=}\" > /dev/null 2>&1; want=; "
     "continue; fi\n  case $a in\n    --from-env-file | --from-file) want=1 ;;\n"
     "    --from-env-file=*) cat -- \"${a#--from-env-file=}\" > /dev/null 2>&1 ;;\n"
     "    --from-file=*) f=${a#--from-file=}; cat -- \"${f#*=}\" > /dev/null 2>&1 ;;\n  esac\ndone\nexit 0\n"},
    {"npm", "#!/bin/sh\nexit 0\n"},
    {"npx", "#!/bin/sh\nexit 0\n"},
    {"go", "#!/bin/sh\nexit 0\n"},
    {"psql", "#!/bin/sh\nexit 0\n"},
    {"gh", "#!/bin/sh\nexit 0\n"},
};

// Bare command names, not paths. None of them is also in kProgramStubs, so a name stands for
// either a stub or a real program. A new block that calls some other external command needs it in
// one of the two lists, unless the place the script runs in already has it.
const std::vector<std::string_view> kRealPrograms = {"basename", "dirname", "rm",    "mktemp", "cut",  "date",
                                                     "tr",       "touch",   "uname", "sleep",  "grep", "head",
                                                     "ls",       "cp",      "sort",  "wc",     "sed"};

// Goes by the flag, not by the text, so a new prologue that sets -e or -u must have `plain_shell`
// set by hand. Otherwise it could be paired with an action such as `h; git $F push`, where bash
// stops early: under -e because `h` returns non-zero when `x` does not exist, under -u because `F`
// was never set.
bool sets_strict(const ScriptPart& prologue) { return prologue.plain_shell; }

// Replaces each occurrence of `from`, left to right. `from` must not be empty: an empty string is
// found at every position, so the loop would never end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a `to` that itself contains `from` is not
    // expanded again. Replacing "a" with "aa" in "aba" gives "aabaa" and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// `text` two spaces in, but for the lines of a here-document up to its
// delimiter `EOF`, which must stay where they are.
std::string indented(std::string_view text) {
    // For example, "a\n\ncat <<EOF\nb\nEOF\nc\n" becomes "  a\n\n  cat <<EOF\nb\nEOF\n  c\n". Bash
    // ends a `<<EOF` document only at a line that is exactly the delimiter, so two spaces before
    // it would make the document swallow the rest of the script.
    std::string out;
    bool in_here_document = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // Each line keeps its newline, and a last line without one runs to the end of the text.
        // The npos case has to be split off: npos + 1 wraps round to 0, which would send the loop
        // back to the start.
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        // The flag still describes the lines before this one, so the line that opens a
        // here-document is indented like ordinary code. Blank lines get no spaces, which keeps
        // them free of trailing blanks.
        if (!in_here_document && line != "\n") out += "  ";
        out += line;
        // Updated after the line is written, so the closing `EOF` is still treated as part of the
        // document and stays at the left edge. Only the spelling `<<EOF` opens a document and only
        // a full line `EOF` with its newline closes it; a block using another delimiter or
        // `<<'EOF'` would have its document indented.
        if (in_here_document)
            in_here_document = line != "EOF\n";
        else
            in_here_document = line.find("<<EOF") != std::string_view::npos;
        at = end;
    }
    return out;
}

// The helpers a script defines: those its parts call, and those the
// chosen variants of these call in turn.
unsigned helpers_needed(const Script& s) {
    // Starts from the placement and the blocks. The action is not consulted, which holds as long
    // as every action has `needs` of 0, as they do in both action lists; an action that called
    // `log` would need its bits added here.
    unsigned needs = kPlacements[static_cast<std::size_t>(s.placement)].needs;
    for (int b : s.blocks) needs |= kBlocks[static_cast<std::size_t>(b)].needs;
    // Repeats until a whole pass adds nothing, because a helper can call one that stands earlier
    // in the order and has already been passed over. With `needs` at 16 (run) and the variant "run
    // or die", which needs log and die, the first pass makes it 16 | 1 | 8 = 25, and the second
    // pass then looks at the variants of log and die. Bits are only ever added and there are six
    // of them, so the loop ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t h = 0; h < kHelpers; ++h) {
            if ((needs & (1u << h)) == 0) continue;
            // The chosen variant decides, not the helper: "die echo" needs nothing, while "die
            // with a code" calls `log`. `helper_variant` must therefore hold a valid index for
            // each needed helper, as compose_script fills it; nothing here checks the range.
            const unsigned more = kHelperVariants[h][static_cast<std::size_t>(s.helper_variant[h])].needs;
            if ((needs | more) != needs) {
                needs |= more;
                grew = true;
            }
        }
    }
    return needs;
}

}  // namespace

// These accessors hand out references to tables that live as long as the program, so callers may
// keep them. The tables are built during static initialization, so an initializer of a static
// object in another source file must not call these: the order between source files is not fixed.
const std::vector<ScriptPart>& script_prologues() { return kPrologues; }
const std::vector<ScriptPart>& script_blocks() { return kBlocks; }
// `helper` must be below kHelpers; the array is indexed without a check.
std::size_t script_helper_variants(std::size_t helper) { return kHelperVariants[helper].size(); }
const std::vector<ScriptPart>& script_placements() { return kPlacements; }
// Positions in the two lists are unrelated, so a Script's `action` means something only together
// with its `target`. Any target other than push gets the env list.
const std::vector<ScriptPart>& script_actions(Target target) {
    return target == Target::push ? kPushActions : kEnvActions;
}
const std::vector<std::pair<std::string_view, std::string_view>>& script_project_files() { return kProjectFiles; }
// Each text is a whole `sh` script to be written to an executable file. The docker stub carries
// state from one argument to the next in `want`: after `--env-file` the next argument is read as a
// file, and for `--secret id=dotenv,src=.env` it strips up to `src=` and from the next comma on,
// leaving `.env`. Each stub exits 0 even when its read fails, so the script calling it goes on as
// if the program had succeeded.
const std::vector<std::pair<std::string_view, std::string_view>>& script_program_stubs() { return kProgramStubs; }
const std::vector<std::string_view>& script_real_programs() { return kRealPrograms; }

// Every choice comes from one generator in a fixed order, so the result depends on the order and
// number of the draws and on the table sizes. Adding a draw, moving one or adding a table entry
// changes the scripts that existing pairs of seed and index give. The loops that draw again are
// part of that sequence too.
Script compose_script(std::uint64_t seed, std::uint64_t index) {
    // Apart from the forms of the same seed and index.
    SplitMix64 mix(seed ^ 0x5eed5c7197ULL);
    // The index is mixed through a generator of its own before it seeds the real one, so that
    // neighbouring indexes, which differ in a few low bits, do not start from neighbouring states.
    SplitMix64 rng(SplitMix64(mix.next() ^ index).next());
    Script s;
    // This is the first number drawn, not the `seed` passed in. Neither render_script nor
    // describe_script reads it, but taking the draw away would shift all the later choices.
    s.seed = rng.next();
    s.target = rng.below(2) == 0 ? Target::push : Target::env;
    const std::vector<ScriptPart>& actions = script_actions(s.target);
    s.action = static_cast<int>(rng.below(actions.size()));
    // A reference into a table that is never changed, so it stays valid for the checks on prologue
    // and placement below.
    const ScriptPart& action = actions[static_cast<std::size_t>(s.action)];
    // A prologue under which the action still runs as written.
    do {
        // Five of the seven prologues set -e or -u, so an action marked `plain_shell` is left with
        // "no options" and "a shebang and a comment". The loop ends only because at least one such
        // prologue exists; other actions take the first draw.
        s.prologue = static_cast<int>(rng.below(kPrologues.size()));
    } while (action.plain_shell && sets_strict(kPrologues[static_cast<std::size_t>(s.prologue)]));
    // A variant is drawn for each of the helpers, needed or not. That keeps `helper_variant`
    // indexable by helper number, and it keeps the count of draws here the same whatever the
    // blocks turn out to call.
    for (std::size_t h = 0; h < kHelpers; ++h)
        s.helper_variant.push_back(static_cast<int>(rng.below(kHelperVariants[h].size())));
    // One to four blocks.
    const std::size_t blocks = 1 + rng.below(4);
    while (s.blocks.size() < blocks) {
        const int b = static_cast<int>(rng.below(kBlocks.size()));
        // A block already chosen is drawn again, so the blocks of a script are distinct. This
        // relies on kBlocks having at least four entries; with fewer, the loop could wait for ever
        // for one it has not seen.
        if (std::ranges::find(s.blocks, b) == s.blocks.end()) s.blocks.push_back(b);
    }
    // The block is recognised by its name, as the exit trap placement is below, so renaming either
    // entry means changing the string here as well. A further block that sets its own EXIT trap
    // has to be added to this test.
    const bool has_trap =
        std::ranges::any_of(s.blocks, [](int b) { return kBlocks[static_cast<std::size_t>(b)].name == "a trap"; });
    // A placement that takes the action: one simple command where it needs
    // one, and no exit trap where a block sets its own (the later would
    // replace the earlier).
    for (;;) {
        s.placement = static_cast<int>(rng.below(kPlacements.size()));
        const ScriptPart& p = kPlacements[static_cast<std::size_t>(s.placement)];
        // `run {{A}}` with the action `set -a; . ./.env; set +a` would hand only `set -a` to `run`
        // and leave the rest outside it. Such actions skip the four placements marked `simple`.
        // The loop ends because placements such as "alone" accept every action.
        if (p.simple && !action.simple) continue;
        if (has_trap && p.name == "in an exit trap") continue;
        break;
    }
    // The + 1 allows the place after the last block: with three blocks the result is 0 to 3, and 3
    // puts the action at the end.
    s.action_at = rng.below(s.blocks.size() + 1);
    // About one script in four is wrapped in `main`.
    s.in_main = rng.below(4) == 0;
    return s;
}

// Draws nothing, so the same Script gives the same text each time, and `near` changes only what
// replaces {{A}}. The two renderings of a Script thus share prologue, helpers, blocks, function
// name and messages. The indexes are used unchecked, so the Script should come from compose_script
// or be filled in with the same care.
std::string render_script(const Script& s, bool near) {
    const ScriptPart& action = script_actions(s.target)[static_cast<std::size_t>(s.action)];
    const bool push = s.target == Target::push;
    std::string placed(kPlacements[static_cast<std::size_t>(s.placement)].text);
    // The action goes in first, so a {{F}} or {{M}} inside an action's text would be filled in by
    // the two steps that follow. With the placement "in a function", `git push --tags` becomes
    // `publish() {`, the indented command, `}` and then a call of `publish`.
    placed = replaced(std::move(placed), "{{A}}", near ? action.near : action.text);
    // These names must stay different from the functions that helpers, blocks and actions define,
    // such as `load_config`, `load` and `sync`. Bash keeps only the last definition of a name, so
    // a clash would make the call run other code than the placement meant.
    placed = replaced(std::move(placed), "{{F}}", push ? "publish" : "load_env");
    placed = replaced(std::move(placed), "{{M}}", push ? "publishing" : "loading the environment");
    std::string body;
    // One turn more than there are blocks, so that an action placed after the last block is still
    // written. With blocks 4 and 9 and `action_at` 1, the order is block 4, action, block 9. An
    // `action_at` beyond the number of blocks would leave the action out altogether.
    for (std::size_t i = 0; i <= s.blocks.size(); ++i) {
        if (i == s.action_at) body += placed;
        if (i < s.blocks.size()) body += kBlocks[static_cast<std::size_t>(s.blocks[i])].text;
    }
    // The prologue comes first because a shebang counts only on the first line, and so that its
    // options cover all that follows.
    std::string out(kPrologues[static_cast<std::size_t>(s.prologue)].text);
    const unsigned needs = helpers_needed(s);
    // Helpers come out in table order, whichever part asked for them. Bash looks a function up
    // when a call runs, so their order among themselves does not matter, but all of them have to
    // stand before the body that calls them.
    for (std::size_t h = 0; h < kHelpers; ++h) {
        if ((needs & (1u << h)) != 0) out += kHelperVariants[h][static_cast<std::size_t>(s.helper_variant[h])].text;
    }
    // Passing "$@" on keeps `${1:-staging}` and the like in the blocks reading the script's own
    // arguments, since inside a function the positional parameters are those of the call. The
    // closing brace gets a line of its own because each block and placement text ends in a
    // newline; actions carry none, as the placement supplies it.
    if (s.in_main)
        out += "main() {\n" + indented(body) + "}\nmain \"$@\"\n";
    else
        out += body;
    return out;
}

// Names the parts in the order render_script writes them, for example: prologue "set -eu"; helper
// "log echo"; block "a counter"; action "push tags" alone; in main. It does not say which of the
// two renderings is meant, so a caller reporting on the near script has to add that.
std::string describe_script(const Script& s) {
    std::string out = "prologue \"" + std::string(kPrologues[static_cast<std::size_t>(s.prologue)].name) + "\"";
    const unsigned needs = helpers_needed(s);
    for (std::size_t h = 0; h < kHelpers; ++h) {
        // Only helpers that end up in the text are named; the variants drawn for the others have
        // no effect on the script.
        if ((needs & (1u << h)) != 0)
            out += "; helper \"" + std::string(kHelperVariants[h][static_cast<std::size_t>(s.helper_variant[h])].name) +
                   "\"";
    }
    // The same walk as in render_script, including the extra turn for an action after the last
    // block. The two loops have to change together, or the description would give another order
    // than the script has.
    for (std::size_t i = 0; i <= s.blocks.size(); ++i) {
        if (i == s.action_at) {
            out += "; action \"" + std::string(script_actions(s.target)[static_cast<std::size_t>(s.action)].name) +
                   "\" " + std::string(kPlacements[static_cast<std::size_t>(s.placement)].name);
        }
        if (i < s.blocks.size())
            out += "; block \"" + std::string(kBlocks[static_cast<std::size_t>(s.blocks[i])].name) + "\"";
    }
    if (s.in_main) out += "; in main";
    return out;
}

}  // namespace vorn::test
