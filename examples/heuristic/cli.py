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
  4    an internal error of the tool (a short message; the traceback with --debug);
  5    an output could not be written (after the report; the other outputs are
       written);
  130  interrupted by Ctrl-C (after reporting the best timetable so far; a second
       Ctrl-C writes the best at hand without checking it again).
"""

from __future__ import annotations

import argparse
import collections
import dataclasses
import json
import os
import pathlib
import multiprocessing
import re
import signal
import sys
import time
import traceback
from collections.abc import Callable, Sequence
from typing import Any, NoReturn

import numpy as np

from . import outputs
from .annealing import LOCAL_PER_PASS
from .files import PLOT_FORMATS, Output, PathError, check_outputs, image_format, write_atomic
from .checker import Report, check_games, check_tables, violation_cells
from .conversion import RoundMap, convert
from .itc import Game, ItcInstance
from .plot import plot_timetable
from .problems import TablesProblem
from .schedule import Schedule, placed_mask, unplaced_games
from .readers import (LIMITS_TEXT, MAX_TEAMS, InputError, Solution, comparable_name,
                      read_instance, read_solution)
from .restarts import Outcome, best_result, run_restarts
from .exhaustive import EXHAUSTIVE_TEAMS, search_tables
from .search import RestartResult, RunSpec
from .stopping import Interrupts
from .tables import ModelTables, embedded_tables, generated_tables
from .warmup import compile_search

DATA_DIR = pathlib.Path(__file__).resolve().parents[1] / "data" / "itc2021"
DEFAULT_INSTANCE = DATA_DIR / "ITC2021_Early_14.xml"

OK, BROKEN_STRUCTURE, BAD_INPUT, INCOMPLETE, INTERNAL_ERROR, WRITE_FAILED = 0, 1, 2, 3, 4, 5
INTERRUPTED = 130
MAX_SEED = 2**63 - 1
MAX_PASSES = 10**7
MAX_RESTARTS = 10**5
MAX_WORKERS = 256
MAX_SECONDS = 10.0**6
COMPILE_NOTE_SECONDS = 2.0  # a first compilation is worth a line; loading the cache is not
DEFAULT_PASSES = {"itc": None, "tables": 400}  # without --passes and --time-limit
DEFAULT_SECONDS = {"itc": 20.0, "tables": None}
DEFAULT_RESET = {"itc": 4, "tables": 3}


class UsageError(Exception):
    """A command line that cannot run; the message says why."""


class Parser(argparse.ArgumentParser):
    """argparse with its errors on one line, like every other error of the tool."""

    def error(self, message: str) -> NoReturn:
        self.exit(BAD_INPUT, f"error: {message} (see --help)\n")


def int_in(low: int, high: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected an integer, got {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{value} is out of range {low}..{high}")
        return value
    return parse


def seconds_in(high: float) -> Callable[[str], float]:
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a number of seconds, got {text!r}") from None
        if not 0 < value <= high:  # also refuses nan
            raise argparse.ArgumentTypeError(f"{text} is out of range: above 0, at most {high:g}")
        return value
    return parse


SCHEDULER_ADDRESS = re.compile(r"(?:(?:tcp|tls)://)?(?:\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):"
                               r"([0-9]{1,5})")


def scheduler_address(text: str) -> str:
    match = SCHEDULER_ADDRESS.fullmatch(text)
    if match is None or not 0 < int(match.group(1)) < 65536:
        raise argparse.ArgumentTypeError(f"{text!r} is not a scheduler address like "
                                         "tcp://host:8786")
    return text


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = Parser(
        prog="heuristic",
        description="Build a double round-robin timetable with brisval's exact home-team "
                    "solve, improve it, and check it. Default instance: "
                    f"{DEFAULT_INSTANCE.name} from examples/data/itc2021/ (ITC2021 instances, "
                    "via QOBLIB, CC BY 4.0) when present, else the embedded 10-team instance.",
        epilog=f"Input limits: {LIMITS_TEXT}; ITC2021 files need an even number of teams. "
               "Exit status: 0 complete timetable, 1 structural fault, 2 bad command line or "
               "input, 3 incomplete timetable, 4 internal error, 5 an output not written, "
               "130 interrupted.")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--instance", metavar="FILE",
                        help="an ITC2021 instance (XML) or the project's JSON tables (keys "
                             "n_teams, sets_home, sets_forbidden, m, p, r_max, penalties), "
                             "told apart by content")
    source.add_argument("--teams", type=int_in(2, MAX_TEAMS), metavar="N",
                        help=f"generate a JSON-tables instance for N teams (2..{MAX_TEAMS})")
    parser.add_argument("--evaluate", metavar="SOLUTION.xml",
                        help="check this ITC2021 solution against the instance instead of "
                             "building one")
    parser.add_argument("--force", action="store_true",
                        help="--evaluate a solution whose InstanceName is not the instance's")
    parser.add_argument("--seed", type=int_in(0, MAX_SEED), default=0,
                        help="seed (default 0; 0..2^63-1)")
    parser.add_argument("--passes", type=int_in(0, MAX_PASSES), metavar="P",
                        help=f"improvement passes per restart (ITC2021: a pass is {LOCAL_PER_PASS} "
                             "local moves and one solve move; default "
                             f"{DEFAULT_PASSES['tables']} for JSON tables, and for ITC2021 a "
                             f"time limit of {DEFAULT_SECONDS['itc']:.0f} s instead; "
                             f"0..{MAX_PASSES})")
    parser.add_argument("--time-limit", type=seconds_in(MAX_SECONDS), metavar="SECONDS",
                        help="bounds the run from reading the instance to the report; with "
                             "--passes, whichever ends first (above 0, at most "
                             f"{MAX_SECONDS:.0f})")
    parser.add_argument("--no-solve-moves", action="store_true",
                        help="ITC2021: improve with the local moves alone")
    parser.add_argument("--reset", type=int_in(1, MAX_TEAMS), metavar="K",
                        help="teams re-planned in each improvement pass (default "
                             f"{DEFAULT_RESET['itc']} for ITC2021, {DEFAULT_RESET['tables']} for "
                             "JSON tables; 1..the team count)")
    parser.add_argument("--restarts", type=int_in(1, MAX_RESTARTS), metavar="R",
                        help="restarts, the best one is kept (timed ITC2021 ones that all run "
                             "at once on local workers share their best; default: --workers, "
                             "or with --scheduler one per thread of the cluster's workers; "
                             f"1..{MAX_RESTARTS})")
    parser.add_argument("--workers", type=int_in(1, MAX_WORKERS), default=1, metavar="N",
                        help="local worker processes for the restarts (default 1: this "
                             f"process; 1..{MAX_WORKERS})")
    parser.add_argument("--scheduler", metavar="ADDRESS", type=scheduler_address,
                        help="run the restarts on the Dask cluster at this scheduler address "
                             "(e.g. tcp://10.0.0.5:8786)")
    parser.add_argument("--json", metavar="FILE", help="write the timetable and its check as JSON")
    parser.add_argument("--out", metavar="FILE.xml", help="write an ITC2021 solution file")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="draw the timetable and the improvement curve (needs matplotlib; "
                             f"{', '.join(PLOT_FORMATS)} by the file's suffix)")
    parser.add_argument("--debug", action="store_true",
                        help="show the traceback of an internal error")
    args = parser.parse_args(argv)
    if args.restarts is None and args.scheduler is None:
        args.restarts = args.workers  # with a scheduler: the cluster's size, once connected
    return args


def instance_path(args: argparse.Namespace) -> str | None:
    if args.teams is not None:
        return None
    if args.instance is None:
        return str(DEFAULT_INSTANCE) if DEFAULT_INSTANCE.is_file() else None
    return str(args.instance)


def check_output_paths(args: argparse.Namespace) -> dict[str, Output]:
    """Refuses output paths that could not be written or that name an input, before any work."""
    try:
        return check_outputs({"--json": args.json, "--out": args.out, "--plot": args.plot},
                             {"--instance": instance_path(args), "--evaluate": args.evaluate})
    except PathError as exc:
        raise UsageError(str(exc)) from exc


def load(args: argparse.Namespace) -> ModelTables | ItcInstance:
    if args.teams is not None:
        return generated_tables(args.teams, args.seed)
    path = instance_path(args)
    if path is None:
        return embedded_tables()
    notes: list[str] = []
    try:
        instance = read_instance(path, notes)
    except InputError as exc:
        raise InputError(f"{path}: {exc}") from exc
    for note in notes:
        print(f"note: {path}: {note}", file=sys.stderr)
    return instance


def main(argv: Sequence[str] | None = None) -> int:
    debug = "--debug" in (sys.argv[1:] if argv is None else argv)
    try:
        return run(argv)
    except BrokenPipeError:
        # Output went to a pipe that closed (`... | head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 141
    except KeyboardInterrupt:  # outside the run (reading, evaluating): nothing to keep
        print("\ninterrupted", file=sys.stderr)
        return INTERRUPTED
    except Exception as exc:  # a fault of the tool, not of its input
        if debug:
            traceback.print_exc()
        print(f"internal error: {type(exc).__name__}: {exc}"
              + ("" if debug else " (run with --debug for the traceback)"), file=sys.stderr)
        return INTERNAL_ERROR


def run(argv: Sequence[str] | None) -> int:
    started = time.time()
    try:
        args = parse_args(argv)
        args.started = started
    except SystemExit as exc:  # argparse has printed its message
        return exc.code if isinstance(exc.code, int) else BAD_INPUT
    try:
        args.outputs = check_output_paths(args)
        args.written = set()  # the options whose files are written
        instance = load(args)
        check_against(args, instance)
        if args.evaluate is not None:
            assert isinstance(instance, ItcInstance)
            return evaluate(args, instance)
    except (UsageError, InputError) as exc:
        print(f"error: {exc}", file=sys.stderr)
        return BAD_INPUT
    return build(args, instance)


def check_against(args: argparse.Namespace, instance: ModelTables | ItcInstance) -> None:
    """The options that depend on the instance."""
    if isinstance(instance, ModelTables) and (args.out or args.evaluate):
        raise UsageError("--out and --evaluate need an ITC2021 instance")
    if args.reset is not None and args.reset > instance.n_teams:
        raise UsageError(f"--reset {args.reset}: more than the instance's {instance.n_teams} "
                         "teams")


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
        args.reset = min(DEFAULT_RESET[kind], instance.n_teams)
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
    count = "one restart per worker thread" if args.restarts is None else \
        f"{args.restarts} restart(s)"
    budget = " and ".join(([f"{passes} improvement passes"] if passes is not None else [])
                          + ([f"a time limit of {seconds:g} s"] if seconds is not None else []))
    compiling = compile_search() if itc else 0.0  # before "seed": the search starts after it
    if compiling > COMPILE_NOTE_SECONDS:
        print(f"compiled the search kernels in {compiling:.1f} s (once; not counted in the "
              "time limit)", file=out)
    print(f"seed {args.seed}, {count} on {where}, {budget}, solve moves re-planning "
          f"{args.reset} teams{' off' if args.no_solve_moves else ''}\n", file=out, flush=True)
    deadline = args.started + compiling + seconds if seconds is not None else None
    # Restarts that wait for a worker share the limit: each wave gets its part.
    waves = 1 if args.scheduler or args.restarts is None else -(-args.restarts // args.workers)
    spec = RunSpec(instance, conversion, args.seed, passes, args.reset, deadline,
                   seconds / waves if seconds is not None and waves > 1 else None,
                   not args.no_solve_moves)
    with Interrupts(multiprocessing.get_context().Event()) as interrupts:
        try:
            outcome = run_restarts(spec, args.restarts, args.workers, args.scheduler,
                                   describe_score if itc else describe_cost, interrupts)
        except BrokenPipeError:
            raise
        except OSError as exc:  # includes a scheduler that cannot be reached
            print(f"error: cannot run the restarts: {exc}", file=sys.stderr)
            return BAD_INPUT
        try:
            if outcome.at_once:
                return exit_at_once(args, instance, outcome)
            return report(args, instance, outcome)
        except KeyboardInterrupt:  # a second Ctrl-C while reporting
            return exit_at_once(args, instance, outcome)


def report(args: argparse.Namespace, instance: ModelTables | ItcInstance,
           outcome: Outcome) -> int:
    out = sys.stdout
    if not outcome.results:
        print("interrupted before any restart handed back a timetable: none to report", file=out)
        return INTERRUPTED
    best = best_result(outcome.results)
    if isinstance(instance, ItcInstance):
        status = report_itc(args, instance, best, outcome)
    else:
        if instance.n_teams <= EXHAUSTIVE_TEAMS and best.score[1] and not outcome.interrupted:
            best = complete_by_search(instance, best)
        status = report_tables(args, instance, best, outcome)
    if outcome.interrupted:
        after = ""
        if outcome.first_interrupt is not None:
            after = (f" (report and files {time.monotonic() - outcome.first_interrupt:.2f} s "
                     "after Ctrl-C)")
        print(f"interrupted: the best timetable found so far is reported above{after}",
              file=out)
        return INTERRUPTED
    return status


def exit_at_once(args: argparse.Namespace, instance: ModelTables | ItcInstance,
                 outcome: Outcome) -> int:
    """After a second Ctrl-C: the outputs not yet written, from the best timetable at hand
    and the values its restart already knows; no new check, no plot."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a third Ctrl-C must not cut a write short
    if not outcome.results:
        print("\ninterrupted twice: no timetable at hand", file=sys.stdout)
        return INTERRUPTED
    best = best_result(outcome.results)
    if isinstance(instance, ItcInstance):
        games = games_of(best.X, RoundMap(instance.n_teams, instance.phased))
        values = outputs.KnownValues(best.score[1], best.score[2])
        unplaced = best.score[0]
        described = describe_score(best.score)
        data = outputs.unchecked_itc_json(instance, games, values, unplaced)
        writers: dict[str, Callable[[str], bool | None]] = {
            "--out": lambda path: write_atomic(path, lambda file: file.write(outputs.solution_xml(
                instance, games, values, f"brisval example, seed {args.seed}, restart "
                f"{best.restart}, interrupted"))),
        }
    else:
        described = describe_cost(best.score)
        data = outputs.unchecked_tables_json(instance, best.X, best.score)
        writers = {}
    data.update(seed=args.seed, restart=best.restart, interrupted=True)
    writers["--json"] = lambda path: write_json(path, data)
    print(f"\ninterrupted twice: restart {best.restart}, {described} (as the search scored "
          "it, not checked again)")
    written = write_outputs(args, {option: writers[option] for option in ("--json", "--out")
                                   if option in writers and option not in args.written})
    if "--plot" in args.outputs and "--plot" not in args.written:
        print("plot not drawn (interrupted twice)")
    return INTERRUPTED if written else WRITE_FAILED


