#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer and runs each
# for a bounded time on a scratch copy of its seed corpus. Exits non-zero when a target crashed,
# hung, leaked or broke one of its checks; the input that did it is kept under the build
# directory's artifacts/.
#
#   fuzz/run.sh [-b BUILD_DIR] [-t SECONDS] [-u] [TARGET...]
#     -b  build directory (default build/fuzz in the repository, beside the other builds)
#     -t  seconds per target (default 60)
#     -u  afterwards merge inputs that reach new coverage into fuzz/corpus/ (off by default, so
#         the seeds in the repository stay as they are)
#     TARGET  fuzz_settings and/or fuzz_messages (default both)
#   FUZZ_JOBS  build parallelism (default 1); FUZZ_ARGS  more libFuzzer flags
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="$repo/build/fuzz"
seconds=60
update=0
while getopts "b:t:uh" opt; do
    case "$opt" in
        b) build="$OPTARG" ;;
        t) seconds="$OPTARG" ;;
        u) update=1 ;;
        *) sed -n '2,14p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
# Absolute, since the targets run from inside it with paths to their corpus below it.
build=$(realpath -m "$build")
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_settings fuzz_messages)
for t in "${targets[@]}"; do
    case "$t" in
        fuzz_settings | fuzz_messages) ;;
        *) echo "unknown target: $t" >&2; exit 2 ;;
    esac
done

# --- what is missing --------------------------------------------------------------------------
# clang and its compiler runtime (libFuzzer and the sanitizers live in libclang-rt-14-dev on
# Debian 12), then what the program itself builds against.
bash "$repo/scripts/install-deps.sh" run clang libclang-rt-14-dev

# --- build ------------------------------------------------------------------------------------
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-1}" --target "${targets[@]}"

# --- run --------------------------------------------------------------------------------------
failed=()
for t in "${targets[@]}"; do
    name="${t#fuzz_}"
    seeds="$here/corpus/$name"
    scratch="$build/corpus/$name"
    artifacts="$build/artifacts/$name/"
    log="$build/logs/$t.log"
    mkdir -p "$scratch" "$artifacts" "$(dirname "$log")"
    # The scratch corpus carries what earlier runs found; the seeds are laid in afresh each time.
    cp -f "$seeds"/* "$scratch"/
    flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts")
    [ -f "$here/$name.dict" ] && flags+=(-dict="$here/$name.dict")
    # shellcheck disable=SC2206
    flags+=(${FUZZ_ARGS:-})

    echo "== $t: ${seconds}s on $(find "$scratch" -type f | wc -l) inputs (log: $log)"
    status=0
    (cd "$build" && "./$t" "${flags[@]}" "$scratch") >"$log" 2>&1 || status=$?
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^Done ' "$log" || true
    if [ "$status" -ne 0 ]; then
        failed+=("$t")
        echo "!! $t failed (exit $status):"
        grep -E 'ERROR|check failed|SUMMARY|wx assertion|Test unit written to|runtime error' "$log" |
            head -20 || true
        echo "   reproduce: $build/$t <input from $artifacts>"
    elif [ "$update" -eq 1 ]; then
        echo "   merging new coverage into $seeds"
        (cd "$build" && "./$t" -merge=1 "$seeds" "$scratch") >"$build/logs/$t.merge.log" 2>&1
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All fuzz targets ran clean."
