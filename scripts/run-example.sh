#!/usr/bin/env bash
# Builds brisval from this checkout into .venv (only when its sources changed), installs what
# the example needs and runs it. Without --instance it runs the repository's copy of
# examples/data/itc2021/ITC2021_Early_14.xml. The set-up writes to standard error only, so
# that standard output is the tool's. Arguments go to the example, e.g.:
#   scripts/run-example.sh --instance league.xml --workers 4 --out solution.xml
set -uo pipefail
source "$(dirname "$0")/common.sh"

{
    make_venv "$ROOT/requirements-build.txt" "$ROOT/examples/requirements.txt" &&
        install_package
} >&2 || exit 1
export PYTHONPATH="$ROOT/examples${PYTHONPATH:+:$PYTHONPATH}"
exec "$VENV/bin/python" -m heuristic "$@"