def complete_by_search(tables: ModelTables, best: RestartResult) -> RestartResult:
    """The cheapest complete timetable of an exhaustive search, when there is one."""
    found = search_tables(TablesProblem(tables))
    if found.X is None or found.score is None:
        how = "there is none" if found.complete_search else \
            f"none within {found.nodes - 1} nodes"
        print(f"exhaustive search ({tables.n_teams} teams): no complete timetable: {how}")
        return best
    how = "the least cost there is" if found.complete_search else \
        f"the cheapest within {found.nodes - 1} nodes"
    print(f"exhaustive search ({tables.n_teams} teams, as the restarts left games unplaced): "
          f"a complete timetable, {describe_cost(found.score)}, {how}")
    return dataclasses.replace(best, X=found.X, score=found.score)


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
    taken = f", went on from another restart's best {best.taken} time(s)" if best.taken else ""
    print(f"  after {len(best.curve) - 1} passes {describe(best.curve[-1])}, "
          f"{best.improvements} improvements{taken}, {best.seconds:.1f} s")
    for line in outputs.move_lines(best.moves, best.rates):
        print(f"  {line}")


def restart_extras(args: argparse.Namespace, best: RestartResult,
                   outcome: Outcome) -> dict[str, Any]:
    return {"seed": args.seed, "restart": best.restart, "interrupted": outcome.interrupted,
            "restarts": [{"restart": r.restart, "score": list(r.score), "taken": r.taken}
                         for r in outcome.results],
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
    written = write_itc_outputs(args, instance, games, report,
                                restart_extras(args, best, outcome), curve,
                                f"brisval example, seed {args.seed}, restart {best.restart}")
    return itc_status(report) if written else WRITE_FAILED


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
                      solution_name: str) -> bool:
    """Writes the requested outputs; False when one could not be written."""
    return write_outputs(args, {
        "--json": lambda path: write_json(path, outputs.itc_json(instance, games, report, extra)),
        "--out": lambda path: write_atomic(path, lambda file: file.write(
            outputs.solution_xml(instance, games, report, solution_name))),
        "--plot": lambda path: plot_itc(path, instance, games, report, curve,
                                        image_format(args.outputs["--plot"].given),
                                        bool(extra.get("interrupted"))),
    })


