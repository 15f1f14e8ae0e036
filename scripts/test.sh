#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs the whole suite, first in build/
# (Release), then the Debian package of that build, installed into a scratch root (the tests
# labelled package), then with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, then
# cross-built for Windows in build-win/ and run under Wine, then each fuzz target of fuzz/ for a
# few seconds from its seed corpus in build-fuzz/ (clang and libFuzzer). Every tree builds with
# CARTDUMP_WERROR: a warning fails the suite.
#   scripts/test.sh [--quick] [--valgrind]
# --quick builds and runs build/ alone: the native tree and its tests, no package, sanitizer,
# Windows or fuzz stage (the developer's loop).
# --valgrind adds a pass of the unit and platform test programs of build/ under valgrind's memcheck,
# each program one result: passed when valgrind reports no error and no leak.
# Each tree is built while the stage before it runs its tests (at a lower priority, its output
# shown once it is done), so that the cores have work while tests wait on FUSE or Wine. The summary
# gives each stage's times; the last line counts the tests that passed, failed and skipped. Exits
# non-zero on any failure.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

quick=0
with_valgrind=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --valgrind) with_valgrind=1 ;;
    *)
      echo "usage: $0 [--quick] [--valgrind]" >&2
      exit 2
      ;;
  esac
done

suite_started=$SECONDS
cores=$(nproc 2>/dev/null || echo 2)
# ctest's parallelism: the native tests wait on FUSE and on the programs they start as much as
# they compute, so they run wider than the cores; the sanitizer and Wine tests compute.
native_jobs=$((2 * cores))
busy_jobs=$cores

passed=0
failed=0
skipped=0
broken=()
# The stages this run has, and their times for the summary (print_times).
declare -A build_seconds=() test_seconds=()
stages=()

# Counts the test cases of a ctest JUnit report; prints "PASSED FAILED SKIPPED". A case passed
# when ctest ran it and it passed; it skipped itself when ctest did not count it as run for a
# skip (its message SKIP_RETURN_CODE=... or SKIP_REGULAR_EXPRESSION_MATCHED) or it is disabled;
# every other case failed: a failure, a time-out, or a test that could not start at all (ctest
# reports that as not run too, with the reason as its message).
# A CTest test that ran a whole test program (cartdump_gtest in tests/CMakeLists.txt: the Windows
# build under Wine) counts as the cases of its GoogleTest report, REPORTS/<test>.xml: a case
# passed when it ran without a failure, skipped when it skipped itself or is disabled, failed
# otherwise; the program counts as one more failure when ctest failed it while its report holds no
# failed case (a crash after the last case, a time-out), and as one failure when it left no report.
#   junit_counts JUNIT REPORTS
junit_counts() {
  python3 - "$1" "$2" <<'COUNT'
import os, sys
import xml.etree.ElementTree as ET

def gtest_counts(path):
    counts = [0, 0, 0]
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            counts[1] += 1
        elif case.get("result") in ("skipped", "suppressed") or case.get("status") == "notrun":
            counts[2] += 1
        else:
            counts[0] += 1
    return counts

junit, reports = sys.argv[1], sys.argv[2]
total = [0, 0, 0]
for case in ET.parse(junit).getroot().iter("testcase"):
    status = case.get("status")
    skipped = case.find("skipped")
    reason = skipped.get("message", "") if skipped is not None else ""
    report = os.path.join(reports, case.get("name") + ".xml")
    if os.path.isfile(report):
        counts = gtest_counts(report)
        if status != "run" and counts[1] == 0:
            counts[1] += 1
    elif status == "run":
        counts = [1, 0, 0]
    elif status == "disabled" or (status == "notrun" and reason.startswith("SKIP_")):
        counts = [0, 0, 1]
    else:
        counts = [0, 1, 0]
    total = [t + c for t, c in zip(total, counts)]
print(*total)
COUNT
}

