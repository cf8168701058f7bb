# shellcheck shell=bash
# What runs on both sides of the build root, on the host and inside it:
# messages, the declarations of facts/, the toolchain dir, the root's place,
# the locks, and the apt entries of Debian's archive that the root is made
# from (host.sh) and the private apt trees inside it read (inside.sh).
# Sourced by those two; the caller sets `set -euo pipefail` and $log_name.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The variables that name a path, one a line.
path_vars() { compgen -e | grep -E '^TEVRASHOLDANE_[A-Z0-9_]+_(DIR|TARBALL)$' || true; }
# A relative path the caller names is his, from where he stands: the
# scripts run elsewhere.
for name in $(path_vars); do
  [ -z "${!name}" ] || [[ ${!name} == /* ]] || export "$name=$PWD/${!name}"
done
unset name
# The default, in the checkout, is the one CMake reads too.
toolchain_dir=${TEVRASHOLDANE_TOOLCHAIN_DIR:-$top/$(cat "$top/cmake/default-toolchain-dir")}
# Verified downloads outlive the folders built from them; tests that prove a
# fresh set-up point a fresh toolchain dir at a warm one of these.
# shellcheck disable=SC2034 # for the scripts that source this
downloads_dir=${TEVRASHOLDANE_DOWNLOADS_DIR:-$toolchain_dir/downloads}
# Another toolchain dir may borrow a root already made.
# shellcheck disable=SC2034 # for the scripts that source this
root_dir=${TEVRASHOLDANE_ROOT_DIR:-$toolchain_dir/root}
# Tool output is parsed: keep it in English whatever the caller's language.
export LC_ALL=C
unset LANGUAGE

# The pinned root (scripts/lib/host.sh) lists its packages in this file.
in_root() { [ -e /etc/tevrasholdane-root ]; }

# Messages go to standard error, from inside a command substitution too.
# shellcheck disable=SC2154 # the caller sets $log_name
log() { printf '%s: %s\n' "$log_name" "$*" >&2; }
# die WHAT TODO: the last line of every failure says what failed and what to do.
die() { log "$1"; log "$2"; exit 1; }

# The declarations of facts/ and boards/matrix (facts/fields names them and
# their fields), read and checked by their one reader once:
# decl[FILE/N/FIELD] is FIELD of the Nth paragraph of FILE (its name
# without the folder), decl_count[FILE] how many paragraphs it has.
declarations=$(awk -v top="$top" -v form=shell -v who="${log_name-setup}" -f "$top/scripts/lib/declarations.awk") || exit 1
eval "$declarations"
unset declarations
# facts FILE FIELD: the words of FIELD of FILE's one paragraph, one a line.
facts() {
  local words
  read -ra words <<<"${decl[$1/1/$2]-}"
  [ ${#words[@]} -gt 0 ] || die "$1 declares no $2" "declare it there, or restore the file from git"
  printf '%s\n' "${words[@]}"
}
# fact_column FILE FIELD: FIELD of each of FILE's paragraphs, one a line
# (empty where a paragraph has none).
fact_column() {
  local i
  for ((i = 1; i <= ${decl_count[$1]-0}; i++)); do printf '%s\n' "${decl[$1/$i/$2]-}"; done
}
# fact_rows FILE FIELD...: a line for each of FILE's paragraphs, the FIELDs
# named, in that order, - where a paragraph has none (a field of one word).
fact_rows() {
  local i f line
  for ((i = 1; i <= ${decl_count[$1]-0}; i++)); do
    line=""
    for f in "${@:2}"; do line+=" ${decl[$1/$i/$f]:--}"; done
    printf '%s\n' "${line# }"
  done
}
# fact_of FILE FIELD VALUE WANT: WANT of FILE's paragraph whose FIELD is
# VALUE (empty where it has none); fails when no paragraph is.
fact_of() {
  local i
  for ((i = 1; i <= ${decl_count[$1]-0}; i++)); do
    [ "${decl[$1/$i/$2]-}" != "$3" ] || { printf '%s\n' "${decl[$1/$i/$4]-}"; return 0; }
  done
  die "$1 has no paragraph whose $2 is $3" "declare it there, or restore the file from git"
}
# released_executable VERSION: the name of VERSION's released executable.
released_executable() { echo "${decl[project/1/Executable]//VERSION/$1}"; }
# The core the program runs on under emulation: facts/cores' first.
reference_core() { echo "${decl[cores/1/Core]}"; }
# facts_array NAME COMMAND...: the array NAME, one element a line of what
# COMMAND (facts or fact_column) prints; ends the script when it fails.
# Written NAME=() && facts_array NAME ..., for shellcheck to see NAME set.
facts_array() {
  local words
  words=$("${@:2}") || exit 1
  mapfile -t "$1" <<<"$words"
}

# open_lock FD FILE: FILE open on FD for a lock, made if missing; never
# through a link, and never emptied, whatever FILE is.
open_lock() {
  [ ! -L "$2" ] || die "$2 is a symbolic link where the set-up keeps a lock" "remove it, then run this again"
  eval "exec $1>>\"\$2\"" || die "could not open the lock $2" "make its folder writable to $(id -un), then run this again"
}
# take_lock FD FILE WAITING: FILE's lock (open_lock) held on FD, saying
# WAITING while another holds it.
take_lock() {
  open_lock "$1" "$2"
  if ! flock -n "$1"; then
    log "$3"
    flock "$1"
  fi
}

# Holds the toolchain dir's lock until the script ends, so that two set-ups
# sharing one dir take turns instead of building over each other.
lock_toolchain_dir() {
  mkdir -p "$toolchain_dir"
  take_lock 9 "$toolchain_dir/.lock" "waiting for another set-up using $toolchain_dir"
}

# The checkout's build/, where every build goes: a folder of its own that
# the caller can write.
need_build_dir() {
  [ ! -L "$top/build" ] ||
    die "$top/build is a symbolic link; the build writes there itself" "remove it (set TEVRASHOLDANE_TOOLCHAIN_DIR to keep the toolchain elsewhere), then run this again"
  mkdir -p "$top/build" 2>/dev/null && [ -w "$top/build" ] ||
    die "cannot write $top/build, where the build goes" "run this in a checkout that $(id -un) can write (a clone of it), then run this again"
}

# Holds the checkout's lock until the script ends, so that two builds in
# one checkout take turns instead of writing over each other's build/; a
# script that one of them runs on the same checkout holds it already.
lock_checkout() {
  [ "${TEVRASHOLDANE_CHECKOUT_LOCKED-}" != "$top" ] || return 0
  need_build_dir
  take_lock 8 "$top/build/.lock" "waiting for another build in $top"
  export TEVRASHOLDANE_CHECKOUT_LOCKED=$top
}

# The machine's apt entries as apt itself reads them, whichever of its
# formats they are in, one a line: TYPE URI SUITES COMPONENTS SIGNED-BY,
# tab-separated (SIGNED-BY a keyring's path, or empty). apt leaves out the
# disabled ones; options such as arch= are dropped. apt does not list
# Signed-By: it is read from the entry apt names, FILE:LINE of a one-line
# entry or FILE:N of a .sources file's Nth.
host_apt_entries() {
  local targets files=()
  # shellcheck disable=SC2016 # apt's own fields
  targets=$(apt-get indextargets --no-release-info \
    --format '$(CREATED_BY) $(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' 2>/dev/null) || return 0
  [ -n "$targets" ] || return 0
  mapfile -t files < <(sed 's/^\([^ ]* \)\{5\}//; s/:[0-9]*$//' <<<"$targets" | sort -u)
  awk -v OFS='\t' '
    FILENAME != "-" && FNR == 1 { para = 0; open = 0 }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[[:space:]]*$/) { open = 0; next }
      if ($0 ~ /^[[:space:]]*#/ || $0 ~ /^[[:space:]]/) next
      if (!open) { para++; open = 1 }
      field = tolower($0); sub(/:.*/, "", field)
      value = $0; sub(/^[^:]*:[[:space:]]*/, "", value); sub(/[[:space:]]+$/, "", value)
      if (field == "signed-by" && value ~ /^\//) key[FILENAME ":" para] = value
      next
    }
    FILENAME != "-" {
      if ($1 ~ /^deb(-src)?$/ && $2 ~ /^\[/ && match($0, /signed-by=[^] ]+/)) key[FILENAME ":" FNR] = substr($0, RSTART + 10, RLENGTH - 10)
      next
    }
    $1 == "Packages" || $1 == "Sources" {
      entry = $6; for (i = 7; i <= NF; i++) entry = entry " " $i
      t = $2 OFS $3 OFS $4 OFS key[entry]
      if ((t, $5) in seen) next
      seen[t, $5] = 1
      if (t in comps) comps[t] = comps[t] " " $5
      else { order[++n] = t; comps[t] = $5 }
    }
    # One line an entry again: the suites of the same type, address,
    # components and key together.
    END {
      for (i = 1; i <= n; i++) {
        split(order[i], f, OFS)
        g = f[1] OFS f[2] OFS comps[order[i]] OFS f[4]
        if (g in suites) suites[g] = suites[g] " " f[3]
        else { group[++m] = g; suites[g] = f[3] }
      }
      for (i = 1; i <= m; i++) {
        split(group[i], f, OFS)
        print f[1], f[2], suites[group[i]], f[3], f[4]
      }
    }' "${files[@]}" - <<<"$targets"
}

