# shellcheck shell=bash
# dist_from_build BUILD_DIR DIR COMMIT: what scripts/release puts in dist/,
# made from an ARMv6 build tree without the release's clone and distcheck:
# the stripped executable, the package, the SBOM and SHA256SUMS (no source
# tarball). Sourced by the shipping checks; needs $here.
dist_from_build() {
  local build=$1 dir=$2 commit=$3 version
  version=$(sed -n 's/^version=//p' "$build/build-record")
  local name=tevrasholdane-$version executable
  # shellcheck disable=SC2154 # the caller's $here
  executable=$(set_up "$here/../.." "released_executable $version")
  mkdir -p "$dir" "$dir.stage"
  cmake --install "$build" --prefix "$dir.stage" --strip >/dev/null
  cp "$dir.stage/bin/tevrasholdane" "$dir/$executable"
  (cd "$build" && cpack -G DEB -B "$dir.stage/cpack" >/dev/null)
  cp "$dir.stage"/cpack/*.deb "$dir/"
  rm -rf "$dir.stage"
  local debs=("$dir"/*.deb)
  # shellcheck disable=SC2154 # the caller's $here
  "$here/../../scripts/sbom" "$build" "$commit" --executable "$dir/$executable" \
    "${debs[@]/#/--package=}" >"$dir/$name.cdx.json" 2>"$dir.log"
  (cd "$dir" && sha256sum -- *) >"$dir.sums"
  mv "$dir.sums" "$dir/SHA256SUMS"
}
