"""The command line: read an instance, build (or evaluate) a timetable, report it.

Exit status:
  0    a complete timetable, feasible or not: its infeasibility (hard violations)
       and objective are in the report and in --json;
  1    a structural fault: an ITC2021 timetable that breaks the structure (a pair
       not played exactly once, a team twice in a slot, the phase rule), e.g. a
       file given to --evaluate, or a timetable that breaks the model's own rules
       (the project's JSON tables); this comes before 3;
  2    bad command line or input;
  3    an incomplete timetable (unplaced games);
  130  interrupted by Ctrl-C (after reporting the best timetable so far).
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import sys
import time
from collections.abc import Sequence
from typing import Any

import numpy as np

from . import outputs
from .checker import Report, check_games, check_tables, violation_cells
from .conversion import RoundMap, convert
from .itc import Game, ItcInstance
from .plot import plot_timetable
from .problems import Schedule, placed_mask, unplaced_games
from .readers import InputError, read_instance, read_solution
from .restarts import Outcome, best_result, run_restarts
from .search import RestartResult, RunSpec
from .tables import ModelTables, embedded_tables, generated_tables

PROJECT_ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_INSTANCE = PROJECT_ROOT.parent / "shared" / "itc2021" / "ITC2021_Early_14.xml"

OK, BROKEN_STRUCTURE, BAD_INPUT, INCOMPLETE, INTERRUPTED = 0, 1, 2, 3, 130
DEFAULT_PASSES = {"itc": None, "tables": 400}  # without --passes and --time-limit
DEFAULT_SECONDS = {"itc": 20.0, "tables": None}
DEFAULT_RESET = {"itc": 4, "tables": 3}


class UsageError(Exception):
    """A command line that cannot run; the message says why."""


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="heuristic",
        description="Build a double round-robin timetable with brisval's exact home-team "
                    "solve, improve it, and check it. Default instance: "
                    f"{DEFAULT_INSTANCE.name} from ../shared/itc2021/ when present, else the "
                    "embedded 10-team instance.")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--instance", metavar="FILE",
                        help="an ITC2021 instance (XML) or the project's JSON tables (keys "
                             "n_teams, sets_home, sets_forbidden, m, p, r_max, penalties), "
                             "told apart by content")
    source.add_argument("--teams", type=int, metavar="N",
                        help="generate a JSON-tables instance for N teams")
    parser.add_argument("--evaluate", metavar="SOLUTION.xml",
                        help="check this ITC2021 solution against the instance instead of "
                             "building one")
    parser.add_argument("--seed", type=int, default=0, help="seed (default 0)")
    parser.add_argument("--passes", type=int, metavar="P",
                        help="improvement passes per restart (ITC2021: a pass is 100 local "
                             "moves and one solve move; default 400 for JSON tables, and for "
                             "ITC2021 a time limit of 20 s instead)")
    parser.add_argument("--time-limit", type=float, metavar="SECONDS",
                        help="bounds the run from reading the instance to the report; with "
                             "--passes, whichever ends first")
    parser.add_argument("--no-solve-moves", action="store_true",
                        help="ITC2021: improve with the local moves alone")
    parser.add_argument("--reset", type=int, metavar="K",
                        help="teams re-planned in each improvement pass (default 4; 3 for "
                             "JSON tables)")
    parser.add_argument("--restarts", type=int, metavar="R",
                        help="independent restarts, the best one is kept (default: --workers)")
    parser.add_argument("--workers", type=int, default=1, metavar="N",
                        help="local worker processes for the restarts (default 1: this process)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run the restarts on the Dask cluster at this scheduler address "
                             "(e.g. tcp://10.0.0.5:8786)")
    parser.add_argument("--json", metavar="FILE", help="write the timetable and its check as JSON")
    parser.add_argument("--out", metavar="FILE.xml", help="write an ITC2021 solution file")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="draw the timetable and the improvement curve (needs matplotlib)")
    args = parser.parse_args(argv)
    if args.teams is not None and args.teams < 2:
        parser.error("--teams needs at least 2 teams")
    for name in ("passes", "reset", "seed", "time_limit"):
        if (getattr(args, name) or 0) < 0:
            parser.error(f"--{name.replace('_', '-')} cannot be negative")
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.restarts is None:
        args.restarts = args.workers
    elif args.restarts < 1:
        parser.error("--restarts must be at least 1")
    return args


def check_output_paths(args: argparse.Namespace) -> None:
    """Refuses output paths that could not be written, before any work is done."""
    for option in ("json", "out", "plot"):
        path = getattr(args, option)
        if path is None:
            continue
        parent = os.path.dirname(os.path.abspath(path))
        if os.path.isdir(path):
            raise UsageError(f"--{option} {path}: is a directory")
        if not os.path.isdir(parent):
            raise UsageError(f"--{option} {path}: the directory {parent} does not exist")
        if not os.access(parent, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK)):
            raise UsageError(f"--{option} {path}: not writable")


def load(args: argparse.Namespace) -> ModelTables | ItcInstance:
    if args.teams is not None:
        return generated_tables(args.teams, args.seed)
    path = args.instance
    if path is None:
        if not DEFAULT_INSTANCE.is_file():
            return embedded_tables()
        path = str(DEFAULT_INSTANCE)
    try:
        return read_instance(path)
    except InputError as exc:
        raise InputError(f"{path}: {exc}") from exc


def main(argv: Sequence[str] | None = None) -> int:
    try:
        return run(argv)
    except BrokenPipeError:
        # Output went to a pipe that closed (`... | head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 141


def run(argv: Sequence[str] | None) -> int:
    started = time.time()
    try:
        args = parse_args(argv)
        args.started = started
    except SystemExit as exc:  # argparse has printed its message
        return exc.code if isinstance(exc.code, int) else BAD_INPUT
    try:
        check_output_paths(args)
        instance = load(args)
        if isinstance(instance, ModelTables) and (args.out or args.evaluate):
            raise UsageError("--out and --evaluate need an ITC2021 instance")
        if args.evaluate is not None:
            assert isinstance(instance, ItcInstance)
            return evaluate(args, instance)
    except (UsageError, InputError) as exc:
        print(f"error: {exc}", file=sys.stderr)
        return BAD_INPUT
    return build(args, instance)


# --------------------------------------------------------------------------
# Building a timetable


def build(args: argparse.Namespace, instance: ModelTables | ItcInstance) -> int:
    out = sys.stdout
    itc = isinstance(instance, ItcInstance)
    kind = "itc" if itc else "tables"
    passes, seconds = args.passes, args.time_limit
    if passes is None and seconds is None:
        passes, seconds = DEFAULT_PASSES[kind], DEFAULT_SECONDS[kind]
    if args.reset is None:
        args.reset = DEFAULT_RESET[kind]
    conversion = convert(instance) if isinstance(instance, ItcInstance) else None
    if isinstance(instance, ItcInstance):
        assert conversion is not None
        print(outputs.describe_itc(instance), file=out)
        for line in conversion.summary():
            print(line, file=out)
        if instance.phased:
            rounds = RoundMap(instance.n_teams, True)
            print(f"phase rule: second-half slots shifted by {rounds.gap} rounds, "
                  f"separation m={rounds.m}", file=out)
    else:
        print(outputs.describe_tables(instance), file=out)
    where = f"the Dask cluster at {args.scheduler}" if args.scheduler else \
        f"{args.workers} worker(s)"
    budget = " and ".join(([f"{passes} improvement passes"] if passes is not None else [])
                          + ([f"a time limit of {seconds:g} s"] if seconds is not None else []))
    print(f"seed {args.seed}, {args.restarts} restart(s) on {where}, {budget}, solve moves "
          f"re-planning {args.reset} teams{' off' if args.no_solve_moves else ''}\n", file=out,
          flush=True)
    deadline = args.started + seconds if seconds is not None else None
    waves = -(-args.restarts // (1 if args.scheduler else args.workers))  # restarts in a row
    spec = RunSpec(instance, conversion, args.seed, passes, args.reset, deadline,
                   seconds / waves if seconds is not None and waves > 1 else None,
                   not args.no_solve_moves)
    try:
        outcome = run_restarts(spec, args.restarts, args.workers, args.scheduler,
                               describe=describe_score if itc else describe_cost)
    except OSError as exc:  # includes a scheduler that cannot be reached
        print(f"error: cannot run the restarts: {exc}", file=sys.stderr)
        return BAD_INPUT
    if not outcome.results:
        print("interrupted before any restart finished: no timetable", file=out)
        return INTERRUPTED
    best = best_result(outcome.results)
    if isinstance(instance, ItcInstance):
        status = report_itc(args, instance, best, outcome)
    else:
        status = report_tables(args, instance, best, outcome)
    if outcome.interrupted:
        print("interrupted: the best timetable found so far is reported above", file=out)
        return INTERRUPTED
    return status


def describe_score(score: tuple[int, ...]) -> str:
    unplaced = f"unplaced {score[0]}, " if score[0] else ""
    return f"{unplaced}infeasibility {score[1]}, objective {score[2]}"


def describe_cost(score: tuple[int, ...]) -> str:
    return f"cost {score[0]}" + (f" ({score[1]} unplaced)" if score[1] else "")


def print_restarts(outcome: Outcome, best: RestartResult, describe: Any) -> None:
    if len(outcome.results) > 1:
        listed = "; ".join(f"{r.restart}: {describe(r.score)}" for r in outcome.results)
        print(f"restarts: {listed}")
    print(f"best restart {best.restart}: construction with solve {describe(best.construction)}")
    if best.pattern is not None:
        print(f"  pattern's own timetable {describe(best.pattern)}; improved from the "
              f"{best.started_from}")
    print(f"  after {len(best.curve) - 1} passes {describe(best.score)}, "
          f"{best.improvements} improvements, {best.seconds:.1f} s")
    for line in outputs.move_lines(best.moves, best.rates):
        print(f"  {line}")


def restart_extras(args: argparse.Namespace, best: RestartResult,
                   outcome: Outcome) -> dict[str, Any]:
    return {"seed": args.seed, "restart": best.restart, "interrupted": outcome.interrupted,
            "restarts": [{"restart": r.restart, "score": list(r.score)} for r in outcome.results],
            "curve": [list(score) for score in best.curve],
            "moves": best.moves, "moves_per_second": best.rates}


def report_itc(args: argparse.Namespace, instance: ItcInstance, best: RestartResult,
               outcome: Outcome) -> int:
    problem_rounds = RoundMap(instance.n_teams, instance.phased)
    games = games_of(best.X, problem_rounds)
    report = check_games(instance, games)
    outputs.print_slots(instance, games, sys.stdout)
    print()
    print_restarts(outcome, best, describe_score)
    outputs.print_report(instance, report, sys.stdout)
    outputs.print_solve_times([s for r in outcome.results for s in r.solve_seconds], sys.stdout)
    curve = [(score[1], score[2]) for score in best.curve]
    write_itc_outputs(args, instance, games, report, restart_extras(args, best, outcome), curve,
                      f"brisval example, seed {args.seed}, restart {best.restart}")
    return itc_status(report)


def games_of(X: Schedule, rounds: RoundMap) -> list[Game]:
    hosts, guests = np.nonzero(placed_mask(X))
    return [(int(h), int(a), rounds.slot_of(float(X[h, a]))) for h, a in zip(hosts, guests)]


def itc_status(report: Report) -> int:
    """Hard violations do not change the status: the report carries them."""
    if report.structure:
        return BROKEN_STRUCTURE
    return INCOMPLETE if report.unplaced else OK


def write_itc_outputs(args: argparse.Namespace, instance: ItcInstance, games: Sequence[Game],
                      report: Report, extra: dict[str, Any], curve: Sequence[tuple[int, int]],
                      solution_name: str) -> None:
    if args.json is not None:
        write_json(args.json, outputs.itc_json(instance, games, report, extra))
    if args.out is not None:
        with open(args.out, "wb") as file:
            file.write(outputs.solution_xml(instance, games, report, solution_name))
        print(f"solution written to {args.out}")
    if args.plot is not None:
        plot_itc(args.plot, instance, games, report, curve)


def plot_itc(path: str, instance: ItcInstance, games: Sequence[Game], report: Report,
             curve: Sequence[tuple[int, int]]) -> None:
    from .checker import Timetable, when_from_games

    when, _ = when_from_games(instance, games)
    tt = Timetable.from_when(when, instance.n_slots)
    cells = [cell for h, a, s in games for cell in ((h, s, a, True), (a, s, h, False))]
    marked = {cell for v in report.violations if v.constraint.hard
              for cell in violation_cells(v.constraint, tt)}
    title = (f"{instance.name}: infeasibility {report.infeasibility}, objective "
             f"{report.objective} ({outputs.DATA_CREDIT})")
    if plot_timetable(path, title, instance.n_teams, [str(s) for s in range(instance.n_slots)],
                      cells, marked, curve, ("infeasibility", "objective")):
        print(f"plot written to {path}")


def write_json(path: str, data: dict[str, Any]) -> None:
    with open(path, "w", encoding="utf-8") as file:
        json.dump(data, file, indent=1)
        file.write("\n")
    print(f"timetable written to {path}")


def report_tables(args: argparse.Namespace, tables: ModelTables, best: RestartResult,
                  outcome: Outcome) -> int:
    games = outputs.scheduled_games(best.X)
    problems = check_tables(tables, games)
    outputs.print_rounds(tables, best.X, sys.stdout)
    print()
    print_restarts(outcome, best, describe_cost)
    outputs.print_tables_report(tables, best.X, best.score, problems, sys.stdout)
    outputs.print_solve_times([s for r in outcome.results for s in r.solve_seconds], sys.stdout)
    if args.json is not None:
        write_json(args.json, outputs.tables_json(tables, best.X, best.score, problems,
                                                  restart_extras(args, best, outcome)))
    if args.plot is not None:
        rounds = sorted({r for r, _, _ in games})
        column = {r: k for k, r in enumerate(rounds)}
        cells = [cell for r, h, a in games
                 for cell in ((h, column[r], a, True), (a, column[r], h, False))]
        if plot_timetable(args.plot, f"{tables.n_teams} teams: cost {best.score[0]}",
                          tables.n_teams, [outputs.fmt(r) for r in rounds], cells, set(),
                          [(s[1], s[0]) for s in best.curve], ("unplaced", "cost")):
            print(f"plot written to {args.plot}")
    if problems:
        return BROKEN_STRUCTURE
    return INCOMPLETE if unplaced_games(best.X) else OK


# --------------------------------------------------------------------------
# Evaluating a given solution


def evaluate(args: argparse.Namespace, instance: ItcInstance) -> int:
    try:
        solution = read_solution(args.evaluate, instance)
    except InputError as exc:
        raise InputError(f"{args.evaluate}: {exc}") from exc
    report = check_games(instance, solution.games)
    print(outputs.describe_itc(instance))
    print(f"evaluating {args.evaluate}: {len(solution.games)} games\n")
    outputs.print_slots(instance, solution.games, sys.stdout)
    print()
    outputs.print_report(instance, report, sys.stdout)
    if solution.infeasibility is not None and solution.objective is not None:
        same = (solution.infeasibility, solution.objective) == (report.infeasibility,
                                                                report.objective)
        print(f"recorded in the file: infeasibility {solution.infeasibility}, objective "
              f"{solution.objective} ({'the same' if same else 'DIFFERENT'})")
    write_itc_outputs(args, instance, solution.games, report, {"evaluated": args.evaluate}, [],
                      f"{pathlib.Path(args.evaluate).stem}, checked by the brisval example")
    return itc_status(report)
