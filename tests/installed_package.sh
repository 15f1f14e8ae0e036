#!/usr/bin/env bash
# The native build's Debian packages, as a user gets them: made with cpack, unpacked with dpkg -x
# into one scratch root, their programs, library and module used from there. The four packages:
# cartdump (the programs), libcartdump0 (the shared library), libcartdump-dev (what building against
# it takes) and python3-cartdump (the Python module). One step per CTest test (label package):
#   installed_package.sh BUILD_DIR STEP
#   pack     cpack -G DEB into BUILD_DIR/package_check/cpack, the four packages unpacked into
#            BUILD_DIR/package_check/root (the fixture of the steps below)
#   control  their fields: the package names, their version (the build's, in Debian's form), the
#            libraries cartdump and libcartdump0 depend on (the hidapi hidraw library, libgcrypt,
#            libfuse3 where cartsim is built), libcartdump-dev and python3-cartdump on libcartdump0
#            of their version, mupen64plus-data suggested, the postinst that loads the udev rule,
#            libcartdump0's shlibs file and its ldconfig trigger
#   files    what each package installs, and what cmake --install puts under DESTDIR: the same
#            files, the programs in bin/, README, the manual and LICENSE in share/doc/cartdump, the
#            man pages, the bash completion, the udev rule
#            for the reader's HID interface in lib/udev/rules.d, the library, its header,
#            cartdump.pc, the CMake package, the examples and the module
#   version  the installed n64dump --version: the project's version from CMake (and git describe
#            when built from a git tree), and the package's version made of it
#   info     the installed testrom writes an image; the installed n64dump --info reports on it,
#            exactly as the build's own n64dump does
#   library  the C example of libcartdump-dev built against the installed packages with
#            pkg-config --cflags --libs cartdump, with CMake's find_package(cartdump 0.1), and
#            statically with pkg-config --static; each run against cartsim prints exactly the
#            first two lines the installed n64dump prints (the reader's name, the header line)
#   python   the Python example of python3-cartdump, run by Debian's python3 on the installed
#            module and library against cartsim, prints the same two lines
#   lintian  Debian's package checker on the four packages: no error and no warning (what does not
#            apply is overridden in the package, with its reason)
#   man      every program has a man page, and every page renders without a warning
#   completion  the bash completion is installed, and sourcing it makes complete -p find n64dump
# Exits 0 when the step's checks hold, 1 when one fails, 77 (a skip) when the packages could not be
# made for want of dpkg-shlibdeps (Debian's dpkg-dev), or the pack step did not run, or cartsim
# cannot mount.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR pack|control|files|version|info|library|python|lintian|man|completion" >&2
  exit 2
