# shellcheck shell=bash
# Shell helpers of scripts/bootstrap and scripts/board-systems: messages, the
# toolchain dir and its lock, private apt trees, and downloads kept once
# verified. Sourced; the caller sets `set -euo pipefail` and $log_name.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The default, in the checkout, is the one CMake reads too.
toolchain_dir=${TEVRASHOLDANE_TOOLCHAIN_DIR:-$top/$(cat "$top/cmake/default-toolchain-dir")}
# Verified downloads outlive the folders built from them; tests that prove a
# fresh set-up point a fresh toolchain dir at a warm one of these.
# shellcheck disable=SC2034 # for the scripts that source this
downloads_dir=${TEVRASHOLDANE_DOWNLOADS_DIR:-$toolchain_dir/downloads}
# Tool output is parsed: keep it in English whatever the caller's language.
export LC_ALL=C
unset LANGUAGE

# The pinned root (scripts/lib/root.sh) lists its packages in this file.
in_root() { [ -e /etc/tevrasholdane-root ]; }

# Messages go to standard error, from inside a command substitution too.
# shellcheck disable=SC2154 # the caller sets $log_name
log() { printf '%s: %s\n' "$log_name" "$*" >&2; }
# die WHAT TODO: the last line of every failure says what failed and what to do.
die() { log "$1"; log "$2"; exit 1; }

# Holds the toolchain dir's lock until the script ends, so that two set-ups
# sharing one dir take turns instead of building over each other.
lock_toolchain_dir() {
  mkdir -p "$toolchain_dir"
  exec 9>"$toolchain_dir/.lock"
  if ! flock -n 9; then
    log "waiting for another set-up using $toolchain_dir"
    flock 9
  fi
}

# A private apt tree in DIR whose sources are the machine's own archive
# entries cut down to what fetching needs (address, suites, components and
# signed-by), as TYPE deb or deb-src entries, with the release codename of
# every suite replaced by SUITE if given (bookworm-security -> SUITE-security).
# Options such as arch= are dropped: a host that limits its own architectures
# must not limit ours. Entries of other suites than the machine's own release
# (another vendor's repository) are left out. The machine's apt
# configuration and state are untouched.
write_private_sources() {  # DIR TYPE [SUITE]
  local dir=$1 type=$2 suite=${3-} files=() f codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
  : >"$dir/status"
  : >"$dir/sources.list"
  [ ${#files[@]} -eq 0 ] || awk -v type="$type" -v suite="$suite" -v codename="$codename" '
    function emit(   n, s, i, out) {
      if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled != "no" && uris != "" && suites != "") {
        n = split(suites, s, /[[:space:]]+/)
        out = ""
        for (i = 1; i <= n; i++) {
          if (s[i] == "" || (codename != "" && s[i] !~ "^" codename "(-|$)")) continue
          if (suite != "") sub(/^[a-z]+/, suite, s[i])
          out = out " " s[i]
        }
      }
      if (out != "") {
        printf "Types: %s\nURIs: %s\nSuites:%s\nComponents: %s\n", type, uris, out, comps
        if (key != "") printf "Signed-By: %s\n", key
        printf "\n"
      }
      types = uris = suites = comps = key = enabled = ""
    }
    FNR == 1 && NR > 1 { emit() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[[:space:]]*$/) { emit(); next }
      if ($0 ~ /^[[:space:]]*#/ || $0 ~ /^[[:space:]]/) next
      field = tolower($0); sub(/:.*/, "", field)
      value = $0; sub(/^[^:]*:[[:space:]]*/, "", value); sub(/[[:space:]]+$/, "", value)
      if (field == "types") types = value
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") comps = value
      else if (field == "enabled") enabled = tolower(value)
      else if (field == "signed-by" && value ~ /^\//) key = value
      next
    }
    {
      sub(/#.*/, "")
      if ($1 != "deb") next
      i = 2
      if ($2 ~ /^\[/) {
        for (; i <= NF; i++) {
          if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\].*/, "", key) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      types = "deb"; uris = $i; suites = $(i + 1)
      for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
      emit()
    }
    END { emit() }' "${files[@]}" >"$dir/sources.list.d/private.sources"
  [ -s "$dir/sources.list.d/private.sources" ] ||
    die "the machine's apt sources name no Debian archive" "add one to /etc/apt/sources.list.d/, then run this again"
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
  die "could not read the archive's indexes (no network?)" \
    "connect to Debian's archive, or give a warm TEVRASHOLDANE_TOOLCHAIN_DIR or TEVRASHOLDANE_DOWNLOADS_DIR, then run this again"
}

download_dir() {  # DIR
  rm -rf "$1"
  mkdir -p "$1"
}

# sha256_ok FILE HASH: FILE is there and has that hash.
sha256_ok() {
  [ -f "$1" ] && [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$2" ]
}
