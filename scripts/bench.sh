#!/usr/bin/env bash
# Runs the benchmark: builds brisval from this checkout into its own virtual
# environment (build/venv-bench), then runs bench/run.py with the given arguments
# (bash scripts/bench.sh --quick; --json FILE --plot FILE.png; --callgrind).
set -uo pipefail
source "$(dirname "$0")/common.sh"

VENV="${BRISVAL_VENV:-$ROOT/build/venv-bench}"

make_venv "$ROOT/requirements-build.txt" "$ROOT/bench/requirements.txt" || exit 1
# lapx installs the module `lap` as the `lap` distribution does: a folder of its own keeps
# both (bench/peers.py imports each from its place).
"$VENV/bin/python" -m pip install --quiet --upgrade --no-deps --target "$VENV/lapx" \
    -r "$ROOT/bench/requirements-lapx.txt" || exit 1
install_package bench || exit 1
echo "== benchmark"
"$VENV/bin/python" "$ROOT/bench/run.py" "$@"
