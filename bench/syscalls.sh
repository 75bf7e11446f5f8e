#!/usr/bin/env bash
# Counts the system calls of each side of a benchmark run, from a trace
# made with `strace -f -o TRACE vex_bench --only GROUP --reps 1`: the driver
# marks each side's run with an access() of /vex-bench-mark/ours, .../floor
# and .../end. Prints, per side, each call's count (most frequent first).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 TRACE" >&2; exit 2; }
awk '
    /\/vex-bench-mark\// {
        if ($0 ~ /vex-bench-mark\/ours"/) side = "ours"
        else if ($0 ~ /vex-bench-mark\/floor"/) side = "floor"
        else side = ""
        next
    }
    side != "" {
        line = $0
        sub(/^[0-9]+ +/, "", line)
        if (line ~ /^<\.\.\./ || line ~ /^\+\+\+/ || line ~ /^---/) next
        call = line
        sub(/\(.*/, "", call)
        if (call ~ /^[a-z_0-9]+$/) count[side " " call]++
    }
    END { for (k in count) print k, count[k] }
' "$1" | sort -k1,1 -k3,3nr | awk '{ if ($1 != last) { print "== " $1; last = $1 } printf "  %-20s %d\n", $2, $3 }'
