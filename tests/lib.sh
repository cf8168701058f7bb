# shellcheck shell=bash
# Helpers for the shell checks: each prints ok:/FAIL: lines and the script
# exits with $failed.
# shellcheck disable=SC2034 # the scripts that source this exit with it
failed=0
# The test's own output, for verdicts on a command whose output the caller
# sends elsewhere (must_fail).
exec 3>&1
# Tool output is parsed: keep it in English whatever the caller's language.
export LC_ALL=C
unset LANGUAGE
# For repeatability, of the caller's TEVRASHOLDANE_* variables only those
# pass that say where the set-up's parts are, which archive it reaches and
# how the test command entered the root and holds the checkout, and the
# deadline a test's own properties set; a maintainer's or a release's
# settings never reach a test.
test_passed_vars=(
  TEVRASHOLDANE_TOOLCHAIN_DIR TEVRASHOLDANE_DOWNLOADS_DIR TEVRASHOLDANE_ROOT_DIR
  TEVRASHOLDANE_KERNELS_DIR TEVRASHOLDANE_USERLAND_DIR TEVRASHOLDANE_LINUX_2_6_26_TARBALL
  TEVRASHOLDANE_DEBIAN_MIRROR TEVRASHOLDANE_DEBIAN_SECURITY_MIRROR
  TEVRASHOLDANE_CONTAINER TEVRASHOLDANE_CHECKOUT_LOCKED TEVRASHOLDANE_BOOT_DEADLINE
)
for name in $(compgen -e | grep '^TEVRASHOLDANE_' || true); do
  [[ " ${test_passed_vars[*]} " == *" $name "* ]] || unset "$name"
