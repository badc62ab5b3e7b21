# Timing helpers for the bench scripts, sourced after they set $work (a
# scratch folder) and checked /usr/bin/time is there.

# best LABEL COMMAND...: the least time of three runs, printed and echoed.
best() {
  label=$1
  shift
  least=
  for run in 1 2 3; do
    /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
      cat "$work/err" >&2
      exit 1
    }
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
