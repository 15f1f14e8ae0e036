#!/usr/bin/env bash
# Benchmarks of the 16 MiB N64 dump on cartsim, five runs each, medians in a table:
#   - n64dump's wall time, CPU time (user + sys) and peak memory on a mount without delays, in
#     $pairs runs paired with runs of the floor (bench/protocol_floor, only the protocol's file
#     operations for the same commands), one after the other; the ratio is the median of the pairs';
#   - the system calls per request of n64dump and of the floor, from strace's trace of one run each:
#     by call, in the span of the requests (from the first command sent to the last reply read),
#     and over the whole run, start-up included;
#   - n64dump on a link as slow as full-speed USB (--bytes-per-sec 1200000 --latency-us 1000),
#     against the link's own time for the bytes and commands that cartsim counted; the floor on
#     the same link beside it, since no host can do better than the floor there either;
# and of extended runs on the mount without delays:
#   - a 64 MiB cartridge dumped with --size auto --z64 (verified, the default): wall time, CPU time
#     and peak memory;
#   - --verify on the 16 MiB cartridge, against the same extended dump with --no-verify;
#   - the evidence's cost in requests, counted (one run each, the counts do not vary): the size
#     probe's extra requests and the canaries against the image's own requests, for a 4 MiB
#     cartridge that mirrors (the probe's dearest case), a 16 MiB one with open bus past it and a
#     64 MiB one (no probe), verified as by default.
# The last line is the n64dump / floor ratio.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo_root"

runs=5
pairs=11
ensure_packages "${base_packages[@]}" time strace || exit 1
configure_and_build build >/dev/null || { echo "bench: the build failed"; exit 1; }

bench=$(mktemp -d "$repo_root/build/bench.XXXXXX")
cleanup() {
  stop_cartsim
  undo_cartsim_mounts >/dev/null
  rm -rf "$bench"
}
trap cleanup EXIT
build/bin/testrom --seed 3 --size 16M -o "$bench/cartridge.z64" || exit 1
build/bin/testrom --seed 3 --size 64M -o "$bench/cartridge64.z64" || exit 1
echo "; no cartridges" >"$bench/empty.ini"
mkdir -p "$bench/work"
show_as_removable_volume "$bench/host" "$bench/drive" || exit 1

# The pairs without delays run with cartsim on the last core and the program measured (n64dump or
# the floor) on the first, where taskset and two cores are there: on two cores the scheduler's
# placement of the two processes otherwise moves each run by up to a third (measured: the pairs'
# ratios spread from 0.95 to 1.31 unpinned, from 0.95 to 1.02 pinned). pin_pairs pins the cartsim
# just started; the other runs are not pinned.
pin=()
pin_pairs() {
  local last=$(($(nproc) - 1))
  if [ "$last" -ge 1 ] && command -v taskset >/dev/null && taskset -a -p -c "$last" "$cartsim_pid" >/dev/null; then
    pin=(taskset -c 0)
  fi
}
unpin() { pin=(); }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs n64dump once on the mount with the given arguments (none: the run without arguments), in a
# working directory without an earlier dump as a user's first run; checks that IMAGE there is
# CARTRIDGE and removes it; appends "wall cpu peak_kib" to the named file. The wall time is taken to
# the microsecond (time(1) gives hundredths only).
#   run_once FILE CARTRIDGE IMAGE [n64dump arguments...]
run_once() {
  local out=$1 cartridge=$2 image=$3 start=$EPOCHREALTIME end
  shift 3
  (cd "$bench/work" && env "${volume_overrides[@]}" "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$bench/time" \
    "$repo_root/build/bin/n64dump" "$@" </dev/null >/dev/null 2>&1) || [ $? -eq 3 ] ||
    { echo "bench: n64dump $* failed"; return 1; }
  end=$EPOCHREALTIME
  cmp -s "$cartridge" "$bench/work/$image" || { echo "bench: the dump differs ($image)"; return 1; }
  rm -f "$bench/work/$image"
  awk -v s="$start" -v e="$end" '{ printf "%.3f %.3f %s\n", e - s, $1 + $2, $3 }' "$bench/time" >>"$out"
}

