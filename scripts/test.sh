#!/usr/bin/env bash
# Runs every test: builds brisval from this checkout into .venv, runs pytest and the
# C++ core tests (GoogleTest via CTest), builds the bench drivers and checks the C++ format.
# Exits non-zero if anything fails.
set -uo pipefail
source "$(dirname "$0")/common.sh"

ensure_googletest() {
    if [ -f /usr/include/gtest/gtest.h ] && { [ -d /usr/lib/x86_64-linux-gnu/cmake/GTest ] || [ -d /usr/lib/cmake/GTest ] || ls /usr/lib/*/cmake/GTest >/dev/null 2>&1; }; then
        return 0
    fi
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "== installing GoogleTest (Debian packages googletest, libgtest-dev)"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q >/dev/null && apt-get install -y -q googletest libgtest-dev >/dev/null && return 0
    fi
    echo "error: GoogleTest is missing: install the Debian packages googletest and libgtest-dev" >&2
    return 1
}

run_pytest() {
    echo "== pytest"
    (cd "$ROOT" && "$VENV/bin/python" -m pytest tests/python "$@")
}

# The C++ sources of the core, the module, the tests and the bench drivers, as .clang-format
# at the root says.
check_format() {
    echo "== clang-format"
    local files
    mapfile -t files < <(cd "$ROOT" && find src tests/cpp bench \( -name '*.cpp' -o -name '*.hpp' \) | sort)
    (cd "$ROOT" && "$VENV/bin/clang-format" --dry-run --Werror "${files[@]}")
}

run_ctest() {
    echo "== C++ core tests"
    ensure_googletest || return 1
    local build="$ROOT/build/cpp"
    quiet_build "$VENV/bin/cmake" -S "$ROOT" -B "$build" -G Ninja \
        -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" -DBRISVAL_BUILD_MODULE=OFF -DBRISVAL_BUILD_TESTS=ON -DBRISVAL_BUILD_BENCH=ON &&
        quiet_build "$VENV/bin/cmake" --build "$build" -j "$(nproc)" || return 1
    local output status
    output=$("$VENV/bin/ctest" --test-dir "$build" --output-on-failure -j "$(nproc)" 2>&1)
    status=$?
    if [ $status -ne 0 ]; then echo "$output"; else echo "$output" | tail -n 3; fi
    return $status
}

make_venv "$ROOT/requirements-test.txt" || exit 1
install_package || exit 1
status=0
run_pytest "$@" || status=1
run_ctest || status=1
check_format || status=1
if [ $status -eq 0 ]; then echo "== all tests passed"; else echo "== SOME TESTS FAILED"; fi
exit $status
