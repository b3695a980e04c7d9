#!/usr/bin/env bash
# Builds brisval from this checkout into .venv and runs the example heuristic.
# Arguments go to the example, e.g.: scripts/run-example.sh --teams 16 --workers 4
set -uo pipefail
source "$(dirname "$0")/common.sh"

make_venv "$ROOT/requirements-build.txt" || exit 1
install_package || exit 1
exec "$VENV/bin/python" "$ROOT/examples/heuristic.py" "$@"
