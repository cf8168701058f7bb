# shellcheck shell=bash
# What runs inside the build root only: the private apt trees that fetch
# musl's source and the boards' kernels and userlands, downloads checked by
# their hash, the manifests of made parts, and the root's check of itself.
# Sourced by scripts/bootstrap and scripts/board-systems, and by host.sh's
# enter_root once inside; the caller sets `set -euo pipefail` and $log_name.
# shellcheck source=scripts/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
in_root || die "${0##*/} runs inside the build root" "run scripts/run, scripts/test or scripts/shell, which enter it"

# The private sources of DIR (write_private_sources), where the machine
# must name Debian's archive: the root's own sources, which the set-up wrote.
need_private_sources() {  # DIR TYPES [SUITE]
  write_private_sources "$@" ||
    die "the machine's apt sources name no Debian archive" "add a Debian entry to /etc/apt/sources.list.d/, then run this again"
}

# Options that make apt use the private tree in DIR only (and, for binary
# packages, ARCH alone), refusing anything the archive has not signed.
private_apt() {  # DIR [ARCH] -- apt-get|apt-cache ARGS...
  local dir=$1
  shift
  local opts=(
    -o "Dir::Etc::SourceList=$dir/sources.list"
    -o "Dir::Etc::SourceParts=$dir/sources.list.d"
    -o "Dir::State=$dir/state"
    -o "Dir::State::status=$dir/status"
    -o "Dir::Cache=$dir/cache"
    -o "APT::Get::AllowUnauthenticated=false"
    -o "Acquire::AllowInsecureRepositories=false"
    # Its own user could not reach a checkout in a folder closed to others,
    # and has no id inside the root.
    -o "APT::Sandbox::User=root"
  )
  if [ "$1" != -- ]; then
    opts+=(-o "APT::Architecture=$1" -o "APT::Architectures=$1")
    shift
  fi
  shift
  local tool=$1
  shift
  "$tool" "${opts[@]}" "$@"
}

# Reads the private tree's indexes. Offline, indexes read before still
# serve; with none, it says what to do.
private_update() {  # DIR [ARCH]
  private_apt "$@" -- apt-get -q update >"$1/update.log" 2>&1 && ! grep -q '^[WE]: ' "$1/update.log" && return 0
  if compgen -G "$1/state/lists/*_Release" >/dev/null || compgen -G "$1/state/lists/*_InRelease" >/dev/null; then
    log "could not refresh all of the archive's indexes; using those read ($(grep -m 1 '^[WE]: ' "$1/update.log" || echo "apt-get update failed"))"
    return 0
  fi
  cat "$1/update.log"
  die "could not read the indexes of $(private_archives "$1") (no network?)" \
    "connect to that archive, or name another in TEVRASHOLDANE_DEBIAN_MIRROR (the root is made again from it), or give a warm TEVRASHOLDANE_TOOLCHAIN_DIR or TEVRASHOLDANE_DOWNLOADS_DIR, then run this again"
}

# The archives DIR's private sources name, for messages.
private_archives() {  # DIR
  awk '/^URIs:/ { print $2 }' "$1/sources.list.d/private.sources" | sort -u | paste -sd ' '
}

empty_dir() {  # DIR
  rm -rf "$1"
  mkdir -p "$1"
}

# manifest DIR: a line for each file below DIR, its SHA-256 (a link, its
# target) and its path, but for DIR/.manifest, which holds it once written.
manifest() {
  (cd "$1" && {
    find . -type f ! -path ./.manifest -print0 | xargs -0 -r sha256sum
    find . -type l -printf '%l  %p\n'
  } | LC_ALL=C sort -k 2)
}

write_manifest() {  # DIR
  manifest "$1" >"$1/.manifest"
}

# manifest_changes DIR: the paths below DIR that are not as its manifest
# says (changed, added or gone), one a line; all of them when there is none.
manifest_changes() {
  { diff <(cat "$1/.manifest" 2>/dev/null) <(manifest "$1") || true; } | sed -n 's/^[<>] [^ ]*  \.\///p' | LC_ALL=C sort -u
}

# as_made DIR WHAT MADE AGAIN: DIR's files are as its manifest says; else
# it names those that are not, says that WHAT is made AGAIN, and fails.
as_made() {
  local changed
  changed=$(manifest_changes "$1")
  [ -n "$changed" ] || return 0
  log "$2 in $1 is not as it was $3: $(first_few "$changed"); $4"
  return 1
}