fi
build=$(realpath "$1")
step=$2
scratch=$build/package_check
root=$scratch/root
# The four packages, by name, as the pack step leaves them.
packages=(cartdump libcartdump0 libcartdump-dev python3-cartdump)
deb_of() { echo "$scratch/$1.deb"; }
deb_file=$(deb_of cartdump)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }
# expect_equal WHAT GOT WANT
expect_equal() {
  if [ "$2" == "$3" ]; then ok "$1"; else fail "$1: got '$2', want '$3'"; fi
}
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
  exit 0
}
need_package() {
  local name
  for name in "${packages[@]}"; do
    [ -f "$(deb_of "$name")" ] || { echo "SKIPPED: no package $name: the pack step did not make it"; exit 77; }
  done
  [ -d "$root" ] || { echo "SKIPPED: no root: the pack step did not unpack the packages"; exit 77; }
}
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# What each Linux package holds below its prefix /usr, sorted.
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
libdir=${libdir:-lib}
# The CMake package's file of the build's configuration (CMakeLists.txt's default when none was asked for).
build_type=$(cache_value CMAKE_BUILD_TYPE)
build_type=${build_type:-RelWithDebInfo}
expected_files() {
  {
  case $1 in
    cartdump)
      echo usr/bin/n64dump
      echo usr/bin/testrom
      [ -x "$build/bin/cartsim" ] && echo usr/bin/cartsim
      [ -x "$build/bin/cartsim" ] && echo usr/share/man/man1/cartsim.1.gz
      echo usr/lib/udev/rules.d/70-cartdump.rules
      echo usr/share/bash-completion/completions/n64dump
      echo usr/share/doc/cartdump/LICENSE
      echo usr/share/doc/cartdump/README.md
      echo usr/share/doc/cartdump/cartsim.md
      echo usr/share/doc/cartdump/n64dump.md
      echo usr/share/man/man1/n64dump.1.gz
      echo usr/share/man/man1/testrom.1.gz
      ;;
    libcartdump0)
      echo "usr/$libdir/libcartdump.so.0"
      echo "usr/$libdir/libcartdump.so.0.1.0"
      ;;
    libcartdump-dev)
      echo usr/include/cartdump/cartdump.h
      echo "usr/$libdir/libcartdump.so"
      echo "usr/$libdir/libcartdump.a"
      echo "usr/$libdir/pkgconfig/cartdump.pc"
      echo "usr/$libdir/cmake/cartdump/cartdumpConfig.cmake"
      echo "usr/$libdir/cmake/cartdump/cartdumpConfigVersion.cmake"
      echo "usr/$libdir/cmake/cartdump/cartdumpTargets.cmake"
      echo "usr/$libdir/cmake/cartdump/cartdumpTargets-${build_type,,}.cmake"
      echo usr/share/doc/libcartdump-dev/library.md
      echo usr/share/doc/libcartdump-dev/examples/CMakeLists.txt
      echo usr/share/doc/libcartdump-dev/examples/show_header.c
      echo usr/share/man/man3/cartdump.3.gz
      ;;
    python3-cartdump)
      echo usr/lib/python3/dist-packages/cartdump/__init__.py
      echo usr/lib/python3/dist-packages/cartdump/_native.py
      echo usr/lib/python3/dist-packages/cartdump/rom.py
      echo usr/share/doc/python3-cartdump/examples/show_header.py
      ;;
  esac
  # Debian's copyright file and changelog in every package
  echo "usr/share/doc/$1/copyright"
  echo "usr/share/doc/$1/changelog.gz"
  case $1 in libcartdump0 | libcartdump-dev) echo "usr/share/lintian/overrides/$1" ;; esac
} | LC_ALL=C sort
}
all_expected_files() {
  local name
  for name in "${packages[@]}"; do expected_files "$name"; done | LC_ALL=C sort
}
files_below() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); }
files_in_package() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort; }

# The reader for the library and python steps: cartsim (the build's) with a cartridge the installed
# testrom writes, shown to the library's volume walk as a removable volume; the installed n64dump's
# first two lines against it. Sets reader_environment (the variables of the volume walk and a lock
# directory of the run's own, as env(1) words) and n64dump_lines.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
native_bin=$build/bin
start_reader() {
  local work=$1
  [ -c /dev/fuse ] || { echo "SKIPPED: no /dev/fuse: cartsim cannot mount"; exit 77; }
  [ -x "$native_bin/cartsim" ] && [ -x "$native_bin/host_volumes" ] ||
    { echo "SKIPPED: no cartsim or host_volumes in $native_bin"; exit 77; }
  rm -rf "$work"
  mkdir -p "$work"
  trap 'stop_cartsim; undo_cartsim_mounts "$work" >/dev/null' EXIT
  "$root/usr/bin/testrom" --seed 25 --size 2M --order byteswapped -o "$work/cart.v64" || fail "the installed testrom"
  start_cartsim "$work/mnt" "$work/ready" "$work/cartsim.err" --rom "$work/cart.v64" --name "PACKAGED READER" ||
    { fail "cartsim did not start"; finish; }
  show_as_removable_volume "$work/host" "$work/mnt" || { fail "host_volumes"; finish; }
  reader_environment=("${volume_overrides[@]}" "XDG_RUNTIME_DIR=$work")
  local dump
  dump=$(cd "$work" && env "${reader_environment[@]}" "$root/usr/bin/n64dump" --size 1 -o "$work/dump.n64")
  expect_equal "the installed n64dump dumps" "$?" 0
  n64dump_lines=$(head -n 2 <<<"$dump")
  expect_equal "the installed n64dump's first line" "$(head -n 1 <<<"$n64dump_lines")" "Device: PACKAGED READER"
}
# run_example WHAT COMMAND...: the example's output against the reader is n64dump's two lines.
run_example() {
  local what=$1
  shift
  local out
  out=$(cd "$work" && env "${reader_environment[@]}" LD_LIBRARY_PATH="$root/usr/$libdir" "$@")
  expect_equal "$what exits" "$?" 0
  expect_equal "$what prints n64dump's first two lines" "$out" "$n64dump_lines"
}

