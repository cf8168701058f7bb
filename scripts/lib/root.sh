# shellcheck shell=bash
# The pinned Debian root that holds every tool the set-up, the build and the
# tests use, and the way into it. Sourced by the scripts a user runs, before
# anything else: on the host, enter_root makes the root when it is missing or
# out of date and runs the calling script again inside it; inside, it
# returns at once. The host gives the kernel, mmdebstrap and bubblewrap.
# shellcheck source=scripts/lib/setup.sh
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

root_suite=trixie
# Another toolchain dir may borrow a root already made.
root_dir=${TEVRASHOLDANE_ROOT_DIR:-$toolchain_dir/root}
# What the build needs, then what only the tests add.
root_packages_build=(
  cmake make git
  gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
  gcc-arm-none-eabi qemu-user
  dpkg-dev debian-keyring man-db groff-base python3
)
root_packages_test=(
  g++ libgtest-dev lintian qemu-system-arm cpio file patch xz-utils perl
  python3-jsonschema gpg gpg-agent gpgv gcc-arm-linux-gnueabi
  debootstrap debian-archive-keyring fakeroot bubblewrap shellcheck
)
# The host's part, in one apt line.
host_packages=(mmdebstrap bubblewrap uidmap debian-archive-keyring)
host_keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The variables a caller may hand in; those naming a path are bound inside.
root_passed_vars=(CI SOURCE_DATE_EPOCH TERM http_proxy https_proxy no_proxy)

# The packages a tier holds, one a line.
root_packages() {  # TIER
  printf '%s\n' "${root_packages_build[@]}"
  [ "$1" = build ] || printf '%s\n' "${root_packages_test[@]}"
}

# How mmdebstrap makes it, but for the package cache's place. The package
# list goes to /etc/tevrasholdane-root, which marks the root too; the files
# the way in binds over are left empty.
# shellcheck disable=SC2016
root_options=(
  --variant=minbase --format=tar --aptopt='APT::Install-Recommends "false"'
  --skip=essential/unlink --skip=download/empty
  --setup-hook='mkdir -p "$1/var/cache/apt/archives"'
  --customize-hook='dpkg-query --admindir="$1/var/lib/dpkg" -W -f "\${Package} \${Version} \${Architecture}\n" | LC_ALL=C sort >"$1/etc/tevrasholdane-root"'
  --customize-hook='rm -f "$1/etc/resolv.conf" "$1/etc/hosts"; : >"$1/etc/resolv.conf"; : >"$1/etc/hosts"'
)

# What shapes a root of TIER: the suite, its packages and how it is made.
root_key() {  # TIER
  { echo "$root_suite"; root_packages "$1" | LC_ALL=C sort -u; printf '%s\n' "${root_options[@]}"; } | sha256sum | cut -c1-16
}

# The host's Debian archive entries as one-line sources of the root's suite,
# deb and deb-src.
root_sources() {  # DIR
  write_private_sources "$1" "deb deb-src" "$root_suite"
  awk '
    /^Types:/ { n = split($0, t, " ") }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { suites = $0; sub(/^Suites: */, "", suites) }
    /^Components:/ {
      comps = $0; sub(/^Components: */, "", comps)
      m = split(suites, s, " ")
      for (i = 2; i <= n; i++) for (j = 1; j <= m; j++) print t[i], uri, s[j], comps
    }' "$1/sources.list.d/private.sources"
}

need_host_packages() {  # COMMAND...
  local missing=() p c
  for c in "$@"; do
    case $c in
      bwrap) p=bubblewrap ;;
      newuidmap) p=uidmap ;;
      keyring) p=debian-archive-keyring; [ -f "$host_keyring" ] && continue ;;
      *) p=$c ;;
    esac
    [ "$c" = keyring ] || ! command -v "$c" >/dev/null || continue
    missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    die "this machine lacks ${missing[*]}" "install what the set-up needs with: sudo apt install ${host_packages[*]}; then run this again"
  fi
  log "installing on this machine: ${missing[*]}"
  apt-get -q update >&2 || die "apt-get update failed (no network?)" "connect to Debian's archive and run this again"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-upgrade "${missing[@]}" >&2 ||
    die "could not install: ${missing[*]}" "fix what apt says above and run this again"
}