# Debian's release names, for telling its archive's entries from another
# vendor's on a host that is not Debian: distro-info-data's where the host
# has it (it knows those named later), else facts/debian's; then the aliases.
debian_suites() {
  local csv=/usr/share/distro-info/debian.csv
  {
    if [ -r "$csv" ]; then awk -F, 'NR > 1 && $3 != "" { print $3 }' "$csv"; else facts debian Releases; fi
    facts debian Aliases
  } | paste -sd ' '
}

# Of host_apt_entries' lines, those of Debian's archive, with the release
# name of every suite replaced by SUITE if given (bookworm-security ->
# SUITE-security). An entry is Debian's when its suite is the machine's own
# release on Debian, or one of Debian's release names anywhere, and it is
# signed by Debian's keyring if it names one: another vendor's repository is
# left out.
debian_entries() {  # [SUITE]
  local codename debian
  codename=$(. /etc/os-release && [ "${ID-}" = debian ] && echo "${VERSION_CODENAME-}") || true
  debian=$(debian_suites) || exit 1
  awk -F '\t' -v OFS='\t' -v suite="${1-}" -v codename="$codename" -v debian="$debian" '
    function debians(s,   base) {
      base = s; sub(/-.*/, "", base)
      return (codename != "" && base == codename) || (" " debian " ") ~ (" " base " ")
    }
    $5 == "" || $5 ~ /\/debian-archive-[^\/]*$/ {
      n = split($3, s, " "); out = ""
      for (i = 1; i <= n; i++) {
        if (!debians(s[i])) continue
        if (suite != "") sub(/^[a-z]+/, suite, s[i])
        out = out (out == "" ? "" : " ") s[i]
      }
      if (out != "") { $3 = out; print }
    }'
}