# Runs ctest in a build directory and adds the counts of its JUnit report (DIR/REPORT) to the
# totals; any further arguments go to ctest (a label to run or leave out). ctest's exit status has
# to agree: a failing ctest whose report holds no failed test (no tests at all, or ctest itself in
# trouble) makes the stage broken. The time it took is the stage's test time.
#   run_suite NAME DIR REPORT JOBS [CTEST_ARGS...]
run_suite() {
  local name=$1 dir=$2 report=$3 jobs=$4
  shift 4
  echo "== $name: running tests in $dir (ctest -j$jobs)"
  local started=$SECONDS
  local junit="$repo_root/$dir/$report" reports="$repo_root/$dir/gtest-reports"
  rm -rf "$junit" "$reports"
  ctest --test-dir "$repo_root/$dir" --output-on-failure --timeout 600 -j"$jobs" --no-tests=error \
    --output-junit "$junit" "$@"
  local status=$?
  test_seconds[$name]=$((SECONDS - started))
  if [ ! -s "$junit" ]; then
    broken+=("$name: ctest gave no report (status $status)")
    return
  fi
  local p f s
  if ! read -r p f s < <(junit_counts "$junit" "$reports") || [ -z "$s" ]; then
    broken+=("$name: its reports could not be read")
    return
  fi
  echo "== $name: $p passed, $f failed, $s skipped (${test_seconds[$name]} s)"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    broken+=("$name: ctest failed (status $status) with no failed test in its report")
  fi
}

# Every tree fails its build on a warning.
tree_options=(-DCARTDUMP_WERROR=ON)

# Configures and builds a tree in the foreground, all cores to it; false when it fails.
#   build_now NAME DIR [cmake options...]
build_now() {
  local name=$1 dir=$2
  shift 2
  stages+=("$name")
  echo "== $name: building $dir"
  local started=$SECONDS status=0
  configure_and_build "$dir" "${tree_options[@]}" "$@" || status=$?
  build_seconds[$name]=$((SECONDS - started))
  echo "== $name: built in ${build_seconds[$name]} s"
  [ "$status" -eq 0 ] || { broken+=("$name: build failed"); return 1; }
}

# Configures and builds a tree in the background at a lower priority, while the foreground runs
# tests; its output goes to DIR/build.log and is shown by build_wait. BEFORE, when not empty, is a
# command (a function) the job runs first; the build waits for it and fails when it fails.
#   build_behind NAME DIR BEFORE [cmake options...]
declare -A build_jobs=()
build_behind() {
  local name=$1 dir=$2 before=$3
  shift 3
  stages+=("$name")
  local log="$repo_root/$dir/build.log"
  echo "== $name: building $dir behind the tests (its output: $dir/build.log)"
  mkdir -p "$repo_root/$dir"
  rm -f "$log.status"
  # A process group of its own (job control on for the fork), so that stop_builds ends the whole
  # build, and a Ctrl-C at the terminal reaches only the foreground.
  set -m
  (
    renice -n 10 -p "$BASHPID" >/dev/null 2>&1
    started=$SECONDS
    status=0
    if [ -n "$before" ]; then
      "$before" || status=$?
    fi
    if [ "$status" -eq 0 ]; then
      configure_and_build "$dir" "${tree_options[@]}" "$@" || status=$?
    fi
    echo "$status $((SECONDS - started))" >"$log.status"
  ) </dev/null >"$log" 2>&1 &
  build_jobs[$name]=$!
  set +m
}

# Waits for a build started by build_behind and shows its output (all of it when it failed, its
# last lines otherwise); false when it failed.
#   build_wait NAME DIR
build_wait() {
  local name=$1 dir=$2
  local log="$repo_root/$dir/build.log" status=1 seconds=0
  wait "${build_jobs[$name]}"
  unset 'build_jobs[$name]'
  [ -f "$log.status" ] && read -r status seconds <"$log.status"
  rm -f "$log.status"
  build_seconds[$name]=$seconds
  if [ "$status" -eq 0 ]; then
    echo "== $name: built $dir in $seconds s; the build's last lines:"
    tail -n 3 "$log"
    return 0
  fi
  echo "== $name: the build of $dir failed after $seconds s:"
  cat "$log"
  broken+=("$name: build failed")
  return 1
}