# The root of TIER in $root_dir, with $root_dir.key naming what it holds. A
# test root holds the build's packages too. Packages already downloaded are
# reused from the downloads folder.
make_root() {  # TIER
  local tier=$1 key
  key=$(root_key "$tier")
  grep -qxF "$tier $key" "$root_dir.key" 2>/dev/null && return 0
  local tools=(mmdebstrap bwrap keyring)
  [ "$(id -u)" -eq 0 ] || tools+=(newuidmap)
  need_host_packages "${tools[@]}"
  local work=$root_dir.new cache=$downloads_dir/root-debs sources
  rm -rf "$work" "$work.sources"
  mkdir -p "$work/root" "$cache"
  sources=$(root_sources "$work.sources")
  rm -rf "$work.sources"
  [ -n "$sources" ] || die "the machine's apt sources name no Debian archive" "add one to /etc/apt/sources.list.d/, then run this again"
  local lines=()
  mapfile -t lines <<<"$sources"
  log "making the $root_suite root for the $tier (mmdebstrap, some minutes)"
  # The tar is unpacked as the caller, without device nodes: bubblewrap gives
  # the root a /dev of its own.
  if ! mmdebstrap "${root_options[@]}" --keyring="$host_keyring" \
         --include="$(root_packages "$tier" | paste -sd ,)" \
         --setup-hook="sync-in $cache /var/cache/apt/archives" \
         --customize-hook="sync-out /var/cache/apt/archives $cache" \
         "$root_suite" - "${lines[@]}" 2>"$work/mmdebstrap.log" |
       tar -C "$work/root" -xpf - --exclude='./dev/*' 2>"$work/tar.log"; then
    tail -n 20 "$work/mmdebstrap.log" >&2
    grep -q '^I: success' "$work/mmdebstrap.log" && cat "$work/tar.log" >&2
    local hint="the network"
    [ "$(id -u)" -eq 0 ] || hint="the network, or $(id -un)'s subordinate ids in /etc/subuid and /etc/subgid"
    die "could not make the $root_suite root" "fix what mmdebstrap says above ($hint), then run this again"
  fi
  rm -f "$root_dir.key"
  rm -rf "$root_dir"
  mv "$work/root" "$root_dir"
  rm -rf "$work"
  printf '%s %s\n' "$tier" "$key" >"$root_dir.key"
  log "root: $(wc -l <"$root_dir/etc/tevrasholdane-root") packages in $root_dir"
}

# Runs SCRIPT ARG... inside the root of TIER, made first if need be, with
# an environment of its own: only the checkout, the toolchain dir and the
# paths the passed variables name are seen from the host.
run_in_root() {  # TIER SCRIPT ARG...
  local tier=$1
  shift
  lock_toolchain_dir
  # A test root serves a build too.
  if [ "$tier" = build ] && grep -q '^test ' "$root_dir.key" 2>/dev/null; then tier="test"; fi
  make_root "$tier"
  exec 9>&-
  need_host_packages bwrap
  local tmp
  tmp=$(mktemp -d)
  local args=(
    --unshare-user --uid 0 --gid 0 --cap-add ALL --unshare-pid --die-with-parent
    # What runs inside may write anywhere; the root itself stays as made.
    --overlay-src "$root_dir" --tmp-overlay / --dev /dev --tmpfs /root --bind "$tmp" /tmp
    --ro-bind-try /etc/resolv.conf /etc/resolv.conf --ro-bind-try /etc/hosts /etc/hosts
    --bind "$top" "$top" --bind "$toolchain_dir" "$toolchain_dir"
    --clearenv --setenv PATH /usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
    --setenv HOME /root --setenv LANG C.UTF-8 --setenv TZ UTC
    # The presets leave the number of jobs to the machine: every core,
    # unless the caller says otherwise.
    --setenv CMAKE_BUILD_PARALLEL_LEVEL "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
    --setenv CTEST_PARALLEL_LEVEL "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
  )
  # Entered from inside the root (a test of the way in), bubblewrap has
  # covered parts of /proc, and the kernel refuses a proc of our own.
  if in_root; then args+=(--bind /proc /proc); else args+=(--proc /proc); fi
  local name value
  for name in "${root_passed_vars[@]}" $(compgen -e | grep '^TEVRASHOLDANE_' || true); do
    [ -n "${!name+set}" ] || continue
    value=${!name}
    case $name in
      TEVRASHOLDANE_*_DIR) mkdir -p "$value"; value=$(realpath "$value"); args+=(--bind "$value" "$value") ;;
      TEVRASHOLDANE_*) if [ -e "$value" ]; then value=$(realpath "$value"); args+=(--ro-bind "$value" "$value"); fi ;;
    esac
    args+=(--setenv "$name" "$value")
  done
  # A worktree's repository lies elsewhere: git inside needs it too.
  if [ -f "$top/.git" ]; then
    local gitdir common
    gitdir=$(sed -n 's/^gitdir: //p' "$top/.git")
    [[ $gitdir == /* ]] || gitdir=$top/$gitdir
    common=$gitdir
    [ ! -f "$gitdir/commondir" ] || common=$gitdir/$(cat "$gitdir/commondir")
    common=$(realpath "$common")
    args+=(--bind "$common" "$common")
  fi
  # A signed release signs with the caller's own keyring.
  if [ -n "${TEVRASHOLDANE_SIGNING_KEY-}" ] && [ -d "${GNUPGHOME:-$HOME/.gnupg}" ]; then
    args+=(--bind "${GNUPGHOME:-$HOME/.gnupg}" /root/.gnupg)
  fi
  local status=0
  bwrap "${args[@]}" --chdir "$top" /bin/sh -c 'umask 022 && exec "$0" "$@"' "$@" || status=$?
  rm -rf "$tmp"
  exit "$status"
}

# enter_root TIER "$0" "$@": on the host, the calling script again inside
# the root; inside, nothing.
enter_root() {
  in_root && return 0
  run_in_root "$@"
}
