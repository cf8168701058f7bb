# shellcheck shell=bash
# What runs on the host, before and around the build root, the pinned
# Debian root that holds every tool the set-up, the build and the tests use:
# the host's tools checked, the root made, checked and entered. Sourced by
# the scripts a user runs, before anything else: on the host, enter_root
# makes the root when it is missing or out of date and runs the calling
# script again inside it; inside, it sources inside.sh and returns. The host
# gives the kernel, dpkg, mmdebstrap and bubblewrap.
# shellcheck source=scripts/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

root_suite=$(facts build-root Suite)
# What the build needs, then what only the tests add.
root_packages_build=() && facts_array root_packages_build facts build-root Build
root_packages_test=() && facts_array root_packages_test facts build-root Test
# The host's part, in one apt line: what a Debian system may lack; and
# host_basics, the commands beyond coreutils that this file and common.sh
# call on the host, which a system other than Debian may lack.
host_packages=() host_basics=()
while read -r command package basic; do
  if [ "$basic" = yes ]; then host_basics+=("$command"); else host_packages+=("$package"); fi
done < <(fact_rows host-tools Command Package Basic)
unset command package basic
host_keyring=$(fact_of host-tools Command keyring Path)
# The variables a caller may hand in; those naming a path are bound inside.
root_passed_vars=(CI SOURCE_DATE_EPOCH TERM http_proxy https_proxy no_proxy)
root_path=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin

# The packages a tier holds, one a line.
root_packages() {  # TIER
  printf '%s\n' "${root_packages_build[@]}"
  [ "$1" = build ] || printf '%s\n' "${root_packages_test[@]}"
}

# How mmdebstrap makes it, but for the package caches and the hooks.
root_options=(
  --variant=minbase --format=tar --aptopt='APT::Install-Recommends "false"'
  --skip=essential/unlink --skip=download/empty
)
# mmdebstrap's hooks, a file each: those of a stage, run in the order of
# their names (mmdebstrap's --hook-directory), and root-kept-debs, which
# runs after the kept packages are synced in. The package list goes to
# /etc/tevrasholdane-root, which marks the root too.
root_hooks=$top/scripts/lib/root-hooks
root_kept_debs=$top/scripts/lib/root-kept-debs

# What shapes a root of TIER: the suite, the host's architecture (which
# mmdebstrap makes it of), its packages, how it is made (the options, the
# hooks and the sources' form), and the mirrors a caller names (the root's
# sources are theirs).
root_key() {  # TIER
  local arch
  # Two kinds of host must not share a root: the key holds dpkg's word.
  arch=$(dpkg --print-architecture) && [ -n "$arch" ] ||
    die "dpkg does not name this machine's architecture" "install dpkg (Debian's package of it), then run this again"
  {
    echo "$root_suite $arch"
    root_packages "$1" | LC_ALL=C sort -u
    printf '%s\n' "${root_options[@]}"
    local hook
    for hook in "$root_hooks"/* "$root_kept_debs"; do printf '%s\n' "== ${hook##*/}" && cat "$hook"; done
    declare -f root_sources
    echo "${TEVRASHOLDANE_DEBIAN_MIRROR-} ${TEVRASHOLDANE_DEBIAN_SECURITY_MIRROR-}"
  } | sha256sum | cut -c1-16
}

# The archive the root comes from, as a deb822 file in DIR for mmdebstrap,
# whose path it prints: the mirror the caller names; else the host's own
# entries of Debian's archive, at the root's suite (their Signed-By left
# out: the root trusts Debian's keyring); else nothing, for mmdebstrap's
# default mirror.
root_sources() {  # DIR
  local mirror=${TEVRASHOLDANE_DEBIAN_MIRROR-} security=${TEVRASHOLDANE_DEBIAN_SECURITY_MIRROR-}
  mkdir -p "$1"
  if [ -n "$mirror" ]; then
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$root_suite" "$root_suite" >"$1/root.sources"
    [ -z "$security" ] || printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$root_suite" >>"$1/root.sources"
  else
    write_private_sources "$1/host" "deb deb-src" "$root_suite" || return 0
    grep -v '^Signed-By:' "$1/host/sources.list.d/private.sources" >"$1/root.sources"
  fi
  echo "$1/root.sources"
}