# The packages beyond the base ones (the package stage's, the Windows build's and Wine, clang for
# the fuzz build), installed in the background while build/ compiles; packages_wait waits for that
# once and answers for it afterwards.
packages_job=
packages_status=
packages_log=
packages_behind() {
  packages_log=$(mktemp)
  ( ensure_packages "${package_packages[@]}" "${windows_packages[@]}" "${fuzz_packages[@]}" ) >"$packages_log" 2>&1 &
  packages_job=$!
}
packages_wait() {
  if [ -z "$packages_status" ]; then
    packages_status=0
    wait "$packages_job" || packages_status=$?
    cat "$packages_log"
    rm -f "$packages_log"
  fi
  return "$packages_status"
}

# The Windows build: cross-built with MinGW-w64, its suite run under Wine in a prefix of its own,
# which is created before the build (behind the sanitizer tests) by windows_prefix. The prefix's
# Wine server is held for the whole suite, which saves a second per test program.
wine_prefix=
windows_prefix() {
  # A build without Wine fails here rather than in its tests.
  "$repo_root/scripts/wine-run.sh" "$repo_root/build-win/wineprefix" || { echo "the Wine prefix could not be created"; return 1; }
}
release_wine() {
  if [ -n "$wine_prefix" ]; then
    "$repo_root/scripts/wine-run.sh" "$wine_prefix" --release
  fi
  wine_prefix=
}
# The Windows tree is MinSizeRel, optimised at less cost than Release; with build/ (Release),
# build-asan/ (Debug) and build-fuzz/ (RelWithDebInfo) the suite builds every build type. Its test
# programs compile in batches, as the sanitizer tree's do.
windows_options=(-DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/mingw-w64-x86_64.cmake"
  -DCARTDUMP_HOST_TOOLS="$repo_root/build/bin" -DCARTDUMP_UNITY_TESTS=ON)
run_windows_suite() {
  local name=$1 dir=$2
  local prefix="$repo_root/$dir/wineprefix"
  wine_prefix=$prefix
  "$repo_root/scripts/wine-run.sh" "$prefix" --hold || echo "$name: no Wine server held; tests start slower"
  run_suite "$name" "$dir" ctest-junit.xml "$busy_jobs"
  release_wine
}

# The unit and platform test programs of build/ under valgrind's memcheck: any memory error or
# leak fails the program's run. Each program counts as one result.
run_valgrind() {
  local name=$1 dir=$2
  stages+=("$name")
  echo "== $name: the test programs of $dir under valgrind"
  if ! ensure_packages valgrind; then
    broken+=("$name: valgrind could not be installed")
    return
  fi
  local program log started=$SECONDS
  for program in unit_tests platform_tests; do
    log="$repo_root/$dir/valgrind-$program.log"
    if [ ! -x "$repo_root/$dir/bin/$program" ]; then
      broken+=("$name: $dir/bin/$program was not built")
      continue
    fi
    if valgrind --error-exitcode=99 --leak-check=full \
      --log-file="$log" "$repo_root/$dir/bin/$program" --gtest_brief=1 >"$log.out" 2>&1; then
      echo "$name: $program clean"
      passed=$((passed + 1))
    else
      echo "$name: $program FAILED (valgrind's report: $log)"
      grep -E '^==[0-9]+== ' "$log" | head -n 40
      tail -n 20 "$log.out"
      failed=$((failed + 1))
    fi
  done
  test_seconds[$name]=$((SECONDS - started))
}