# Entries in deb822 form, of the TYPEs asked for (deb, deb-src or both):
# without deb-src entries, the deb ones serve for sources too.
deb822_entries() {  # TYPES
  awk -F '\t' -v want=" $1 " '
    { line[NR] = $0; if ($1 == "deb-src") have_src = 1 }
    END {
      for (k = 1; k <= NR; k++) {
        split(line[k], f, "\t")
        t = f[1]
        if (t == "deb" && !have_src) t = "deb deb-src"
        n = split(t, ts, " "); out = ""
        for (i = 1; i <= n; i++) if (want ~ (" " ts[i] " ")) out = out (out == "" ? "" : " ") ts[i]
        if (out == "") continue
        printf "Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n", out, f[2], f[3], f[4]
        if (f[5] != "") printf "Signed-By: %s\n", f[5]
        printf "\n"
      }
    }'
}

# A private apt tree in DIR whose sources are the machine's own entries of
# Debian's archive (debian_entries), cut down to what fetching needs, of the
# TYPEs asked for: options such as arch= are dropped, as a host that limits
# its own architectures must not limit ours. The machine's apt
# configuration and state are untouched. Fails, leaving an empty list, when
# the machine has no such entry.
write_private_sources() {  # DIR TYPES [SUITE]
  local dir=$1
  mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
  : >"$dir/status"
  : >"$dir/sources.list"
  host_apt_entries | debian_entries "${3-}" | deb822_entries "$2" >"$dir/sources.list.d/private.sources"
  [ -s "$dir/sources.list.d/private.sources" ]
}
