#!/usr/bin/env bash
# Runs every test under AddressSanitizer and UndefinedBehaviorSanitizer: the C++ core tests
# built with the sanitizers, then the whole pytest suite against a sanitized build of the
# module, with the sanitizer runtime preloaded into the (unsanitized) interpreter.
# Any report ends the run with a non-zero status. Extra arguments go to pytest.
set -uo pipefail
# A venv of its own, so the normal one never holds the sanitized build.
: "${BRISVAL_VENV:=$(cd "$(dirname "$0")/.." && pwd)/.venv-san}"
export BRISVAL_VENV
source "$(dirname "$0")/common.sh"

# Sanitizer settings shared by both runs. A report is fatal (halt_on_error, and the build uses
# -fno-sanitize-recover). allocator_may_return_null lets an impossible allocation fail the way
# it does without the sanitizer (malloc returns null; operator new still aborts, so the few
# tests that provoke a failed allocation skip themselves under the sanitizer).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
asan_common="allocator_may_return_null=1:abort_on_error=1:detect_stack_use_after_return=1"
asan_common+=":strict_string_checks=1:check_initialization_order=1"

run_ctest_sanitized() {
    echo "== C++ core tests (sanitized)"
    local build="$ROOT/build/cpp-san"
    quiet_build "$VENV/bin/cmake" -S "$ROOT" -B "$build" -G Ninja \
        -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRISVAL_SANITIZE=ON -DBRISVAL_BUILD_MODULE=OFF -DBRISVAL_BUILD_TESTS=ON || return 1
    quiet_build "$VENV/bin/cmake" --build "$build" -j "$(nproc)" || return 1
    # The test binary is sanitized throughout, so leaks are checked there too.
    local output status
    output=$(ASAN_OPTIONS="$asan_common:detect_leaks=1" \
        "$VENV/bin/ctest" --test-dir "$build" --output-on-failure -j "$(nproc)" 2>&1)
    status=$?
    if [ $status -ne 0 ]; then echo "$output"; else echo "$output" | tail -n 3; fi
    return $status
}

run_pytest_sanitized() {
    echo "== pytest (sanitized module, sanitizer runtime preloaded)"
    local asan ubsan
    asan="$(g++ -print-file-name=libasan.so)"
    ubsan="$(g++ -print-file-name=libubsan.so)"
    if [ ! -e "$asan" ] || [ ! -e "$ubsan" ]; then
        echo "error: the sanitizer runtime (libasan.so, libubsan.so) of g++ was not found" >&2
        return 1
    fi
    # The interpreter and NumPy are not sanitized: their leaks at exit are not ours, so leak
    # detection is off here (tests/python/test_leaks.py measures the module's own).
    # PYTHONMALLOC=malloc routes every Python allocation through the checked allocator.
    # Tests marked wall_clock bound or wait by the clock, which this build's slowness breaks;
    # scripts/test.sh runs them.
    (cd "$ROOT" &&
        LD_PRELOAD="$asan $ubsan" PYTHONMALLOC=malloc \
            ASAN_OPTIONS="$asan_common:detect_leaks=0" \
            "$VENV/bin/python" -m pytest tests/python -p no:cacheprovider -m "not wall_clock" "$@")
}

make_venv "$ROOT/requirements-test.txt" || exit 1
install_package san -C cmake.define.BRISVAL_SANITIZE=ON -C cmake.build-type=RelWithDebInfo || exit 1
status=0
run_ctest_sanitized || status=1
run_pytest_sanitized "$@" || status=1
if [ $status -eq 0 ]; then echo "== sanitized tests passed"; else echo "== SANITIZED TESTS FAILED"; fi
exit $status