# The run without arguments.
dump_once() { run_once "$1" "$bench/cartridge.z64" Dump16M.n64; }

# Runs the floor once, timed from outside as n64dump is; appends its wall time to the named file.
floor_once() {
  local start=$EPOCHREALTIME
  "${pin[@]}" build/bin/protocol_floor "$bench/drive" >/dev/null || { echo "bench: the floor failed"; return 1; }
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", e - s }' >>"$1"
}

# Counts the system calls in strace's trace FILE (strace -f -o FILE): prints "requests N", then
# "NAME SPAN WHOLE" for each call, SPAN counting the calls from the first open of CMD.CMD to the
# close after the last open of T-DRIVER.DMP, WHOLE those of the whole run.
count_calls() {
  awk '
    match($0, /^[0-9]+ +[a-z0-9_]+\(/) {
      call = substr($0, RSTART, RLENGTH - 1); sub(/^[0-9]+ +/, "", call)
      name[NR] = call; whole[call]++
      if (call == "openat" && index($0, "CMD.CMD\"")) { if (!first) first = NR; requests++ }
      if (call == "openat" && index($0, "T-DRIVER.DMP\"")) last_reply = NR
    }
    END {
      for (end = last_reply + 1; end <= NR && name[end] != "close"; end++) {}
      for (i = first; i <= end; i++) if (i in name) span[name[i]]++
      print "requests", requests
      for (call in whole) print call, span[call] + 0, whole[call]
    }' "$1"
}

# The calls per request of one program in the table: CALL is a call's name, "others" every call not
# listed in $listed_calls, "span" or "whole" all of them.
#   per_request COUNTS COLUMN(2 span, 3 whole) CALL
listed_calls="openat close pread64 write fsync newfstatat fcntl sync_file_range"
per_request() {
  awk -v column="$2" -v call="$3" -v listed=" $listed_calls " '
    $1 == "requests" { requests = $2; next }
    call == "span" || call == "whole" || $1 == call || (call == "others" && index(listed, " " $1 " ") == 0) { n += $column }
    END { printf "%.3f", n / requests }' "$1"
}

echo "== $pairs dumps and $pairs floors on a mount without delays, in pairs"
start_cartsim "$bench/drive" "$bench/ready" "$bench/cartsim.err" --rom "$bench/cartridge.z64" || exit 1
pin_pairs
: >"$bench/fast"
: >"$bench/floor"
for i in $(seq $pairs); do
  dump_once "$bench/fast" || exit 1
  floor_once "$bench/floor" || exit 1
done
unpin
echo "== the system calls of one dump and one floor (strace)"
(cd "$bench/work" && env "${volume_overrides[@]}" strace -f -o "$bench/dump.trace" "$repo_root/build/bin/n64dump" \
  </dev/null >/dev/null 2>&1) || { echo "bench: n64dump under strace failed"; exit 1; }
cmp -s "$bench/cartridge.z64" "$bench/work/Dump16M.n64" || { echo "bench: the dump under strace differs"; exit 1; }
rm -f "$bench/work/Dump16M.n64"
strace -f -o "$bench/floor.trace" build/bin/protocol_floor "$bench/drive" >/dev/null ||
  { echo "bench: the floor under strace failed"; exit 1; }
count_calls "$bench/dump.trace" >"$bench/dump.calls"
count_calls "$bench/floor.trace" >"$bench/floor.calls"
echo "== $runs extended dumps of 16 MiB, with and without --verify"
: >"$bench/plain16"
: >"$bench/verify16"
extended=(--size 16 --catalogue "$bench/empty.ini")
for i in $(seq $runs); do
  run_once "$bench/plain16" "$bench/cartridge.z64" Dump16M.n64 "${extended[@]}" --no-verify || exit 1
  run_once "$bench/verify16" "$bench/cartridge.z64" Dump16M.n64 "${extended[@]}" --verify || exit 1
done
stop_cartsim

echo "== $runs dumps of a 64 MiB cartridge with --size auto --z64"
start_cartsim "$bench/drive" "$bench/ready" "$bench/cartsim.err" --rom "$bench/cartridge64.z64" || exit 1
: >"$bench/auto64"
for i in $(seq $runs); do
  run_once "$bench/auto64" "$bench/cartridge64.z64" Dump64M.z64 --size auto --z64 --catalogue "$bench/empty.ini" ||
    exit 1
done
stop_cartsim

# The evidence's cost in requests: one dump of a cartridge of MIB MiB with cartsim --beyond BEYOND,
# verified as by default; appends "label image probe canaries commands" to the named file, the
# probe's and the canaries' requests from the report, the image's own (the chunks of both passes),
# and every command cartsim took.
#   cost_once FILE MIB BEYOND
cost_once() {
  local out=$1 mib=$2 beyond=$3 rom="$bench/cost.z64"
  build/bin/testrom --seed 5 --size "${mib}M" -o "$rom" || return 1
  start_cartsim "$bench/drive" "$bench/ready" "$bench/cartsim.err" --rom "$rom" --beyond "$beyond" || return 1
  (cd "$bench/work" && env "${volume_overrides[@]}" "$repo_root/build/bin/n64dump" --json \
    --catalogue "$bench/empty.ini" -o cost.z64 </dev/null >"$bench/cost.json" 2>/dev/null) || [ $? -eq 3 ] ||
    { echo "bench: the dump of $mib MiB ($beyond) failed"; return 1; }
  stop_cartsim
  cmp -s "$rom" "$bench/work/cost.z64" || { echo "bench: the dump of $mib MiB ($beyond) differs"; return 1; }
  rm -f "$bench/work/cost.z64"
  local commands
  commands=$(sed -nE 's/.* ([0-9]+) commands accepted.*/\1/p' "$bench/cartsim.err")
  python3 - "$bench/cost.json" "$mib MiB, $beyond" "$commands" >>"$out" <<'EOF' || return 1
import json, sys
report = json.load(open(sys.argv[1]))
passes = 2 if report["verification"] == "read_twice" else 1
print(sys.argv[2].replace(" ", "_"), report["size"] // 8192 * passes, report["size_evidence"]["extra_reads"],
      report["canaries"], sys.argv[3])
EOF
}

echo "== the evidence's cost in requests: 4 MiB mirror, 16 MiB open bus, 64 MiB"
: >"$bench/cost"
cost_once "$bench/cost" 4 mirror || exit 1
cost_once "$bench/cost" 16 openbus || exit 1
cost_once "$bench/cost" 64 fill || exit 1

slow_link=(--bytes-per-sec 1200000 --latency-us 1000)
# The link's own time per run for what cartsim counted since it started: a millisecond per
# command, and every byte served or taken at 1200000 bytes per second. cartsim's statistics read
# "N commands accepted, ...; B bytes served in ...; W bytes taken in ...".
link_time() {
  local commands served taken
  read -r commands served taken < <(sed -nE \
    's/.* ([0-9]+) commands accepted.* ([0-9]+) bytes served.* ([0-9]+) bytes taken.*/\1 \2 \3/p' "$bench/cartsim.err")
  awk -v c="$commands" -v s="$served" -v t="$taken" -v n="$runs" \
    'BEGIN { printf "%.3f", (c * 0.001 + (s + t) / 1200000) / n }'
}

# Mounts cartsim on the slow link, runs STEP (dump_once or floor_once) $runs times into FILE and
# unmounts, so that cartsim's statistics count that STEP's runs alone.
on_slow_link() {
  local step=$1 out=$2 i
  start_cartsim "$bench/drive" "$bench/ready" "$bench/cartsim.err" --rom "$bench/cartridge.z64" "${slow_link[@]}" ||
    return 1
  : >"$out"
  for i in $(seq $runs); do
    "$step" "$out" || return 1
  done
  stop_cartsim
}

echo "== $runs dumps on a full-speed USB link (1200000 bytes/s, 1000 us per command)"
on_slow_link dump_once "$bench/slow" || exit 1
link=$(link_time)
echo "== $runs floors on that link"
on_slow_link floor_once "$bench/slow_floor" || exit 1
floor_link=$(link_time)

# Peak memory of the runs that read a file the user names, at and past their bounds: an image of
# 256 MiB (the --info bound, sparse), one past it, /dev/zero, and a catalogue of 31 MiB of comment
# lines (within its 32 MiB bound) and one past it. Each must stay small whatever the file holds.
#   named_rss FILE-FOR-RESULT n64dump arguments...   (appends "status peak_kib")
named_rss() {
  local out=$1 status=0
  shift
  /usr/bin/time -f '%M' -o "$bench/time" "$repo_root/build/bin/n64dump" "$@" </dev/null >/dev/null 2>&1 || status=$?
  # time(1) puts "Command exited with non-zero status N" before the figure when the status is not 0.
  echo "$status $(tail -n 1 "$bench/time")" >>"$out"
}
echo "== peak memory of --info and --catalogue at and past their bounds"
truncate -s 256M "$bench/bound.img"
truncate -s 257M "$bench/past.img"
cp "$bench/cartridge.z64" "$bench/small.z64"
awk 'BEGIN { line = sprintf("; %78s", ""); for (i = 0; i < 31 * 1024 * 1024 / 81; i++) print line }' >"$bench/big.ini"
awk 'BEGIN { line = sprintf("; %78s", ""); for (i = 0; i < 33 * 1024 * 1024 / 81; i++) print line }' >"$bench/past.ini"
: >"$bench/named"
for args in "--info $bench/bound.img" "--info $bench/past.img" "--info /dev/zero" \
  "--info $bench/small.z64 --catalogue $bench/big.ini" "--info $bench/small.z64 --catalogue $bench/past.ini"; do
  # shellcheck disable=SC2086
  named_rss "$bench/named" $args --json
done
rm -f "$bench/bound.img" "$bench/past.img" "$bench/big.ini" "$bench/past.ini"

fast_wall=$(cut -d' ' -f1 "$bench/fast" | median)
fast_cpu=$(cut -d' ' -f2 "$bench/fast" | median)
fast_rss=$(cut -d' ' -f3 "$bench/fast" | median)
floor=$(median <"$bench/floor")
# The ratio of each pair, dump and floor run one after the other, and their median.
ratio=$(paste -d' ' <(cut -d' ' -f1 "$bench/fast") "$bench/floor" | awk '{ print $1 / $2 }' | median)
spread=$(paste -d' ' <(cut -d' ' -f1 "$bench/fast") "$bench/floor" | awk '{ print $1 / $2 }' | sort -g |
  awk '{ v[NR] = $1 } END { printf "%.3f to %.3f", v[int(NR / 4) + 1], v[int(3 * NR / 4) + 1] }')
slow_wall=$(cut -d' ' -f1 "$bench/slow" | median)
slow_floor=$(median <"$bench/slow_floor")

echo
printf '%-46s %12s %10s\n' "measure (median of $runs, of $pairs pairs without delays)" "value" "target"
printf '%-46s %11.3fs %10s\n' "n64dump wall time, no delays" "$fast_wall" ""
printf '%-46s %11.3fs %10s\n' "floor: the protocol's file operations alone" "$floor" ""
printf '%-46s %12.3f %10s\n' "n64dump / floor, pair by pair" "$ratio" "<= 1.10"
printf '%-46s %12s\n' "  the pairs' ratios, first to third quartile" "$spread"
printf '%-46s %11.3fs %10s\n' "n64dump CPU time (user + sys)" "$fast_cpu" ""
printf '%-46s %9.1fMiB %10s\n' "n64dump peak memory (RSS)" "$(awk -v k="$fast_rss" 'BEGIN { print k / 1024 }')" "<= 24 MiB"
printf '%-46s %11.3fs %10s\n' "n64dump wall time, full-speed USB link" "$slow_wall" ""
printf '%-46s %11.3fs %10s\n' "the link's own time for those bytes" "$link" ""
printf '%-46s %12.3f %10s\n' "n64dump / link" "$(awk -v a="$slow_wall" -v b="$link" 'BEGIN { print a / b }')" "<= 1.02"
printf '%-46s %11.3fs %10s\n' "floor on that link" "$slow_floor" ""
printf '%-46s %12.3f %10s\n' "floor / the link's own time for its bytes" "$(awk -v a="$slow_floor" -v b="$floor_link" 'BEGIN { print a / b }')" ""
auto_wall=$(cut -d' ' -f1 "$bench/auto64" | median)
auto_cpu=$(cut -d' ' -f2 "$bench/auto64" | median)
auto_rss=$(cut -d' ' -f3 "$bench/auto64" | median)
plain16=$(cut -d' ' -f1 "$bench/plain16" | median)
verify16=$(cut -d' ' -f1 "$bench/verify16" | median)
printf '%-46s %11.3fs %10s\n' "64 MiB --size auto --z64: wall time" "$auto_wall" ""
printf '%-46s %11.3fs %10s\n' "64 MiB --size auto --z64: CPU time" "$auto_cpu" ""
printf '%-46s %9.1fMiB %10s\n' "64 MiB --size auto --z64: peak memory (RSS)" "$(awk -v k="$auto_rss" 'BEGIN { print k / 1024 }')" "<= 24 MiB"
printf '%-46s %12.3f %10s\n' "16 MiB --verify / the same with --no-verify" "$(awk -v a="$verify16" -v b="$plain16" 'BEGIN { print a / b }')" "<= 2.05"
# A catalogue within its bound is read whole, so its bound and the parse's own share are its target.
named_labels=("--info, 256 MiB image (the bound)" "--info, 257 MiB image (past it)" "--info /dev/zero"
  "--catalogue of 31 MiB (within its bound)" "--catalogue of 33 MiB (past it)")
named_targets=("<= 24 MiB" "<= 24 MiB" "<= 24 MiB" "<= 48 MiB" "<= 24 MiB")
k=0
while read -r status kib; do
  printf '%-46s %9.1fMiB %10s\n' "${named_labels[$k]}, exit $status: peak RSS" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "${named_targets[$k]}"
  k=$((k + 1))
done <"$bench/named"
# The evidence's cost: extra requests per dump, in per cent of the image's own requests (both
# passes of the verified dump; of one pass, twice that).
while read -r label image probe canaries commands; do
  printf '%-46s %12s %10s\n' "size probe, ${label//_/ }: extra requests" \
    "$probe ($(awk -v p="$probe" -v i="$image" 'BEGIN { printf "%.2f%%", 100 * p / i }'))" "<= 4%"
  printf '%-46s %12s %10s\n' "canaries, ${label//_/ }: extra requests" \
    "$canaries ($(awk -v c="$canaries" -v i="$image" 'BEGIN { printf "%.2f%%", 100 * c / i }'))" "<= 0.2%"
  printf '%-46s %12s %10s\n' "  all commands cartsim took (image, 2 passes: $image)" "$commands" ""
done <"$bench/cost"

# One write of the image per 256 KiB is all n64dump may add per request: its writes of the image
# (one per 512 KiB, the output's buffer), the progress texts and the starts of the write-back together.
dump_requests=$(awk '$1 == "requests" { print $2 }' "$bench/dump.calls")
allowed=$(awk -v f="$(per_request "$bench/floor.calls" 2 span)" -v r="$dump_requests" \
  'BEGIN { printf "%.3f", f + 16777216 / 262144 / r }')
echo
printf "%-46s %9s %9s %10s\n" "system calls per request (strace, one run each)" "n64dump" "floor" "target"
echo "  by call, from the first command to the last reply:"
for call in $listed_calls others; do
  printf '    %-42s %9s %9s\n' "$call" "$(per_request "$bench/dump.calls" 2 "$call")" "$(per_request "$bench/floor.calls" 2 "$call")"
done
printf '  %-44s %9s %9s %10s\n' "all, from the first command to the last reply" "$(per_request "$bench/dump.calls" 2 span)" \
  "$(per_request "$bench/floor.calls" 2 span)" "<= $allowed"
printf '  %-44s %9s %9s\n' "all, the whole run (start-up included)" "$(per_request "$bench/dump.calls" 3 whole)" \
  "$(per_request "$bench/floor.calls" 3 whole)"
printf '  %-44s %9s %9s\n' "requests (commands sent)" "$dump_requests" "$(awk '$1 == "requests" { print $2 }' "$bench/floor.calls")"
echo
echo "n64dump / floor: $ratio"
