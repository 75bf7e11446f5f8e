#!/usr/bin/env bash
# Runs one fuzz target, from the kept inputs fuzz/corpus/<target> and
# fuzz/regressions/<target>:
#   run_fuzz.sh TARGET SECONDS WORK FUZZ_DIR
# SECONDS 0 runs every kept input once; otherwise the target fuzzes for that
# long, adding what it finds to WORK/corpus and writing a failing input to
# WORK/ (copy it into fuzz/regressions/<target>/ once the fault is mended).
set -euo pipefail

target="$1" seconds="$2" work="$3" fuzzdir="$4"
name="$(basename "$target")"
seeds="$fuzzdir/corpus/$name"
regressions="$fuzzdir/regressions/$name"
mkdir -p "$work/corpus"
# The target makes its own scratch directory below TMPDIR.
export TMPDIR="$work"

if [ "$seconds" = 0 ]; then
    mapfile -t inputs < <(find "$seeds" "$regressions" -type f 2>/dev/null | sort)
    [ ${#inputs[@]} -gt 0 ] || { echo "run_fuzz: no kept inputs for $name" >&2; exit 1; }
    exec "$target" -runs=1 "${inputs[@]}"
fi

corpora=("$work/corpus" "$seeds")
[ -d "$regressions" ] && corpora+=("$regressions")
# An input that takes over 25 s is a hang, and fails the run as a crash does.
exec "$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$work/" "${corpora[@]}"
