#!/usr/bin/env bash
# Builds the packages and leaves them in dist/:
#   scripts/package.sh
#   dist/cartdump_<version>_<arch>.deb          the native build, cpack -G DEB: the programs,
#   dist/libcartdump0_<version>_<arch>.deb      the shared library,
#   dist/libcartdump-dev_<version>_<arch>.deb   what building against it takes,
#   dist/python3-cartdump_<version>_all.deb     the Python module
#   dist/cartdump-<version>-win64.zip           the MinGW-w64 cross build, cpack -G ZIP
# Installs what is missing (Debian 12), then builds each in a Release tree of its own without the
# tests (build-pkg/, build-pkg-win/), so that the test trees keep their settings. The version is
# the one the build stamps (cmake/version.cmake); the packages of an earlier run are replaced.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

ensure_packages "${base_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}"

# A warning fails the packages' build, as it fails the suite's.
package_options=(-DCMAKE_BUILD_TYPE=Release -DCARTDUMP_TESTS=OFF -DCARTDUMP_WERROR=ON)

# Builds a tree and makes its packages with the given generator; prints their paths, one a line.
#   build_package DIR GENERATOR PATTERN [cmake options...]
build_package() {
  local dir=$1 generator=$2 pattern=$3
  shift 3
  echo "== $dir: building" >&2
  configure_and_build "$dir" "${package_options[@]}" "$@" >&2
  echo "== $dir: cpack -G $generator" >&2
  rm -rf "$repo_root/$dir/packages"
  cpack --config "$repo_root/$dir/CPackConfig.cmake" -G "$generator" -B "$repo_root/$dir/packages" >&2
  local made=("$repo_root/$dir/packages"/$pattern)
  [ -f "${made[0]}" ] || { echo "cpack made no $pattern in $dir/packages" >&2; return 1; }
  printf '%s\n' "${made[@]}"
}

mapfile -t debs < <(build_package build-pkg DEB '*.deb')
[ ${#debs[@]} -eq 4 ] || { echo "cpack made ${#debs[@]} Debian packages, not 4" >&2; exit 1; }
zip=$(build_package build-pkg-win ZIP 'cartdump-*-win64.zip' \
  -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/mingw-w64-x86_64.cmake")

# Debian's package checker: an error or a warning fails (what does not apply is overridden in the
# package, each with its reason: packaging/lintian/).
echo "== lintian" >&2
lintian --fail-on error,warning --display-info "${debs[@]}" >&2 || { echo "lintian found faults in the packages" >&2; exit 1; }

mkdir -p dist
rm -f dist/*cartdump*.deb dist/cartdump-*-win64.zip
cp "${debs[@]}" "$zip" dist/
echo "== dist/"
ls -l dist/
