# Shared set-up for the project's scripts: find CPython 3.13, make the virtual
# environment, build and install brisval from this checkout. Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="${BRISVAL_VENV:-$ROOT/.venv}"

runs_python313() {
    "$@" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1
}

# $PYTHON, else a python3.13 that actually runs, else pyenv's 3.13 build.
find_python() {
    if [ -n "${PYTHON:-}" ]; then
        runs_python313 "$PYTHON" && { echo "$PYTHON"; return; }
        echo "error: PYTHON=$PYTHON is not a working CPython 3.13" >&2
        return 1
    fi
    if command -v python3.13 >/dev/null 2>&1 && runs_python313 python3.13; then
        command -v python3.13
        return
    fi
    local candidate
    for candidate in \
        "$(pyenv prefix 3.13 2>/dev/null)/bin/python3.13" \
        "$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13* 2>/dev/null | sort -V | tail -n 1)/bin/python3.13"; do
        if [ -x "$candidate" ] && runs_python313 "$candidate"; then
            echo "$candidate"
            return
        fi
    done
    echo "error: CPython 3.13 not found. Set PYTHON=/path/to/python3.13, or install it" >&2
    echo "       (Debian: apt-get install python3.13 python3.13-venv python3.13-dev; or pyenv install 3.13)." >&2
    return 1
}

# Creates (or reuses) the virtual environment and installs the given requirement files.
make_venv() {
    local python
    python="$(find_python)" || return 1
    if [ ! -x "$VENV/bin/python" ] || ! runs_python313 "$VENV/bin/python"; then
        echo "== creating virtual environment $VENV with $python"
        rm -rf "$VENV"
        "$python" -m venv "$VENV" || return 1
    fi
    "$VENV/bin/python" -m pip install --quiet --upgrade pip >/dev/null 2>&1 || true
    local requirements
    for requirements in "$@"; do
        "$VENV/bin/python" -m pip install --quiet -r "$requirements" || return 1
    done
}

# Builds the extension from this checkout and installs it into the virtual environment.
install_package() {
    echo "== building and installing brisval"
    "$VENV/bin/python" -m pip install --quiet --no-build-isolation --force-reinstall --no-deps \
        -C build-dir="$ROOT/build/wheel${1:+-$1}" "${@:2}" "$ROOT"
}

# Runs a build step quietly; prints everything it wrote (compiler diagnostics included,
# which Ninja writes to stdout) when it fails.
quiet_build() {
    local output status
    output=$("$@" 2>&1)
    status=$?
    [ $status -ne 0 ] && echo "$output"
    return $status
}
