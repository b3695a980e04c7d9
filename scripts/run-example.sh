#!/usr/bin/env bash
# Builds brisval from this checkout into .venv, installs what the example needs and runs it.
# Without --instance it runs ../shared/itc2021/ITC2021_Early_14.xml (from the project root)
# when present, else the embedded instance. Arguments go to the example, e.g.:
#   scripts/run-example.sh --instance league.xml --workers 4 --out solution.xml
set -uo pipefail
source "$(dirname "$0")/common.sh"

make_venv "$ROOT/requirements-build.txt" "$ROOT/examples/requirements.txt" || exit 1
install_package || exit 1
export PYTHONPATH="$ROOT/examples${PYTHONPATH:+:$PYTHONPATH}"
exec "$VENV/bin/python" -m heuristic "$@"
