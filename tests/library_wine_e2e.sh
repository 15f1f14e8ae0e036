#!/usr/bin/env bash
# The C example built for Windows and linked against cartdump.dll, run under Wine against cartsim:
#   library_wine_e2e.sh SHOW_HEADER_EXE HOST_BIN WORK_DIR
# HOST_BIN holds the native build's cartsim, testrom, n64dump and host_volumes; WORK_DIR (the cross
# build's directory) receives the temporary directory of the run and the Wine prefix of this test.
#
# cartsim plays the reader's drive on a temporary directory, mounted with --direct-io (Wine does not
# bypass Linux's page cache for unbuffered reads), which is drive E: of this test's own prefix, typed
# removable, as tests/n64dump_wine_e2e.sh sets it up.
#
# Checked:
#   - show_header.exe imports cartdump.dll, and cartdump.dll imports nothing but Windows' own DLLs;
#   - show_header.exe, with cartdump.dll beside it, finds the reader at E: by itself, exits 0 and
#     prints the two lines the native n64dump prints first against the same mount (the reader's
#     name and the header line); the C runtime writes its line breaks to a pipe as CR LF, which the
#     comparison takes as LF.
# Exits 0 when all holds, 77 (a skip) where Wine, FUSE or the native programs are missing, 1 on a
# failure. The mount is undone and drive E: removed on every way out.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
host_programs=(cartsim testrom n64dump host_volumes)
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_common.sh"
native_bin=$host_bin
[ -c /dev/fuse ] || skip "no /dev/fuse: cartsim cannot mount"
[ "$(id -u)" -eq 0 ] || command -v fusermount3 >/dev/null || skip "neither root nor fusermount3: cartsim cannot mount"
objdump=$(command -v x86_64-w64-mingw32-objdump) || skip "no x86_64-w64-mingw32-objdump (binutils-mingw-w64-x86-64)"

readonly device_name="WINE LIBRARY READER"
readonly prefix="$work/wineprefix-library"
dll=$(dirname "$exe")/cartdump.dll

tmp=$(mktemp -d "$work/library_wine_e2e.XXXXXX") || exit 1
cleanup() {
  rm -f "$prefix/dosdevices/e:"
  [ -f "$prefix/.ready-2" ] && "$wine_run" "$prefix" --release
  stop_cartsim
  undo_cartsim_mounts "$tmp" && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

imports() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u; }

echo "== the imports of show_header.exe and cartdump.dll"
[ -f "$dll" ] || { echo "FAIL: no cartdump.dll beside $exe"; exit 1; }
if imports "$exe" | grep -qx cartdump.dll; then
  echo "ok: show_header.exe imports cartdump.dll"
else
  fail "show_header.exe does not import cartdump.dll: $(imports "$exe" | tr '\n' ' ')"
fi
# Windows' own: the system DLLs and the C runtime that comes with Windows.
foreign=$(imports "$dll" | grep -vxE 'kernel32\.dll|user32\.dll|advapi32\.dll|hid\.dll|setupapi\.dll|ws2_32\.dll|msvcrt\.dll|api-ms-win-.*\.dll')
if [ -z "$foreign" ]; then
  echo "ok: cartdump.dll needs no DLL beyond Windows' own"
else
  fail "cartdump.dll imports $(tr '\n' ' ' <<<"$foreign")"
fi

echo "== the Wine prefix of this test: $prefix"
"$wine_run" "$prefix" || { echo "FAIL: the Wine prefix could not be created"; exit 1; }

echo "== cartsim on $tmp/mnt, drive E:"
mkdir -p "$tmp/win" "$tmp/linux"
"$native_bin/testrom" --seed 71 --size 4M --order little -o "$tmp/cart.n64" || { echo "FAIL: testrom"; exit 1; }
start_cartsim "$tmp/mnt" "$tmp/ready" "$tmp/cartsim.err" --rom "$tmp/cart.n64" --direct-io --name "$device_name" ||
  { echo "FAIL: cartsim did not mount"; exit 1; }
rm -f "$prefix/dosdevices/e:"
ln -s "$tmp/mnt" "$prefix/dosdevices/e:"
"$wine_run" "$prefix" reg add 'HKLM\Software\Wine\Drives' /v e: /d floppy /f >/dev/null ||
  { echo "FAIL: the registry value for drive E: could not be set"; exit 1; }
# The mount manager reads the drives when the prefix's server starts.
"$wine_run" "$prefix" --release

echo "== the native n64dump against the same mount"
write_host_volumes "$tmp/host" --fixed / --removable "$tmp/mnt" || { echo "FAIL: host_volumes"; exit 1; }
(cd "$tmp/linux" && env "${volume_overrides[@]}" XDG_RUNTIME_DIR="$tmp/linux" "$native_bin/n64dump" --size 1 \
  -o "$tmp/linux/dump.n64" </dev/null >"$tmp/linux.out" 2>"$tmp/linux.err")
status=$?
[ "$status" -eq 0 ] && echo "ok: the native n64dump exits 0" || fail "the native n64dump exits $status: $(cat "$tmp/linux.err")"
head -n 2 "$tmp/linux.out" >"$tmp/expected.out"
printf 'Device: %s\n40123780\n' "$device_name" | cmp -s - "$tmp/expected.out" &&
  echo "ok: n64dump prints the reader's name and the header line" || fail "n64dump printed: $(cat "$tmp/expected.out")"

echo "== show_header.exe with cartdump.dll, the reader at E:"
(cd "$tmp/win" && "$wine_run" "$prefix" "$exe" </dev/null >"$tmp/win.out" 2>"$tmp/win.err")
status=$?
[ "$status" -eq 0 ] && echo "ok: show_header.exe exits 0" || fail "show_header.exe exits $status: $(cat "$tmp/win.err")"
if tr -d '\r' <"$tmp/win.out" | cmp -s - "$tmp/expected.out"; then
  echo "ok: show_header.exe prints n64dump's first two lines"
else
  fail "show_header.exe printed: $(od -An -c "$tmp/win.out" | head -n 4)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
