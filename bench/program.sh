# Whole-program figures for the benchmarks: the commands a user runs, timed with their output.
# Sourced by the benchmark scripts; needs /usr/bin/time (Debian's "time").

# Runs a command (its standard output thrown away) three times; prints the best wall time in
# seconds and the peak memory of that run in MiB.
best_of_three() {
  mkdir -p build/bench
  local best="" peak="" start end seconds kib
  for _ in 1 2 3; do
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o build/bench/peak.txt "$@" >/dev/null
    end=$(date +%s%N)
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    kib=$(tail -n 1 build/bench/peak.txt)
    if [[ -z $best ]] || awk -v s="$seconds" -v b="$best" 'BEGIN { exit !(s < b) }'; then
      best=$seconds
      peak=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
    fi
  done
  echo "$best $peak"
}

# `kestrex-cli ARGS search X: --json > /dev/null` and `kestrex-cli ARGS search X:` beside the
# engine's own time (seconds): the ratio program / engine and the program's peak memory.
program_search_figures() {
  local engine=$1
  shift
  local cli=./build/release/src/cli/kestrex-cli seconds peak
  for mode in "--json" "table"; do
    local args=("$@" search X:)
    [[ $mode == --json ]] && args+=(--json)
    read -r seconds peak < <(best_of_three "$cli" "${args[@]}")
    printf 'kestrex-cli search X: %-7s %.3f s  (%.2f x the engine, target at most 1.5)  peak %s MiB\n' \
      "$mode" "$seconds" "$(awk -v s="$seconds" -v e="$engine" 'BEGIN { print s / e }')" "$peak"
  done
}
