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

# Runs "$@" holding this checkout's build lock, so that concurrent runs (several
# run-example.sh at once) never build into the same folders or venv together.
with_build_lock() {
    mkdir -p "$ROOT/build" || return 1
    if ! command -v flock >/dev/null 2>&1; then
        "$@"
        return
    fi
    (
        flock 9 || exit 1
        "$@"
    ) 9>"$ROOT/build/.setup.lock"
}

# A hash over the given files and folders (their paths and contents) and extra words.
content_hash() {
    local words="$1"
    shift
    {
        echo "$words"
        find "$@" -type f -not -name '*.pyc' -print0 2>/dev/null | LC_ALL=C sort -z |
            xargs -0 sha256sum
    } | sha256sum | cut -d ' ' -f 1
}

# True when the stamp file holds this hash: the step it stands for is done already.
stamp_matches() {
    [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]
}

# Creates (or reuses) the virtual environment and installs the given requirement files;
# a requirement file installed before and unchanged since is not given to pip again.
make_venv() {
    with_build_lock make_venv_unlocked "$@"
}

make_venv_unlocked() {
    local python
    python="$(find_python)" || return 1
    if [ ! -x "$VENV/bin/python" ] || ! runs_python313 "$VENV/bin/python"; then
        echo "== creating virtual environment $VENV with $python"
        rm -rf "$VENV"
        "$python" -m venv "$VENV" || return 1
        "$VENV/bin/python" -m pip install --quiet --upgrade pip >/dev/null 2>&1 || true
    fi
    mkdir -p "$VENV/stamps" || return 1
    local requirements stamp hash
    for requirements in "$@"; do
        stamp="$VENV/stamps/requirements-$(echo "$requirements" | sha256sum | cut -c 1-16)"
        # with every requirement file of the project, as one may include another (-r)
        hash=$(content_hash "$requirements $python" "$requirements" \
            $(find "$ROOT" "$ROOT/examples" "$ROOT/bench" -maxdepth 1 -name 'requirements*.txt'))
        stamp_matches "$stamp" "$hash" && continue
        "$VENV/bin/python" -m pip install --quiet -r "$requirements" || return 1
        echo "$hash" >"$stamp"
    done
}

# Builds the extension from this checkout and installs it into the virtual environment,
# unless the same sources, build files and options were installed last time.
install_package() {
    with_build_lock install_package_unlocked "$@"
}

install_package_unlocked() {
    local stamp="$VENV/stamps/package" hash
    hash=$(content_hash "$*" "$ROOT/src" "$ROOT/stubs" "$ROOT/CMakeLists.txt" \
        "$ROOT/pyproject.toml")
    if stamp_matches "$stamp" "$hash" &&
        "$VENV/bin/python" -c 'import brisval' >/dev/null 2>&1; then
        return 0
    fi
    echo "== building and installing brisval"
    rm -f "$stamp"
    "$VENV/bin/python" -m pip install --quiet --no-build-isolation --force-reinstall --no-deps \
        -C build-dir="$ROOT/build/wheel${1:+-$1}" "${@:2}" "$ROOT" || return 1
    mkdir -p "$VENV/stamps" && echo "$hash" >"$stamp"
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
