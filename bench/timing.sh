# Shared by the bench scripts, sourced once they have set $korvos2: the
# check for the tools, the scratch folder and the timing of a command.

# needs TOOL...: stops the bench unless every tool and korvos2 are there.
needs() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 2; }
  done
  [ -x "$korvos2" ] || { echo "no korvos2 at $korvos2 (build first)" >&2; exit 2; }
}

# make_work: a scratch folder in $work, removed when the bench ends.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvos2-bench-XXXXXX")
  trap 'rm -rf "$work"' EXIT INT TERM
}

# timed FORMAT COMMAND...: runs the command under /usr/bin/time -f FORMAT,
# which writes $work/time; if the command fails, shows its errors and stops.
timed() {
  format=$1
  shift
  /usr/bin/time -f "$format" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2
    exit 1
  }
}

# best LABEL COMMAND...: the least time of three runs, printed and echoed.
best() {
  label=$1
  shift
  least=
  for run in 1 2 3; do
    timed '%e' "$@"
    t=$(cat "$work/time")
    least=$(awk -v a="$t" -v b="${least:-$t}" 'BEGIN { print (a < b ? a : b) }')
  done
  printf '%-40s %7.2f s\n' "$label" "$least" >&2
  echo "$least"
}

# ratio OURS THEIRS PEER: korvos2's time over the peer's.
ratio() {
  awk -v a="$1" -v b="$2" -v what="$3" 'BEGIN {
    if (b > 0) printf "%-40s %7.2f\n", "ratio korvos2 / " what ":", a / b;
    else printf "%s took no measurable time\n", what }'
}

# paired RUNS "COMMAND A" "COMMAND B": runs A and B by turns RUNS times (so
# that both meet the same load) and echoes their median wall-clock seconds,
# "a b".  The commands are shell text; a failing one shows its errors and
# stops the bench.  $untimed_before_a, when set, runs before each run of A
# outside the timing (removing A's output, so that each run makes a new file).
paired() {
  runs=$1
  : > "$work/times.a"
  : > "$work/times.b"
  for _ in $(seq "$runs"); do
    for side in a b; do
      if [ "$side" = a ]; then command=$2; else command=$3; fi
      [ "$side" = b ] || [ -z "${untimed_before_a:-}" ] || sh -c "$untimed_before_a"
      start=$(date +%s%N)
      sh -c "$command" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
      end=$(date +%s%N)
      echo $(( (end - start) / 1000 )) >> "$work/times.$side"
    done
  done
  median() { sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%.4f", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) / 1e6 }'; }
  echo "$(median "$work/times.a") $(median "$work/times.b")"
}

# peak_kb COMMAND...: the command's peak resident memory in kilobytes.
peak_kb() {
  timed '%M' "$@"
  cat "$work/time"
}
