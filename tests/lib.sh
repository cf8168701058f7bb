# Helpers for the shell checks: each prints ok:/FAIL: lines and the script
# exits with $failed.
failed=0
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
# export_source SRC DEST: what a fresh checkout holds, without git. The
# committed tree (HEAD) when SRC is the top of a git work tree, else the tree
# as it is, less its build/ and dist/ folders.
export_source() {
  mkdir -p "$2"
  if git_top "$1"; then
    git -C "$1" archive HEAD | tar -x -C "$2"
  else
    tar -C "$1" --exclude=./build --exclude=./dist -cf - . | tar -x -C "$2"
  fi
}