case $step in
  pack)
    command -v dpkg-shlibdeps >/dev/null || { echo "SKIPPED: no dpkg-shlibdeps (Debian's dpkg-dev)"; exit 77; }
    rm -rf "$scratch"
    mkdir -p "$scratch"
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
      { cat "$scratch/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1; }
    made=("$scratch"/cpack/*.deb)
    expect_equal "packages made" "${#made[@]}" "${#packages[@]}"
    for name in "${packages[@]}"; do
      found=("$scratch/cpack/${name}_"*.deb)
      if [ -f "${found[0]}" ]; then
        mv "${found[0]}" "$(deb_of "$name")"
        dpkg -x "$(deb_of "$name")" "$root" || fail "dpkg -x $name"
      else
        fail "cpack made no ${name}_*.deb"
      fi
    done
    [ "$failures" -eq 0 ] || cat "$scratch/cpack.log"
    finish
    ;;

  control)
    need_package
    version=$(dpkg-deb -f "$deb_file" Version)
    for name in "${packages[@]}"; do
      expect_equal "the package in $name.deb" "$(dpkg-deb -f "$(deb_of "$name")" Package)" "$name"
      expect_equal "$name's version" "$(dpkg-deb -f "$(deb_of "$name")" Version)" "$version"
    done
    expect_equal "Suggests" "$(dpkg-deb -f "$deb_file" Suggests)" "mupen64plus-data, python3-cartdump"
    # depends_on PACKAGE DEPENDENCY...: each dependency is named in the package's Depends.
    depends_on() {
      local name=$1 depends library
      shift
      depends=$(dpkg-deb -f "$(deb_of "$name")" Depends)
      for library in "$@"; do
        if [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]]; then
          ok "$name depends on $library"
        else
          fail "$name's Depends ($depends) names no $library"
        fi
      done
    }
    libraries=(libhidapi-hidraw0 libgcrypt20)
    if [ -x "$build/bin/cartsim" ]; then
      depends_on cartdump "${libraries[@]}" libfuse3-3
    else
      depends_on cartdump "${libraries[@]}"
    fi
    depends_on libcartdump0 "${libraries[@]}"
    for name in libcartdump-dev python3-cartdump; do
      depends=", $(dpkg-deb -f "$(deb_of "$name")" Depends),"
      if [[ $depends == *", libcartdump0 (= $version),"* ]]; then
        ok "$name depends on libcartdump0 of its version"
      else
        fail "$name's Depends ($depends) names no libcartdump0 (= $version)"
      fi
    done
    expect_equal "python3-cartdump's architecture" "$(dpkg-deb -f "$(deb_of python3-cartdump)" Architecture)" all
    control=$scratch/control
    rm -rf "$control"
    dpkg-deb -e "$deb_file" "$control" || fail "dpkg-deb -e"
    if [ -x "$control/postinst" ] && grep -q 'udevadm control --reload-rules' "$control/postinst"; then
      ok "the postinst loads the udev rule"
    else
      fail "no executable postinst that loads the udev rule"
    fi
    control=$scratch/control-libcartdump0
    rm -rf "$control"
    dpkg-deb -e "$(deb_of libcartdump0)" "$control" || fail "dpkg-deb -e libcartdump0"
    expect_equal "libcartdump0's shlibs" "$(cat "$control/shlibs" 2>/dev/null)" "libcartdump 0 libcartdump0 (= $version)"
    # ldconfig runs through dpkg's trigger, as Debian wants it, not from the maintainer scripts
    expect_equal "libcartdump0's triggers" "$(cat "$control/triggers" 2>/dev/null)" "activate-noawait ldconfig"
    if grep -Eqs '^[[:space:]]*ldconfig' "$control/postinst" "$control/postrm"; then
      fail "libcartdump0's maintainer scripts call ldconfig"
    else
      ok "libcartdump0's maintainer scripts leave ldconfig to the trigger"
    fi
    finish
    ;;

  files)
    need_package
    for name in "${packages[@]}"; do
      expect_equal "$name's files" "$(files_in_package "$(deb_of "$name")")" "$(expected_files "$name")"
    done
    want=$(all_expected_files)
    expect_equal "the packages' files together" "$(files_below "$root")" "$want"
    destdir=$scratch/destdir
    rm -rf "$destdir"
    DESTDIR=$destdir cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 || fail "cmake --install"
    expect_equal "what cmake --install puts under DESTDIR" "$(files_below "$destdir")" "$want"
    rule=$root/usr/lib/udev/rules.d/70-cartdump.rules
    line=$(grep -v '^#' "$rule" | grep .)
    for part in 'SUBSYSTEM=="hidraw"' 'ATTRS{idVendor}=="0483"' 'ATTRS{idProduct}=="5750"' 'TAG+="uaccess"' \
      'GROUP="plugdev"' 'MODE="0660"'; do
      if [[ $line == *"$part"* ]]; then ok "the udev rule has $part"; else fail "the udev rule has no $part: $line"; fi
    done
    cmp -s "$root/usr/share/doc/cartdump/LICENSE" "$(cache_value CMAKE_HOME_DIRECTORY)/LICENSE" ||
      fail "the installed LICENSE is not the project's"
    finish
    ;;

  version)
    need_package
    out=$("$root/usr/bin/n64dump" --version)
    status=$?
    expect_equal "n64dump --version exits" "$status" 0
    project=$(cache_value CMAKE_PROJECT_VERSION)
    package=$(dpkg-deb -f "$deb_file" Version)
    if [[ $out =~ ^n64dump\ ([^ ]+)\ \(git\ ([^ ]+)\)$ ]]; then
      expect_equal "the project's version" "${BASH_REMATCH[1]}" "$project"
      describe=${BASH_REMATCH[2]}
      expect_equal "the package's version is the program's" "$package" "$project+git.${describe//[^A-Za-z0-9.+~]/.}"
    elif [[ $out =~ ^n64dump\ ([^ ]+)$ ]]; then
      expect_equal "the project's version (no git tree)" "${BASH_REMATCH[1]}" "$project"
      expect_equal "the package's version is the program's" "$package" "$project"
    else
      fail "n64dump --version printed '$out'"
    fi
    finish
    ;;

  info)
    need_package
    work=$scratch/info
    rm -rf "$work"
    mkdir -p "$work"
    : >"$work/empty.ini"
    "$root/usr/bin/testrom" --seed 16 --size 2M --order byteswapped --cic 6102 -o "$work/cart.v64" ||
      fail "the installed testrom"
    for format in --json ""; do
      args=(--info "$work/cart.v64" --catalogue "$work/empty.ini" $format)
      installed=$("$root/usr/bin/n64dump" "${args[@]}")
      status=$?
      expect_equal "the installed n64dump --info ${format:-(text)} exits" "$status" 0
      expect_equal "it reports as the build's own n64dump does" "$installed" "$("$build/bin/n64dump" "${args[@]}")"
    done
    report=$("$root/usr/bin/n64dump" --info "$work/cart.v64" --catalogue "$work/empty.ini" --json)
    facts=$(python3 -c 'import json, sys; r = json.load(sys.stdin)
print(r["size"], r["byte_order"], r["checksum_ok"], r["checksum_family"])' <<<"$report")
    expect_equal "the report on the image" "$facts" "2097152 byteswapped True 6102"
    finish
    ;;

  library)
    need_package
    work=$scratch/library
    start_reader "$work"
    dev_examples=$root/usr/share/doc/libcartdump-dev/examples
    export PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig
    # pkg-config --cflags --libs cartdump: the shared library.
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$dev_examples/show_header.c" -o "$work/show_header_pc" \
      $(pkg-config --cflags --libs cartdump) || fail "cc with pkg-config --cflags --libs cartdump"
    # find_package(cartdump 0.1) from the installed CMake package.
    cmake -S "$dev_examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake.log" 2>&1 &&
      cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the example's CMake build"; }
    # The static library: libcartdump.a with what pkg-config --static adds for it.
    # shellcheck disable=SC2046
    cc -std=c99 "$dev_examples/show_header.c" -o "$work/show_header_static" $(pkg-config --cflags cartdump) \
      "$root/usr/$libdir/libcartdump.a" $(pkg-config --static --libs cartdump | sed 's/\(^\| \)-lcartdump\b//') ||
      fail "cc with libcartdump.a and pkg-config --static --libs cartdump"
    for program in "$work/show_header_pc" "$work/cmake/show_header"; do
      resolved=$(LD_LIBRARY_PATH="$root/usr/$libdir" ldd "$program" | awk '$1 == "libcartdump.so.0" { print $3 }')
      expect_equal "$(basename "$program") takes the installed libcartdump.so.0" "$resolved" \
        "$(realpath -s "$root/usr/$libdir")/libcartdump.so.0"
    done
    if ldd "$work/show_header_static" | grep -q libcartdump; then
      fail "the static build needs libcartdump.so"
    else
      ok "the static build needs no libcartdump.so"
    fi
    run_example "the example built with pkg-config" "$work/show_header_pc"
    run_example "the example built with find_package" "$work/cmake/show_header"
    run_example "the example linked statically" "$work/show_header_static"
    finish
    ;;

  python)
    need_package
    work=$scratch/python
    start_reader "$work"
    python=/usr/bin/python3
    [ -x "$python" ] || { echo "SKIPPED: no Debian python3"; exit 77; }
    dist=$root/usr/lib/python3/dist-packages
    loaded=$(LD_LIBRARY_PATH="$root/usr/$libdir" PYTHONPATH="$dist" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import cartdump
print(cartdump.__file__)
print(next(line.split()[-1] for line in open("/proc/self/maps") if "libcartdump.so" in line))')
    expect_equal "the module and library imported" "$loaded" \
      "$dist/cartdump/__init__.py"$'\n'"$(realpath "$root/usr/$libdir/libcartdump.so.0")"
    run_example "the Python example" env PYTHONPATH="$dist" PYTHONDONTWRITEBYTECODE=1 "$python" \
      "$root/usr/share/doc/python3-cartdump/examples/show_header.py"
    finish
    ;;

  lintian)
    need_package
    command -v lintian >/dev/null || { echo "SKIPPED: no lintian (Debian's package checker)"; exit 77; }
    # Every error and every warning fails; what does not apply is overridden inside the package,
    # each override with its reason (packaging/lintian/).
    debs=()
    for name in "${packages[@]}"; do debs+=("$(deb_of "$name")"); done
    report=$(lintian --fail-on error,warning --display-info --no-tag-display-limit "${debs[@]}" 2>&1)
    status=$?
    [ -n "$report" ] && echo "$report"
    expect_equal "lintian on the four packages exits" "$status" 0
    finish
    ;;

  man)
    need_package
    # Every program has its page, and every page renders without a warning (man --warnings, groff -ww).
    for program in "$root"/usr/bin/*; do
      page=$root/usr/share/man/man1/$(basename "$program").1.gz
      [ -f "$page" ] && ok "$(basename "$program") has a man page" || fail "no man page for $(basename "$program")"
    done
    for page in "$root"/usr/share/man/man*/*.gz; do
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
      expect_equal "man --warnings on $(basename "$page")" "$warnings" ""
      rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | grep -c .)
      [ "$rendered" -gt 10 ] && ok "$(basename "$page") renders ($rendered lines)" ||
        fail "$(basename "$page") renders as $rendered lines"
    done
    finish
    ;;

  completion)
    need_package
    file=$root/usr/share/bash-completion/completions/n64dump
    [ -f "$file" ] || { fail "no bash completion at usr/share/bash-completion/completions/n64dump"; finish; }
    expect_equal "complete -p n64dump after sourcing it" \
      "$(bash -c 'source "$1" && complete -p n64dump' _ "$file" 2>&1)" "complete -F _n64dump n64dump"
    # complete_words WORD...: what the completion offers for the last word after the others.
    complete_words() {
      bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _n64dump; echo "${COMPREPLY[*]}"' \
        _ "$file" n64dump "$@"
    }
    expect_equal "the options after --no" "$(complete_words --no)" "--no-verify"
    expect_equal "the words after --size" "$(complete_words --size '')" "auto 4 8 12 16 20 24 32 40 48 64"
    finish
    ;;

  *)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
