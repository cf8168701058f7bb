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