done
unset name
bad() { printf 'FAIL: %s\n' "$*"; failed=1; }
ok() { printf 'ok: %s\n' "$*"; }
# same ACTUAL EXPECTED DESCRIPTION
same() {
  if [ "$1" = "$2" ]; then ok "$3"; else bad "$3: got [$1], expected [$2]"; fi
}
# has TEXT PATTERN DESCRIPTION / lacks TEXT PATTERN DESCRIPTION (extended
# regex). A failing has shows the pattern and the end of the text it
# searched, as git's test_grep does.
has() {
  if grep -Eq -- "$2" <<<"$1"; then
    ok "$3"
  else
    bad "$3: no [$2] in:"
    tail -n 20 <<<"$1" | sed 's/^/    /'
  fi
}
lacks() {
  if grep -Eq -- "$2" <<<"$1"; then bad "$3: $(grep -E -- "$2" <<<"$1" | head -n 3 | tr -s ' ')"; else ok "$3"; fi
}
# must_fail [--status=N] DESCRIPTION COMMAND...: COMMAND must fail the
# ordinary way, with status N if given. A success, a death by a signal
# (status above 128) or a command that could not run (126, 127) is a FAIL
# that says which. The caller's redirections are COMMAND's; the verdict goes
# to the test's output. Returns 1 after a FAIL, for the caller to show what
# COMMAND said. It sets $failed, so not in a subshell.
must_fail() {
  local expected=""
  case $1 in --status=*) expected=${1#--status=}; shift ;; esac
  local what=$1 status=0 why=""
  shift
  "$@" 3>&- || status=$?
  if [ "$status" -eq 0 ]; then
    why="succeeded"
  elif [ "$status" = "$expected" ]; then
    why=""
  elif [ "$status" -gt 128 ]; then
    why="status $status: killed by signal $(kill -l "$status" 2>/dev/null || echo $((status - 128)))"
  elif [ "$status" -eq 127 ]; then
    why="status 127: a command not found"
  elif [ "$status" -eq 126 ]; then
    why="status 126: a command that could not run"
  elif [ -n "$expected" ]; then
    why="status $status, expected $expected"
  fi
  if [ -z "$why" ]; then ok "$what" >&3; else bad "$what: $why" >&3; return 1; fi
}
# have_ids: the test has the ids of the machine's root, as the caller's root
# does inside the build root (an ordinary user has his own id alone), which
# making a root or a system needs.
have_ids() { [ "$(awk '{ n += $3 } END { print n + 0 }' /proc/self/uid_map)" -ge 65536 ]; }
# when_finished CODE: CODE runs when the script ends, however it ends (exit,
# a failure under set -e, a signal), after everything registered later, as
# git's test_when_finished does; every CODE runs even when one fails, and a
# failing one fails a script that passed. Not from a subshell, whose
# registrations end with it.
cleanups=()
when_finished() {
  cleanups+=("$1")
  trap run_cleanups EXIT
}
run_cleanups() {
  local status=$? i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
    eval "${cleanups[i]}" || { bad "cleanup [${cleanups[i]}] failed"; [ "$status" -ne 0 ] || status=1; }
  done
  cleanups=()
  exit "$status"
}
# scratch NAME [mktemp OPTION...]: NAME is a new folder (mktemp -d), removed
# when the script ends (remove_tree).
scratch() {
  local dir
  dir=$(mktemp -d "${@:2}") || return 1
  printf -v "$1" %s "$dir"
  when_finished "remove_tree $(printf %q "$dir")"
}
# remove_tree DIR: DIR and all below it, folders a test left read-only too,
# as git's test library does; but never through a mount left in it (a bind
# of a tree the test does not own): then DIR stays, and it says what is
# mounted there.
remove_tree() {
  local mounts
  [ -e "$1" ] || [ -L "$1" ] || return 0
  # mountinfo writes a blank as \040.
  mounts=$(under="$(realpath "$1" | sed 's/ /\\040/g')/" awk 'index($5 "/", ENVIRON["under"]) == 1 { print $5 }' /proc/self/mountinfo)
  if [ -n "$mounts" ]; then
    printf 'left %s: mounted there: %s\n' "$1" "$(paste -sd ' ' <<<"$mounts")" >&2
    return 1
  fi
  rm -rf "$1" 2>/dev/null || { chmod -R u+rwx "$1" && rm -rf "$1"; }
}
# skip WHY: the test is skipped (status 77, which ctest shows as skipped
# through SKIP_RETURN_CODE), saying why.
skip() { echo "skipped: $1"; exit 77; }
# prereq NAME [ARG]: the machine has the prerequisite NAME, as git's test
# library has them; else $why_not says what is missing and why a test
# needs it. A name not here ends the script.
prereq() {
  why_not=
  case $1 in
    root-ids)
      have_ids && return 0
      why_not="no ids of the machine's root here, which making a root or a system needs (run the tests as root)" ;;
    namespaces)
      unshare --user --map-root-user true 2>/dev/null && return 0
      why_not="no user namespaces here (a container that refuses them), which making a root or a system needs" ;;
    binfmt-namespace)
      unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc none /proc/sys/fs/binfmt_misc' 2>/dev/null && return 0
      why_not="this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)" ;;
    git-tree)
      git_top "$2" && return 0
      why_not="$2 is not a git work tree (a release tarball has none), and this test works on a clone" ;;
    *) bad "no prerequisite [$1] in tests/lib.sh"; exit 1 ;;
  esac
  return 1
}
# needs NAME [ARG]: the test is skipped unless the machine has NAME.
needs() { prereq "$@" || skip "$why_not"; }
# lacking WHAT NAME [ARG]: for a part WHAT of a test, succeeds when the
# machine lacks NAME, after saying that WHAT is skipped and why.
lacking() {
  local what=$1
  shift
  ! prereq "$@" || return 1
  echo "skipped: $what: $why_not"
}
# stops NAME COMMAND...: runs a set-up that must stop, its output in the
# caller's $tmp/NAME.out and $tmp/NAME.err, and prints its last two lines.
stops() {
  local name=$1
  shift
  # shellcheck disable=SC2154 # the caller's
  must_fail "$name: the set-up stops" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" || cat "$tmp/$name.err"
  same "$(cat "$tmp/$name.out")" "" "$name: nothing on standard output"
  tail -n 2 "$tmp/$name.err"
}
# flip FILE AT: the byte at AT changed, the size kept; fails where FILE
# has no byte at AT.
flip() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N 1 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$byte" ] || { echo "flip: $1 has no byte at $2" >&2; return 1; }
  printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# spawn COMMAND...: COMMAND in the background ($! its id), in a process
