# Helpers for the shell checks: each prints ok:/FAIL: lines and the script
# exits with $failed.
failed=0
# Tool output is parsed: keep it in English whatever the caller's language.
export LC_ALL=C
unset LANGUAGE
bad() { printf 'FAIL: %s\n' "$*"; failed=1; }
ok() { printf 'ok: %s\n' "$*"; }
# same ACTUAL EXPECTED DESCRIPTION
same() {
  if [ "$1" = "$2" ]; then ok "$3"; else bad "$3: got [$1], expected [$2]"; fi
}
# has TEXT PATTERN DESCRIPTION / lacks TEXT PATTERN DESCRIPTION (extended regex)
has() {
  if grep -Eq -- "$2" <<<"$1"; then ok "$3"; else bad "$3"; fi
}
lacks() {
  if grep -Eq -- "$2" <<<"$1"; then bad "$3: $(grep -E -- "$2" <<<"$1" | head -n 3 | tr -s ' ')"; else ok "$3"; fi
}
# git_top DIR: DIR is the top of a git work tree (not merely inside one).
git_top() {
  [ "$(git -C "$1" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$1" && pwd -P)" ]
}
# snapshot SRC: a commit of what is on disk in the work tree SRC, uncommitted
# and untracked (not ignored) files included, dated as HEAD so that it builds
# the same date, under an identity of its own (the caller may have none). Its
# objects go into SRC's object store; nothing else changes.
snapshot() {
  local index
  index=$(mktemp)
  GIT_INDEX_FILE=$index git -C "$1" read-tree HEAD
  GIT_INDEX_FILE=$index git -C "$1" add -A
  local tree
  tree=$(GIT_INDEX_FILE=$index git -C "$1" write-tree)
  rm -f "$index"
  if [ "$tree" = "$(git -C "$1" rev-parse 'HEAD^{tree}')" ]; then
    git -C "$1" rev-parse HEAD
    return
  fi
  GIT_COMMITTER_DATE=$(git -C "$1" log -1 --format=%cI) GIT_AUTHOR_DATE=$(git -C "$1" log -1 --format=%aI) \
    GIT_AUTHOR_NAME=tests GIT_AUTHOR_EMAIL=tests@invalid GIT_COMMITTER_NAME=tests GIT_COMMITTER_EMAIL=tests@invalid \
    git -C "$1" commit-tree "$tree" -p HEAD -m "work tree as tested"
}
# clone_source SRC DEST: a clone of SRC's snapshot, checked out.
clone_source() {
  local rev
  rev=$(snapshot "$1")
  git clone --quiet --shared --no-checkout "$1" "$2"
  git -C "$2" checkout --quiet --detach "$rev"
}
# export_source SRC DEST: what a fresh checkout holds, without git: SRC's
# snapshot when SRC is the top of a git work tree, else the tree as it is,
# less its build/ and dist/ folders.
export_source() {
  mkdir -p "$2"
  if git_top "$1"; then
    git -C "$1" archive "$(snapshot "$1")" | tar -x -C "$2"
  else
    tar -C "$1" --exclude=./build --exclude=./dist -cf - . | tar -x -C "$2"
  fi
}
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
# caller's toolchain dir, so that they need no network once those are there.
warm_downloads() {
  export TEVRASHOLDANE_DOWNLOADS_DIR=${TEVRASHOLDANE_DOWNLOADS_DIR:-$(callers_toolchain "$1")/downloads}
}