# first_few LINES: the first five of LINES on one line, and "..." if there
# are more.
first_few() {
  awk 'NR <= 5 { printf "%s%s", (NR > 1 ? " " : ""), $0 } END { print (NR > 5 ? " ..." : "") }' <<<"$1"
}

# A root that lost a part is marked to be made anew by the next
# set-up, and what it lost is named.
root_damaged() {  # WHAT
  if [ "${TEVRASHOLDANE_CONTAINER-}" = entered ]; then
    rm -f /etc/tevrasholdane-root.key
    die "this container's tools are damaged: $1" "run this again: the set-up installs them afresh (apt-get install --reinstall the package named, where apt keeps it)"
  fi
  rm -f "$root_dir.key"
  die "the build root in $root_dir is damaged: $1" "run this again: the set-up makes the root anew"
}

# The commands every script runs are there.
need_root_tools() {
  local tools=() t found
  facts_array tools facts build-root Tools
  for t in "${tools[@]}"; do
    # type -P names a file that cannot run too, where nothing else is found.
    found=$(type -P "$t") && [ -f "$found" ] && [ -x "$found" ] || root_damaged "it has no $t"
  done
}

# What dpkg --verify reads, as "PACKAGE STATE PATH" lines, PACKAGE "=dpkg"
# for its own database: a file's device, inode, size, change and
# modification times. Any write changes the change time, which no one but
# the clock can set, so a file whose state is as it was when verified holds
# what it held then. A listed path that cannot be read, or one changed in
# the last two seconds (a change in the same tick may keep the time), is
# "unsure" and always verified.
root_files_state() {
  perl -MTime::HiRes=lstat -e '
    my $recent = time - 2;
    sub state { my @s = lstat $_[0]; @s ? "$s[0] $s[1] $s[7] $s[10] $s[9]" : "unsure" }
    print "=dpkg ", state($_), " $_\n" for map { "/var/lib/dpkg/$_" } "status", "diversions", "statoverride";
    print "=dpkg ", state($_), " $_\n" for glob "/var/lib/dpkg/info/*";
    for my $list (glob "/var/lib/dpkg/info/*.list") {
      my ($package) = $list =~ m{([^/]+)\.list$};
      open my $paths, "<", $list or do { print "$package unsure $list\n"; next };
      while (my $path = <$paths>) {
        chomp $path;
        my @s = lstat $path;
        next if @s && -d _;
        print "$package ", (!@s || $s[10] >= $recent ? "unsure" : "$s[0] $s[1] $s[7] $s[10] $s[9]"), " $path\n";
      }
    }'
}

# dpkg's own check of every file of the root's packages against
# their hashes, but the files the entry binds from the host. This entry's
# /run keeps what was verified (root_files_state): a package whose files
# are as they were then is not hashed again, so that one run of the tests,
# which releases many times, verifies the root once. Every entry from the
# host has a /run of its own, so a release verifies its root in full.
verify_root() {
  local record=/run/tevrasholdane-root-verified state changed packages=()
  state=$(mktemp "$record.XXXXXX" 2>/dev/null) || state=$(mktemp)
  root_files_state >"$state"
  if [ -f "$record" ] && [ "$(grep '^=dpkg ' "$record")" = "$(grep '^=dpkg ' "$state")" ]; then
    mapfile -t packages < <({
      { diff "$record" "$state" || true; } | sed -n 's/^[<>] \([^ ]*\) .*/\1/p'
      awk '$1 != "=dpkg" && $2 == "unsure" { print $1 }' "$state"
    } | LC_ALL=C sort -u)
    [ ${#packages[@]} -gt 0 ] || { rm -f "$state"; return 0; }
  fi
  changed=$(dpkg --verify "${packages[@]}" 2>&1 | grep -vE ' /etc/(resolv\.conf|hosts)$' || true)
  if [ -z "$changed" ]; then
    mv "$state" "$record" 2>/dev/null || rm -f "$state"
    return 0
  fi
  rm -f "$state"
  printf '%s\n' "$changed" >&2
  root_damaged "its files differ from its packages' (dpkg --verify, above): $(first_few "$(awk '{ print $NF }' <<<"$changed")")"
}

# sha256_ok FILE HASH: FILE is there and has that hash.
sha256_ok() {
  [ -f "$1" ] && [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$2" ]
}