# group of its own, reading nothing, as a background job does without job
# control. stop_jobs, in the script's EXIT trap, ends the groups still
# running, so that nothing a script started outlives it when it ends early.
spawn() { set -m; "$@" </dev/null 3>&- & set +m; }
stop_jobs() {
  local pid
  for pid in $(jobs -p); do kill -- "-$pid" 2>/dev/null || true; done
}
# set_up SRC CODE [ARG...]: CODE, with ARG... as its "$@", in a shell that
# has sourced SRC's scripts/lib/host.sh and inside.sh with the scripts' own
# options, so that a test calls the set-up's functions as the scripts do. The same as a
# command, for another to run: "${set_up_command[@]}" SRC CODE [ARG...].
# shellcheck disable=SC2016 # the inner shell expands them
set_up_command=(bash -c 'set -euo pipefail && log_name=run && . "$0/scripts/lib/host.sh" && . "$0/scripts/lib/inside.sh" && code=$1 && shift && eval "$code"')
set_up() { "${set_up_command[@]}" "$@"; }
# archive_answers SRC DIR: false where the archive of the root's sources
# does not give its first suite's InRelease at once (no retries), fetched
# into DIR, so that a test skips what needs it before making anything,
# rather than after apt's retries. True where no archive is named: the
# set-up then says what is wrong.
archive_answers() {
  local sources uri=""
  # shellcheck disable=SC2016 # set_up's shell expands them
  sources=$(set_up "$1" 'root_sources "$1"' "$2") || true
  [ -z "$sources" ] || uri=$(awk '/^URIs:/ { print $2; exit }' "$sources")
  [ -n "$uri" ] || return 0
  # shellcheck disable=SC2016 # set_up's shell expands it
  /usr/lib/apt/apt-helper -o Acquire::Retries=0 download-file \
    "${uri%/}/dists/$(set_up "$1" 'echo "$root_suite"')/InRelease" "$2/InRelease" >"$2/probe.log" 2>&1
}
# fenced FILE INFO: the fenced blocks of Markdown FILE opened with ```INFO
# (in a list item too, indented), as written, one after the other; fails
# when there is none.
fenced() {
  awk -v open="\`\`\`$2" '{ line = $0; sub(/^ +/, "", line) } line == open { on = 1; found = 1; next } line ~ /^```/ { on = 0 } on; END { exit !found }' "$1"
}
# git_top DIR: DIR is the top of a git work tree (not merely inside one).
git_top() {
  local top
  top=$(git -C "$1" rev-parse --show-toplevel 2>/dev/null) && [ "$top" = "$(cd "$1" && pwd -P)" ]
}
# git_in_store SRC STORE ARG...: git ARG... in SRC with the object store
# STORE, a folder that borrows SRC's objects: new objects go there.
git_in_store() {
  local objects store
  objects=$(git -C "$1" rev-parse --path-format=absolute --git-path objects)
  mkdir -p "$2"
  store=$(cd "$2" && pwd)
  GIT_OBJECT_DIRECTORY=$store GIT_ALTERNATE_OBJECT_DIRECTORIES=$objects git -C "$1" "${@:3}"
}
# snapshot SRC STORE: a commit of what is on disk in the work tree SRC,
# uncommitted and untracked (not ignored) files included, dated as HEAD so
# that it builds the same date, under an identity of its own (the caller may
# have none). Its objects go into STORE (git_in_store): nothing of SRC
# changes.
snapshot() {
  local index tree
  index=$(mktemp)
  GIT_INDEX_FILE=$index git -C "$1" read-tree HEAD
  GIT_INDEX_FILE=$index git_in_store "$1" "$2" add -A
  tree=$(GIT_INDEX_FILE=$index git_in_store "$1" "$2" write-tree)
  rm -f "$index"
  if [ "$tree" = "$(git -C "$1" rev-parse 'HEAD^{tree}')" ]; then
    git -C "$1" rev-parse HEAD
    return
  fi
  GIT_COMMITTER_DATE=$(git -C "$1" log -1 --format=%cI) GIT_AUTHOR_DATE=$(git -C "$1" log -1 --format=%aI) \
    GIT_AUTHOR_NAME=tests GIT_AUTHOR_EMAIL=tests@invalid GIT_COMMITTER_NAME=tests GIT_COMMITTER_EMAIL=tests@invalid \
    git_in_store "$1" "$2" commit-tree "$tree" -p HEAD -m "work tree as tested"
}
# clone_source SRC DEST: a clone of SRC's snapshot, checked out; the
# snapshot's objects go into the clone's own store.
clone_source() {
  local rev
  git clone --quiet --shared --no-checkout "$1" "$2"
  rev=$(snapshot "$1" "$2/.git/objects")
  git -C "$2" checkout --quiet --detach "$rev"
}
# export_source SRC DEST: what a fresh checkout holds, without git: SRC's
# snapshot when SRC is the top of a git work tree, else the tree as it is,
# less its build/ and dist/ folders.
export_source() {
  mkdir -p "$2"
  if git_top "$1"; then
    (
      store=$(mktemp -d)
      trap 'rm -rf "$store"' EXIT
      rev=$(snapshot "$1" "$store")
      git_in_store "$1" "$store" archive "$rev" | tar -x -C "$2"
    )
  else
    tar -C "$1" --exclude=./build --exclude=./dist -cf - . | tar -x -C "$2"
  fi
}
# root_entries: the build root's own apt entries, as "TYPE URI SUITE
# COMPONENT" lines, read by apt in whichever form they are written (run
# inside the root).
# shellcheck disable=SC2016 # apt's own fields
root_entries() {
  apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' | LC_ALL=C sort -u
}
# reference_core_of TREE: the core TREE's set-up runs the program on under
# emulation.
reference_core_of() { set_up "$1" reference_core; }
# default_toolchain TREE: the toolchain dir TREE's scripts use unless told
# otherwise.
default_toolchain() {
  printf '%s/%s\n' "$1" "$(cat "$1/cmake/default-toolchain-dir")"
}
# callers_toolchain SRC: the toolchain dir the test command set up (by
# default SRC's).
callers_toolchain() {
  printf '%s\n' "${TEVRASHOLDANE_TOOLCHAIN_DIR:-$(default_toolchain "$1")}"
}
# warm_downloads SRC: fresh set-ups use the verified downloads of the
# caller's toolchain dir, so that they need no network once those are there,
# and its compiler cache for musl, which the first of them fills (the
# caller's own sysroot is built without it).
warm_downloads() {
  export TEVRASHOLDANE_DOWNLOADS_DIR=${TEVRASHOLDANE_DOWNLOADS_DIR:-$(callers_toolchain "$1")/downloads}
  TEVRASHOLDANE_MUSL_CACHE_DIR=$(tests_cache "$1")
  export TEVRASHOLDANE_MUSL_CACHE_DIR
}
# tests_cache SRC: the tests' compiler cache, in the caller's toolchain dir.
tests_cache() { printf '%s\n' "$(callers_toolchain "$1")/musl-cache"; }
# compiler_cache SRC BASE: the builds CMake configures from here on compile
# through that same cache, paths under BASE hashed as relative ones, so
# that a tree at a new scratch path finds what the last run compiled
# there. For trees whose bytes no test compares with a build of its own
# (a build elsewhere, outside BASE, compiles for real).
compiler_cache() {
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_MAXSIZE=100M
  CCACHE_DIR=$(tests_cache "$1") CCACHE_BASEDIR=$2
  export CCACHE_DIR CCACHE_BASEDIR
}
# fresh_set_ups SRC: the set-ups a test starts make fresh toolchain dirs
# (each tree its own, unless the test names one) from the caller's verified
# downloads, $downloads (warm_downloads); $callers_root is the build root
# the test command entered, for a set-up that borrows it.
# shellcheck disable=SC2034 # the caller's
fresh_set_ups() {
  warm_downloads "$1"
  downloads=$TEVRASHOLDANE_DOWNLOADS_DIR
  callers_root=${TEVRASHOLDANE_ROOT_DIR:-$(callers_toolchain "$1")/root}
  unset TEVRASHOLDANE_TOOLCHAIN_DIR
}