WRITTEN = {"--json": "timetable", "--out": "solution", "--plot": "plot"}


def write_outputs(args: argparse.Namespace, writers: dict[str, Callable[[str], bool | None]]
                  ) -> bool:
    """Each requested output in turn: one that fails is named, and the others are still written.

    A writer returns False when it wrote nothing on purpose (no matplotlib)."""
    ok = True
    for option, write in writers.items():
        output = args.outputs.get(option)
        if output is None:
            continue
        try:
            if write(output.target) is False:
                continue
        except OSError as exc:
            reason = exc.strerror or str(exc)
            print(f"error: {option} {output.given}: not written: {reason}", file=sys.stderr)
            ok = False
            continue
        print(f"{WRITTEN[option]} written to {output.given}")
        args.written.add(option)
    return ok


def plot_itc(path: str, instance: ItcInstance, games: Sequence[Game], report: Report,
             curve: Sequence[tuple[int, int]], kind: str, interrupted: bool) -> bool:
    from .checker import Timetable, when_from_games

    when, _ = when_from_games(instance, games)
    tt = Timetable.from_when(when, instance.n_slots)
    cells = [cell for h, a, s in games for cell in ((h, s, a, True), (a, s, h, False))]
    marked = collections.Counter(cell for v in report.violations if v.constraint.hard
                                 for cell in set(violation_cells(v.constraint, tt)))
    title = (f"{instance.name}: infeasibility {report.infeasibility}, objective "
             f"{report.objective}" + (", INTERRUPTED" if interrupted else "")
             + (f" ({outputs.DATA_CREDIT})" if instance.competition else ""))
    return plot_timetable(path, kind, title, instance.n_teams,
                          [str(s) for s in range(instance.n_slots)],
                          cells, marked, curve, ("infeasibility", "objective"))