print_times() {
  local name line
  echo "== times (wall clock, seconds; a build behind a test stage shares the cores with it):"
  for name in native package sanitizers windows fuzz valgrind; do
    [[ " ${stages[*]} " == *" $name "* ]] || continue
    line=$(printf '   %-10s' "$name")
    [ -n "${build_seconds[$name]:-}" ] && line+=$(printf '  configure+build %4d s' "${build_seconds[$name]}")
    [ -n "${test_seconds[$name]:-}" ] && line+=$(printf '  tests %4d s' "${test_seconds[$name]}")
    echo "$line"
  done
  echo "   whole run   $((SECONDS - suite_started)) s"
}

# Whatever happens, no cartsim mount of this run outlives it, nor the held Wine server, nor a build
# behind the tests.
stop_builds() {
  local job
  for job in "${build_jobs[@]}"; do
    kill -- "-$job" 2>/dev/null
  done
  [ -z "$packages_status" ] && [ -n "$packages_job" ] && wait "$packages_job" 2>/dev/null
  [ -n "$packages_log" ] && rm -f "$packages_log"
}
undo_cartsim_mounts
trap 'stop_builds; release_wine; undo_cartsim_mounts' EXIT
trap 'exit 130' INT TERM

ensure_packages "${base_packages[@]}" || broken+=("packages could not be installed")
[ "$quick" -eq 1 ] || packages_behind

# The native tree is Release: the optimiser finds what -O0 hides, and the package stage packages it.
native_options=(-DCMAKE_BUILD_TYPE=Release)
# The sanitizer tree is Debug: its sanitized files compile in a third of RelWithDebInfo's time
# (the code under test at -O1, the test programs' own files at -O0: see CARTDUMP_SANITIZE), with
# the line tables alone for debug information (-g1), which is what the sanitizers' reports need, and
# its test programs compiled in batches (CARTDUMP_UNITY_TESTS). The native tree compiles every file
# by itself, so that a test file that lacks an include of its own fails there.
asan_options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCARTDUMP_SANITIZE=ON
  -DCARTDUMP_UNITY_TESTS=ON)

native_built=0
build_now native build "${native_options[@]}" && native_built=1
[ "$quick" -eq 1 ] || build_behind sanitizers build-asan "" "${asan_options[@]}"
[ "$native_built" -eq 1 ] && run_suite native build ctest-junit.xml "$native_jobs" -LE package

if [ "$quick" -eq 0 ]; then
  # The package stage builds nothing: the Debian package of build/ (cpack -G DEB), unpacked with
  # dpkg -x into a scratch root, its programs run from there: the tests labelled package
  # (tests/installed_package.sh), reported in build/ctest-junit-package.xml.
  stages+=(package)
  if ! packages_wait; then
    broken+=("packages could not be installed (see above)")
  elif [ "$native_built" -eq 1 ]; then
    run_suite package build ctest-junit-package.xml "$native_jobs" -L package
  else
    broken+=("package: build/ was not built")
  fi

  sanitizers_built=0
  build_wait sanitizers build-asan && sanitizers_built=1
  build_behind windows build-win windows_prefix "${windows_options[@]}"
  [ "$sanitizers_built" -eq 1 ] && run_suite sanitizers build-asan ctest-junit.xml "$busy_jobs" -LE package

  windows_built=0
  build_wait windows build-win && windows_built=1
  build_behind fuzz build-fuzz "" "${fuzz_cmake_options[@]}"
  [ "$windows_built" -eq 1 ] && run_windows_suite windows build-win

  build_wait fuzz build-fuzz && run_suite fuzz build-fuzz ctest-junit.xml "$cores"
fi
[ "$with_valgrind" -eq 1 ] && run_valgrind valgrind build

print_times
for b in "${broken[@]}"; do echo "BROKEN: $b"; done
status=0
[ "$failed" -eq 0 ] && [ ${#broken[@]} -eq 0 ] || status=1
echo "scripts/test.sh: $passed passed, $failed failed, $skipped skipped${broken:+, ${#broken[@]} broken}"
exit $status