# Where FILE (root_sources) sends mmdebstrap, for messages, in its order.
archive_named() {  # [FILE]
  if [ -n "${1-}" ]; then
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) if (!seen[$i]++) print $i }' "$1" | paste -sd ' '
  else
    echo "mmdebstrap's default Debian mirror"
  fi
}

# The set-up trusts Debian's keyring alone; a fault of it names it.
keyring_fault() {  # WHAT
  die "Debian's keyring $host_keyring $1" \
    "restore it with: sudo apt install --reinstall debian-archive-keyring (or your distribution's package of it), then run this again"
}

need_host_packages() {  # COMMAND...
  local missing=() named=() p c
  for c in "$@"; do
    p=$(fact_of host-tools Command "$c" Package) || exit 1
    case $c in
      keyring)
        [ -s "$host_keyring" ] && continue
        # Installed, but its file gone or empty: apt would not bring it back,
        # and the host's packages are not ours to reinstall.
        if dpkg-query -W -f '${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
          keyring_fault "is missing or empty"
        fi
        named+=("Debian's keyring $host_keyring ($p)") ;;
      *)
        ! command -v "$c" >/dev/null || continue
        named+=("$c ($p)") ;;
    esac
    missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
  local all
  all=$(printf '%s\n' "${missing[@]}" "${host_packages[@]}" | awk '!seen[$0]++' | paste -sd ' ')
  local lacks
  lacks="this machine lacks $(printf '%s, ' "${named[@]}" | sed 's/, $//')"
  if [ "$(id -u)" -ne 0 ]; then
    die "$lacks" "install what the set-up needs with: sudo apt install $all; then run this again"
  fi
  command -v apt-get >/dev/null ||
    die "$lacks, and has no apt-get to install them" \
      "install them with this system's own package manager (the names are Debian's packages: $all), then run this again"
  log "installing on this machine: ${missing[*]}"
  apt-get -q update >&2 || die "apt-get update failed (no network?)" "connect to Debian's archive and run this again"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-upgrade "${missing[@]}" >&2 ||
    die "could not install: ${missing[*]}" "fix what apt says above and run this again"
}

# TOOL's version, as TOOL --version prints it last on its first line, is
# the oldest facts/host-tools gives or later.
need_version() {  # TOOL
  local have min
  min=$(fact_of host-tools Command "$1" Oldest) || exit 1
  [ -n "$min" ] || die "facts/host-tools gives no oldest version of $1" "give one there"
  have=$("$1" --version 2>/dev/null | awk 'NR == 1 { print $NF }')
  printf '%s\n%s\n' "$min" "$have" | sort -V -C ||
    die "this machine's $1 is ${have:-of unknown version}; the set-up needs $min or later" \
      "install a newer $1 (Debian 12 and Ubuntu 24.04 have one), then run this again"
}