def write_json(path: str, data: dict[str, Any]) -> None:
    text = json.dumps(data, indent=1) + "\n"
    write_atomic(path, lambda file: file.write(text.encode()))


def report_tables(args: argparse.Namespace, tables: ModelTables, best: RestartResult,
                  outcome: Outcome) -> int:
    games = outputs.scheduled_games(best.X)
    problems = check_tables(tables, games)
    outputs.print_rounds(tables, best.X, sys.stdout)
    print()
    print_restarts(outcome, best, describe_cost)
    outputs.print_tables_report(tables, best.X, best.score, problems, sys.stdout)
    outputs.print_solve_times([s for r in outcome.results for s in r.solve_seconds], sys.stdout)
    written = write_outputs(args, {
        "--json": lambda path: write_json(path, outputs.tables_json(
            tables, best.X, best.score, problems, restart_extras(args, best, outcome))),
        "--plot": lambda path: plot_tables(path, tables, best, games,
                                           image_format(args.outputs["--plot"].given),
                                           outcome.interrupted),
    })
    if not written:
        return WRITE_FAILED
    if problems:
        return BROKEN_STRUCTURE
    return INCOMPLETE if unplaced_games(best.X) else OK


def plot_tables(path: str, tables: ModelTables, best: RestartResult,
                games: Sequence[tuple[float, int, int]], kind: str, interrupted: bool) -> bool:
    # Every candidate round is a column, also one that holds no game.
    rounds = sorted({r for r, _, _ in games} | {r for rs in tables.sets_home.values() for r in rs})
    column = {r: k for k, r in enumerate(rounds)}
    cells = [cell for r, h, a in games
             for cell in ((h, column[r], a, True), (a, column[r], h, False))]
    cost, unplaced = best.score[0], best.score[1]
    title = f"{tables.n_teams} teams: cost {cost}"
    if unplaced:
        title += (f" = rest penalties {cost - tables.p * unplaced} + {unplaced} unplaced "
                  f"games x p={tables.p}, INCOMPLETE")
    title += ", INTERRUPTED" if interrupted else ""
    return plot_timetable(path, kind, title, tables.n_teams, [outputs.fmt(r) for r in rounds],
                          cells, {}, [(s[0], s[1]) for s in best.curve], ("cost", "unplaced"))


# --------------------------------------------------------------------------
# Evaluating a given solution


def check_instance_name(args: argparse.Namespace, instance: ItcInstance,
                        solution: Solution) -> None:
    """A solution of another instance is an error, unless --force says to check it anyway."""
    named = solution.instance_name
    if named is None or comparable_name(named) == comparable_name(instance.name):
        return
    message = (f"{args.evaluate}: the solution is for instance {named!r}, not {instance.name!r} "
               "(compared without an ITC2021_ prefix, an .xml suffix, quotes, spaces, "
               "underscores, case and leading zeros)")
    if not args.force:
        raise UsageError(message + "; --force evaluates it all the same")
    print(f"warning: {message}; evaluated as --force asks", file=sys.stderr)


def evaluate(args: argparse.Namespace, instance: ItcInstance) -> int:
    try:
        solution = read_solution(args.evaluate, instance)
    except InputError as exc:
        raise InputError(f"{args.evaluate}: {exc}") from exc
    check_instance_name(args, instance, solution)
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
    written = write_itc_outputs(
        args, instance, solution.games, report, {"evaluated": args.evaluate}, [],
        f"{pathlib.Path(args.evaluate).stem}, checked by the brisval example")
    return itc_status(report) if written else WRITE_FAILED