# The mirrors a caller names must be addresses: they go into apt's sources.
check_mirror_vars() {
  local name
  for name in TEVRASHOLDANE_DEBIAN_MIRROR TEVRASHOLDANE_DEBIAN_SECURITY_MIRROR; do
    [ -z "${!name-}" ] || [[ ${!name} =~ ^[a-z][a-z0-9+]*://[^[:space:]]+$ ]] ||
      die "$name is not a mirror's address: ${!name}" "set it to a URL such as http://HOST/debian, then run this again"
  done
}

# Why mmdebstrap's run in WORK failed, in its logs' words, and what to do.
root_failure() {  # WORK ARCHIVE
  local work=$1 archive=$2 logs=("$1/mmdebstrap.log" "$1/tar.log")
  tail -n 20 "$work/mmdebstrap.log" >&2
  # Our tar's words where it failed first: mmdebstrap then fails to write.
  grep -qE '^I: success|creating tarball failed' "$work/mmdebstrap.log" && cat "$work/tar.log" >&2
  # mmdebstrap makes the root in TMPDIR; our tar unpacks it into WORK,
  # which may be on another disk.
  if grep -qs 'No space left on device' "$work/mmdebstrap.log" && [ "$(stat -c %d "${TMPDIR:-/tmp}")" != "$(stat -c %d "$work")" ]; then
    die "could not make the $root_suite root: no space left on the disk of ${TMPDIR:-/tmp}, where mmdebstrap makes it first" \
      "free some space there (the root takes about 3.4 GB), or set TMPDIR to a folder of yours on a larger disk, then run this again"
  fi
  if grep -qs 'No space left on device' "${logs[@]}" || [ "$(df -Pk "$work" | awk 'NR == 2 { print $4 }')" -lt 1024 ]; then
    die "could not make the $root_suite root: no space left on the disk of $work" "free some space there (the root takes about 3.4 GB), or set TEVRASHOLDANE_TOOLCHAIN_DIR to a folder on a larger disk"
  fi
  # gpgv's words, then sqv's. With the keyring as its package has it, the
  # archive is another's (or a mirror signs it itself).
  local key
  key=$(grep -shoE "NO_PUBKEY [0-9A-F]+|Missing key [0-9A-F]+" "${logs[@]}" | awk '{ print $NF }' | sort -u | paste -sd ' ' || true)
  if [ -n "$key" ] && [ -z "$(dpkg --verify debian-archive-keyring 2>&1)" ]; then
    die "could not make the $root_suite root: $archive is signed by $key, a key Debian's keyring does not hold" \
      "name a mirror of Debian's own archive in TEVRASHOLDANE_DEBIAN_MIRROR (and TEVRASHOLDANE_DEBIAN_SECURITY_MIRROR), then run this again"
  fi
  if [ -n "$key" ] || grep -qsE "EXPKEYSIG|public key is not available" "${logs[@]}"; then
    keyring_fault "does not hold the keys that sign $archive"
  fi
  # A signature that does not match what was fetched: changed on the way.
  # gpgv's words, then sqv's.
  if grep -qsE "BADSIG|signatures were invalid|Message has been manipulated|Bad signature" "${logs[@]}"; then
    die "could not make the $root_suite root: what $archive sent fails its signature (BADSIG): something between here and the archive changed it" \
      "check the network's path to it (a proxy or a captive portal), or name another Debian mirror in TEVRASHOLDANE_DEBIAN_MIRROR, then run this again"
  fi
  # A package Debian does not build for this host's architecture.
  local missing
  missing=$(grep -shoE "Unable to locate package [^ ]+|Package '?[^ ']+'? has no installation candidate" "${logs[@]}" |
    sed -E "s/^Unable to locate package //; s/^Package '?([^ ']+).*/\1/" | sort -u | paste -sd ' ' || true)
  if [ -n "$missing" ]; then
    die "could not make the $root_suite root: $archive has no $missing for $(dpkg --print-architecture), this host's architecture" \
      "build on an amd64 or arm64 host, for which Debian builds every package of the root"
  fi
  if grep -qsE "^Err:[0-9]+ |Failed to fetch|Could not resolve|Temporary failure resolving|Could not connect" "${logs[@]}"; then
    local asked
    asked=$(grep -shoE '^Err:[0-9]+ [^ ]+' "${logs[@]}" | awk '{ print $2 }' | sort -u | paste -sd ' ')
    die "could not make the $root_suite root: the archive did not answer (${asked:-$archive})" \
      "check the network, or name a reachable Debian mirror in TEVRASHOLDANE_DEBIAN_MIRROR (and TEVRASHOLDANE_DEBIAN_SECURITY_MIRROR), then run this again"
  fi
  die "could not make the $root_suite root from $archive" "fix what mmdebstrap says above, then run this again"
}

# Runs COMMAND with no descriptor open but standard input, output and
# error: mmdebstrap numbers its own from the lowest free one, and hands them
# to a shell that takes no number above 9.
with_std_fds_only() {  # COMMAND...
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] || eval "exec $fd>&-" 2>/dev/null || true
  done
  "$@"
}

# COMMAND in a process group of its own, which the signals that end this
# one reach too. mmdebstrap ends a tarball it cannot write by a SIGHUP to its
# group, which would end the set-up, and whatever called it, before either
# could say why. It reads no terminal: outside the terminal's foreground
# group, a read would stop it.
own_process_group() {  # COMMAND...
  perl -e '
    my $pid = fork() // die "fork: $!\n";
    if ($pid == 0) { setpgrp(0, 0); exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n" }
    setpgrp($pid, $pid);
    $SIG{$_} = sub { kill $_[0], -$pid } for qw(INT TERM HUP);
    waitpid($pid, 0);
    exit($? & 127 ? 128 + ($? & 127) : $? >> 8);
  ' "$@" </dev/null
}

# A folder of TMPDIR, printed, with what mmdebstrap reads from the checkout:
# it reads them as the root of a user namespace of its own, an id of
# /etc/subuid's that may not enter a private home (0700 or 0750). The
# caller makes it readable once it is filled.
mmdebstrap_inputs() {
  local given
  given=$(mktemp -d) || die "could not make a folder in ${TMPDIR:-/tmp}" "free some space there, or set TMPDIR to a folder of yours with room, then run this again"
  mkdir "$given/hooks" "$given/trusted.gpg.d"
  cp "$root_hooks"/* "$given/hooks/" && cp "$root_kept_debs" "$given/kept-debs" ||
    die "could not copy mmdebstrap's hooks into $given" "free some space in ${TMPDIR:-/tmp}, or set TMPDIR to a folder of yours with room, then run this again"
  echo "$given"
}

# mmdebstrap maps the root's ids to the caller's subordinate ones: 65536 of
# each, which only root can grant him.
need_subids() {
  local me file missing=() start
  me=$(id -un)
  for file in /etc/subuid /etc/subgid; do
    awk -F: -v me="$me" -v id="$(id -u)" '($1 == me || $1 == id) && $3 >= 65536 { found = 1 } END { exit !found }' "$file" 2>/dev/null ||
      missing+=("$file")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  # The first range past every one given already.
  start=$(cat /etc/subuid /etc/subgid 2>/dev/null | awk -F: '$2 + $3 > max { max = $2 + $3 } END { print (max > 100000 ? max : 100000) }')
  die "$me has no range of 65536 subordinate ids in ${missing[*]}, which mmdebstrap maps the root's ids to" \
    "have root add one with: sudo usermod --add-subuids $start-$((start + 65535)) --add-subgids $start-$((start + 65535)) $me; then run this again"
}

# The hash of a root's package state: dpkg's database and our record of it.
root_state() {  # DIR
  cat "$1/var/lib/dpkg/status" "$1/etc/tevrasholdane-root" 2>/dev/null | sha256sum | cut -c1-16
}

# The root of TIER in $root_dir, with $root_dir.key naming what it holds
# and the state it was made with. A test root holds the build's packages
# too. Packages already downloaded are reused from the downloads folder. A
# root whose packages or record changed since is made again; one in use
# (run_in_root holds $root_dir.lock shared) is waited for, never replaced
# under its user.
make_root() {  # TIER
  local tier=$1 key made=""
  key=$(root_key "$tier") || exit 1
  { read -r made <"$root_dir.key"; } 2>/dev/null || true
  if [ "${made% *}" = "$tier $key" ]; then
    [ "${made##* }" != "$(root_state "$root_dir")" ] || return 0
    log "the root in $root_dir changed since it was made; what its record and dpkg say differ in:"
    diff <(cat "$root_dir/etc/tevrasholdane-root" 2>/dev/null) \
      <("$root_hooks/customize00-record" "$root_dir" /dev/stdout 2>/dev/null) |
      sed -n 's/^< /  record: /p; s/^> /  dpkg:   /p' >&2 || true
  fi
  local tools=(mmdebstrap bwrap keyring)
  [ "$(id -u)" -eq 0 ] || tools+=(newuidmap)
  need_host_packages "${tools[@]}"
  need_version mmdebstrap
  check_mirror_vars
  [ "$(id -u)" -eq 0 ] || need_subids
  local work=$root_dir.new cache=$downloads_dir/root-debs given sources archive
  rm -rf "$work"
  mkdir -p "$work/root" "$cache"
  given=$(mmdebstrap_inputs)
  sources=$(root_sources "$given/sources")
  archive=$(archive_named "$sources")
  chmod -R go+rX "$given"
  log "making the $root_suite root for the ${tier/test/build and the tests} from $archive (mmdebstrap, some minutes)"
  # Debian's keyring, and no key the host's apt trusts besides (a vendor's
  # in trusted.gpg.d): mmdebstrap takes a file as apt's Trusted, a folder as
  # its TrustedParts. The tar is unpacked as the caller, without device
  # nodes: bubblewrap gives the root a /dev of its own. Its HOME is one
  # without a .dpkg.cfg that dpkg could read, or fail to.
  if ! (HOME=$given with_std_fds_only own_process_group mmdebstrap "${root_options[@]}" --keyring="$host_keyring" --keyring="$given/trusted.gpg.d" \
         --include="$(root_packages "$tier" | paste -sd ,)" --hook-directory="$given/hooks" \
         --setup-hook="sync-in $(printf %q "$cache") /var/cache/tevrasholdane-debs" --setup-hook="$given/kept-debs" \
         --customize-hook="sync-out /var/cache/apt/archives $(printf %q "$cache")" \
         "$root_suite" - ${sources:+"$sources"}) 2>"$work/mmdebstrap.log" |
       tar -C "$work/root" -xpf - --exclude='./dev/*' 2>"$work/tar.log"; then
    rm -rf "$given"
    root_failure "$work" "$archive"
  fi
  rm -rf "$given"
  sed -n 's/^W: \(a kept package .*\)/\1/p' "$work/mmdebstrap.log" | while read -r line; do log "$line"; done
  take_lock 6 "$root_dir.lock" "waiting for the root in $root_dir to be let go by what runs in it"
  rm -f "$root_dir.key"
  rm -rf "$root_dir"
  mv "$work/root" "$root_dir"
  exec 6>&-
  rm -rf "$work"
  printf '%s %s %s\n' "$tier" "$key" "$(root_state "$root_dir")" >"$root_dir.key"
  log "root: $(wc -l <"$root_dir/etc/tevrasholdane-root") packages in $root_dir"
}

# The root's environment, as NAME=VALUE lines: its own, then the variables a
# caller may pass. The signing key is not one: only the caller's own gpg,
# outside, signs (scripts/release), so nothing inside, the tests included,
# can sign with a maintainer's key.
root_env() {
  printf '%s\n' PATH="$root_path" HOME=/root LANG=C.UTF-8 TZ=UTC
  # The presets leave the number of jobs to the machine: every core for a
  # build, and one test more than cores, since some tests spend seconds
  # waiting (on gpg, on a mirror that must not answer, on another's lock)
  # with their core idle; unless the caller says otherwise.
  printf 'CMAKE_BUILD_PARALLEL_LEVEL=%s\nCTEST_PARALLEL_LEVEL=%s\n' \
    "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${CTEST_PARALLEL_LEVEL:-$(($(nproc) + 1))}"
  local name
  for name in "${root_passed_vars[@]}" $(compgen -e | grep '^TEVRASHOLDANE_' | grep -vx TEVRASHOLDANE_SIGNING_KEY || true); do
    [ -z "${!name+set}" ] || printf '%s=%s\n' "$name" "${!name}"
  done
}

# The namespaces run_in_root needs: a user namespace of our own, and mounts
# in it. A CI container's seccomp profile refuses them, and so may a host's
# settings.
need_namespaces() {
  local probe status=0
  probe=$(mktemp -d)
  unshare --user --map-root-user --mount sh -c 'mount -t tmpfs tmpfs "$1"' sh "$probe" 2>/dev/null || status=$?
  rmdir "$probe"
  [ "$status" -eq 0 ] && return 0
  if [ -e /.dockerenv ] || [ -e /run/.containerenv ] || [ -n "${container-}" ]; then
    die "this container refuses user namespaces and mounts, which the pinned root is entered with" \
      "in a disposable Debian $root_suite container, set TEVRASHOLDANE_CONTAINER=1 to install the tools into the container itself, then run this again"
  fi
  die "this machine refuses user namespaces (or mounts in them), which the pinned root is entered with" \
    "allow them (sysctl kernel.unprivileged_userns_clone=1 where it exists, and on Ubuntu 24.04 and later kernel.apparmor_restrict_unprivileged_userns=0), then run this again"
}

# Runs COMMAND as root of a user namespace and in a mount namespace of its
# own. A root that has at least the first 65536 ids, which the root's
# packages were unpacked with, gets every id he has in it (a test's
# ordinary users map their subordinate ones, past those); anyone else only
# his own id.
in_own_namespace() {  # COMMAND...
  if [ "$(id -u)" -ne 0 ] || [ "$(awk '$1 == 0 && $3 >= 65536 { print "all" }' /proc/self/uid_map)" != all ]; then
    unshare --user --map-root-user --mount "$@"
    return
  fi
  # unshare(1) maps a range only through newuidmap, which asks /etc/subuid
  # even of root, and a command it runs before the map is written loses its
  # capabilities where no new privileges may be gained (inside the root).
  # So, as mmdebstrap does, in perl (which it needs): a helper writes the
  # maps once the namespace is there, and only then the command runs.
  perl -e '
    require "syscall.ph";
    pipe(my $made, my $tell) or die "pipe: $!\n";
    my $parent = $$;
    my %ids;
    for my $map ("uid_map", "gid_map") {
      open(my $f, "<", "/proc/self/$map") or die "$map: $!\n";
      $ids{$map} = join "", map { my @r = split; "$r[0] $r[0] $r[2]\n" } <$f>;
    }
    my $helper = fork() // die "fork: $!\n";
    if ($helper == 0) {
      close $tell;
      <$made>;
      for my $map ("uid_map", "gid_map") {
        my $f;
        open($f, ">", "/proc/$parent/$map") && print($f $ids{$map}) && close($f) or exit 1;
      }
      exit 0;
    }
    close $made;
    syscall(&SYS_unshare, 0x10000000 | 0x00020000) == 0 or die "unshare: $!\n";
    close $tell;
    waitpid($helper, 0) == $helper && $? == 0 or die "could not map the ids of the new namespace\n";
    exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n";' "$@"
}

# A path the set-up cannot hand on whole, to bubblewrap's and mmdebstrap's
# command lines and to musl's configure and make, is refused before it is
# used.
need_usable_path() {  # WHAT PATH
  case $2 in
    *'"'* | *'\'* | *'$('* | *'`'* | *$'\n'*)
      die "$1 is a path the set-up cannot use: $(printf %q "$2") holds a quote, a backslash, a \$( or \` or a line break" \
        "use a folder whose path has none of them, then run this again" ;;
  esac
}

# The places the set-up reads what it runs from are the caller's own, as
# git trusts only a repository its user owns: DIR (made if missing) is the
# caller's or root's, and no one else may write it, nor a folder above it
# but through the sticky bit. Group write is his own only where the group
# holds no one else (a user's private group, which umask 002 opens).
need_own_place() {  # WHAT DIR
  local what=$1 dir path me owner mode gid others
  mkdir -p "$2" 2>/dev/null || die "could not make $what $2" "make its folder writable to $(id -un), or name another, then run this again"
  dir=$(realpath "$2")
  me=$(id -u)
  read -r owner mode gid < <(stat -c '%u %a %g' "$dir")
  others=""
  if [ $((8#$mode & 8#20)) -ne 0 ]; then
    others=$({ getent group "$gid" | cut -d: -f4 | tr , '\n'; getent passwd | awk -F: -v g="$gid" '$4 == g { print $1 }'; } |
      grep -vx -e '' -e "$(id -un)" | sort -u | paste -sd ' ' || true)
  fi
  if { [ "$owner" != "$me" ] && [ "$owner" != 0 ]; } || [ $((8#$mode & 8#2)) -ne 0 ] || [ -n "$others" ]; then
    die "$what $dir may be written by others than $(id -un): its owner is $(stat -c %U "$dir"), its mode $(printf %04o $((8#$mode)))${others:+, and its group $(stat -c %G "$dir") holds $others}" \
      "make it yours and closed to others (sudo chown $(id -un) $dir && chmod go-w $dir), or name a folder of your own, then run this again"
  fi
  path=$dir
  while [ "$path" != / ]; do
    path=$(dirname "$path")
    read -r mode < <(stat -c %a "$path")
    [ $((8#$mode & 8#1002)) -ne $((8#2)) ] ||
      die "$what $dir lies in $path, which anyone may write (its owner is $(stat -c %U "$path"), its mode $(printf %04o $((8#$mode))))" \
        "give the set-up a folder whose parents only their owners write, or make $path sticky (sudo chmod +t $path), then run this again"
  done
}

# Before anything in them is read: the places are usable and the caller's.
check_places() {
  local name
  need_usable_path "the checkout" "$top"
  need_build_dir
  for name in $(path_vars); do
    need_usable_path "$name" "${!name}"
  done
  need_own_place "the toolchain dir" "$toolchain_dir"
  need_own_place "the downloads dir" "$downloads_dir"
  need_own_place "the build root's folder" "$(dirname "$root_dir")"
}

# Runs SCRIPT ARG... inside the root of TIER, made first if need be, with
# an environment of its own: only the checkout, the toolchain dir and the
# paths the passed variables name are seen from the host.
run_in_root() {  # TIER SCRIPT ARG...
  local tier=$1 tmp status=0
  shift
  check_places
  need_namespaces
  need_host_packages bwrap
  need_version bwrap
  hold_root "$tier"
  tmp=$(mktemp -d)
  bwrap_args=()
  bwrap_base_args "$tmp/tmp"
  bwrap_env_args
  bwrap_repository_args
  in_overlay_of_root "$tmp" "$@" || status=$?
  rm -rf "$tmp"
  exit "$status"
}

# The root of TIER made if need be (a test root serves a build too), then
# held, shared, by all that runs inside, so that no set-up replaces the root
# under it. Set-ups of the root take turns by a lock of the root's own, not
# the toolchain dir's: what runs inside may take that one (a bootstrap)
# while a set-up waits to replace the root, and neither would ever go on.
hold_root() {  # TIER
  local tier=$1
  mkdir -p "$(dirname "$root_dir")"
  take_lock 5 "$root_dir.make.lock" "waiting for another set-up of the root in $root_dir"
  if [ "$tier" = build ] && grep -q '^test ' "$root_dir.key" 2>/dev/null; then tier="test"; fi
  make_root "$tier"
  open_lock 7 "$root_dir.lock"
  flock -s 7
  exec 5>&-
}

# bwrap_args gets what every entry binds: a /dev, /root and /tmp (TMP) of
# its own, the host's name service files, the checkout and the toolchain
# dir, no environment, and a /proc.
bwrap_base_args() {  # TMP
  bwrap_args+=(
    --cap-add ALL --unshare-pid --die-with-parent
    --dev /dev --tmpfs /root --bind "$1" /tmp
    --ro-bind-try /etc/resolv.conf /etc/resolv.conf --ro-bind-try /etc/hosts /etc/hosts
    --bind "$top" "$top" --bind "$toolchain_dir" "$toolchain_dir"
    --clearenv
  )
  need_own_path_inside "the checkout" "$top"
  need_own_path_inside "the toolchain dir" "$toolchain_dir"
  # Where parts of our /proc are covered (inside the root, or a system
  # entered from there, bubblewrap covers some), the kernel refuses a proc
  # of our own.
  if awk '$5 ~ "^/proc/." && $5 != "/proc/sys/fs/binfmt_misc" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    bwrap_args+=(--bind /proc /proc)
  else
    bwrap_args+=(--proc /proc)
  fi
}

# A path of the host bound at the same path inside must not cover what the
# root has there itself (its /usr, its /).
need_own_path_inside() {  # WHAT PATH
  [ ! -e "$root_dir$2" ] && [ ! -L "$root_dir$2" ] ||
    die "$1 names $2, which the build root has of its own" "name a path outside the system's folders (in your home, /srv or /tmp), then run this again"
}

# bwrap_args gets root_env's variables, and the paths they name bound: a
# folder (TEVRASHOLDANE_*_DIR, made if missing) writable, anything else
# read-only.
bwrap_env_args() {
  local line name value
  while IFS= read -r line; do
    name=${line%%=*} value=${line#*=}
    case $name in
      # The checkout, bound already: a lock held outside stays held inside.
      TEVRASHOLDANE_CHECKOUT_LOCKED) ;;
      TEVRASHOLDANE_*_DIR)
        mkdir -p "$value"; value=$(realpath "$value")
        need_own_path_inside "$name" "$value"
        bwrap_args+=(--bind "$value" "$value") ;;
      TEVRASHOLDANE_*)
        if [ -e "$value" ]; then
          value=$(realpath "$value")
          need_own_path_inside "$name" "$value"
          bwrap_args+=(--ro-bind "$value" "$value")
        fi ;;
    esac
    bwrap_args+=(--setenv "$name" "$value")
  done < <(root_env)
}

# A worktree's repository lies elsewhere: git inside needs it too.
bwrap_repository_args() {
  [ -f "$top/.git" ] || return 0
  local gitdir common
  gitdir=$(sed -n 's/^gitdir: //p' "$top/.git")
  [[ $gitdir == /* ]] || gitdir=$top/$gitdir
  common=$gitdir
  [ ! -f "$gitdir/commondir" ] || common=$gitdir/$(cat "$gitdir/commondir")
  common=$(realpath "$common")
  bwrap_args+=(--bind "$common" "$common")
}

# SCRIPT ARG... in bubblewrap with bwrap_args, with umask 022, over the
# root: what runs inside may write anywhere, and the root itself stays as
# made, the lower layer of an overlay on a tmpfs in TMP/layers (bubblewrap's
# own overlay options are too new for many hosts). The layers' names are
# relative, so that no path of the caller's reaches the mount's options.
in_overlay_of_root() {  # TMP SCRIPT ARG...
  local tmp=$1
  shift
  mkdir -p "$tmp/tmp" "$tmp/layers"
  in_own_namespace sh -c '
    layers=$1 root=$2; shift 2
    mount -t tmpfs tmpfs "$layers" && cd "$layers" && mkdir lower upper work merged &&
      mount --rbind "$root" lower && mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged &&
      exec bwrap --bind "$layers/merged" / "$@"' sh "$tmp/layers" "$root_dir" "${bwrap_args[@]}" \
    --chdir "$top" /bin/sh -c 'umask 022 && exec "$0" "$@"' "$@"
}

# In a disposable CI container that refuses namespaces, with
# TEVRASHOLDANE_CONTAINER=1: the container itself becomes the root. Its
# own apt installs the packages of TIER, the record is read from its dpkg
# database and checked against the list, and SCRIPT ARG... runs again in
# place with the root's environment. Never without the switch: it changes
# the whole system.
run_in_container() {  # TIER SCRIPT ARG...
  local tier=$1 key missing packages=()
  shift
  [ "$(id -u)" -eq 0 ] ||
    die "TEVRASHOLDANE_CONTAINER installs the tools into this system, which needs root" \
      "run it as root in a disposable container, or unset TEVRASHOLDANE_CONTAINER"
  (. /etc/os-release && [ "${ID-}" = debian ] && [ "${VERSION_CODENAME-}" = "$root_suite" ]) ||
    die "TEVRASHOLDANE_CONTAINER needs a Debian $root_suite system, and this is $(. /etc/os-release && echo "${PRETTY_NAME-unknown}")" \
      "run the job in a Debian $root_suite image (debian:$root_suite), or unset TEVRASHOLDANE_CONTAINER"
  check_places
  lock_toolchain_dir
  if [ "$tier" = build ] && grep -q '^test ' /etc/tevrasholdane-root.key 2>/dev/null; then tier="test"; fi
  key=$(root_key "$tier") || exit 1
  if ! grep -qxF "$tier $key" /etc/tevrasholdane-root.key 2>/dev/null; then
    log "installing the $tier's packages into this container (TEVRASHOLDANE_CONTAINER)"
    export DEBIAN_FRONTEND=noninteractive
    mapfile -t packages < <(root_packages "$tier")
    { apt-get -q update && apt-get -y -q upgrade &&
        apt-get install -y -q --no-install-recommends "${packages[@]}"; } >&2 ||
      die "could not install the $tier's packages into this container" "fix what apt says above, then run this again"
    missing=$(root_packages "$tier" | LC_ALL=C sort -u | while read -r p; do
      [ "$(dpkg-query -W -f '${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || echo "$p"; done)
    [ -z "$missing" ] || die "apt left out of this container: $(paste -sd ' ' <<<"$missing")" "fix what apt says above, then run this again"
    "$root_hooks/customize00-record" ""
    printf '%s %s\n' "$tier" "$key" >/etc/tevrasholdane-root.key
  fi
  exec 9>&-
  local env=() line
  while IFS= read -r line; do env+=("$line"); done < <(root_env)
  cd "$top" || exit
  exec env -i "${env[@]}" TEVRASHOLDANE_CONTAINER=entered /bin/sh -c 'umask 022 && exec "$0" "$@"' "$@"
}

# enter_root TIER "$0" "$@": on the host, the calling script again inside
# the root; inside, the root's own tools first, whatever PATH the caller had.
enter_root() {
  local tier=$1 script=$2
  shift 2
  in_root || need_host_packages "${host_basics[@]}"
  # Run again from the checkout, wherever the caller called it from.
  if [ -n "${TEVRASHOLDANE_CONTAINER-}" ] && [ "$TEVRASHOLDANE_CONTAINER" != entered ]; then
    run_in_container "$tier" "$(realpath -s -- "$script")" "$@"
  fi
  if in_root; then
    # From here the script runs inside.
    # shellcheck source=scripts/lib/inside.sh
    . "$top/scripts/lib/inside.sh"
    export PATH=$root_path
    need_root_tools
    return 0
  fi
  # On the host one root, the tests', serves every script: the build's
  # first and the tests' after it would be two roots made, minutes each.
  run_in_root test "$(realpath -s -- "$script")" "$@"
}
