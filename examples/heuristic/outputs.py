"""What the tool writes: text for people, JSON for tools, ITC2021 solution XML."""

from __future__ import annotations

import collections
import dataclasses
import statistics
import xml.etree.ElementTree as ET
from collections.abc import Sequence
from typing import Any, TextIO

import numpy as np

from .checker import Report
from .itc import Game, ItcInstance
from .schedule import Schedule, placed_mask, unplaced_games
from .tables import ModelTables, json_number

DATA_CREDIT = "ITC2021 instances, via QOBLIB, CC BY 4.0"
  # due for the competition's files

def fmt(round_: float) -> str:
    return f"{round_:g}"


# --------------------------------------------------------------------------
# ITC2021


def describe_itc(instance: ItcInstance) -> str:
    return (f'ITC2021 instance "{instance.name}": {instance.n_teams} teams, {instance.n_slots} '
            f"slots, {'phased' if instance.phased else 'not phased'}, "
            f"{len(instance.constraints)} constraints"
            + (f" ({DATA_CREDIT})" if instance.competition else ""))


def print_slots(instance: ItcInstance, games: Sequence[Game], out: TextIO) -> None:
    """Slot by slot, 'h-a' for home team h hosting away team a."""
    by_slot: dict[int, list[tuple[int, int]]] = collections.defaultdict(list)
    for home, away, slot in games:
        by_slot[slot].append((home, away))
    width = len(str(instance.n_teams - 1))
    for slot in range(instance.n_slots):
        cells = "  ".join(f"{h:>{width}}-{a:<{width}}" for h, a in sorted(by_slot[slot]))
        print(f"slot {slot:>2}:  {cells}", file=out)


def print_report(instance: ItcInstance, report: Report, out: TextIO) -> None:
    if report.complete:
        rules = "every ordered pair once, one game per team and slot"
        rules += ", phased halves" if instance.phased else ""
        print(f"timetable: complete ({rules})", file=out)
    else:
        state = "STRUCTURE BROKEN" if report.structure else "INCOMPLETE"
        print(f"timetable: {state} ({report.unplaced} games unplaced, "
              f"{len(report.structure)} structure problems)", file=out)
        for problem in report.structure[:20]:
            print(f"  {problem}", file=out)
    print(f"checker: infeasibility {report.infeasibility}, objective {report.objective}",
          file=out)
    hard = [v for v in report.violations if v.constraint.hard]
    if hard:
        listed = ", ".join(f"{v.constraint.family} #{v.constraint.ordinal}: {v.deviation}"
                           for v in hard[:12])
        more = f", ... ({len(hard)} in all)" if len(hard) > 12 else ""
        print(f"  hard violations (#k: the k-th constraint of its family in the file, from 1): "
              f"{listed}{more}", file=out)
    soft = collections.Counter[str]()
    for v in report.violations:
        if not v.constraint.hard:
            soft[v.constraint.family] += v.cost
    if soft:
        print("  objective by family: " + ", ".join(f"{f} {c}" for f, c in sorted(soft.items())),
              file=out)


def itc_json(instance: ItcInstance, games: Sequence[Game], report: Report,
             extra: dict[str, Any]) -> dict[str, Any]:
    return {
        "kind": "itc2021",
        "instance": {"name": instance.name, "n_teams": instance.n_teams,
                     "n_slots": instance.n_slots, "phased": instance.phased},
        "infeasibility": report.infeasibility,
        "objective": report.objective,
        "complete": report.complete,
        "unplaced": report.unplaced,
        "structure": report.structure,
        "violations": [{"constraint": v.constraint.label, "deviation": v.deviation,
                        "cost": v.cost} for v in report.violations],
        "games": [{"home": h, "away": a, "slot": s} for h, a, s in games],
        **extra,
        **({"credit": DATA_CREDIT} if instance.competition else {}),
    }


@dataclasses.dataclass(frozen=True)
class KnownValues:
    """Values already known for a timetable, when there is no time to check it again."""

    infeasibility: int
    objective: int


def unchecked_itc_json(instance: ItcInstance, games: Sequence[Game], values: KnownValues,
                       unplaced: int) -> dict[str, Any]:
    return {
        "kind": "itc2021",
        "instance": {"name": instance.name, "n_teams": instance.n_teams,
                     "n_slots": instance.n_slots, "phased": instance.phased},
        "infeasibility": values.infeasibility, "objective": values.objective,
        "complete": unplaced == 0, "unplaced": unplaced, "checked": False,
        "games": [{"home": h, "away": a, "slot": s} for h, a, s in games],
        **({"credit": DATA_CREDIT} if instance.competition else {}),
    }


def unchecked_tables_json(tables: ModelTables, X: Schedule,
                          score: tuple[int, ...]) -> dict[str, Any]:
    return {
        "kind": "tables", "instance": tables.to_json(), "objective": score[0],
        "complete": score[1] == 0, "unplaced": score[1], "checked": False,
        "games": [{"round": json_number(r), "home": h, "away": a}
                  for r, h, a in scheduled_games(X)],
    }


def solution_xml(instance: ItcInstance, games: Sequence[Game], report: Report | KnownValues,
                 solution_name: str) -> bytes:
    """The official ITC2021 solution format."""
    root = ET.Element("Solution")
    meta = ET.SubElement(root, "MetaData")
    ET.SubElement(meta, "InstanceName").text = instance.name
    ET.SubElement(meta, "SolutionName").text = solution_name
    ET.SubElement(meta, "ObjectiveValue", infeasibility=str(report.infeasibility),
                  objective=str(report.objective))
    listed = ET.SubElement(root, "Games")
    for home, away, slot in sorted(games, key=lambda g: (g[2], g[0])):
        ET.SubElement(listed, "ScheduledMatch", home=str(home), away=str(away), slot=str(slot))
    ET.indent(root)
    text: bytes = ET.tostring(root, encoding="UTF-8", xml_declaration=True)
    return text + b"\n"


# --------------------------------------------------------------------------
# The project's tables


def describe_tables(tables: ModelTables) -> str:
    home_rounds = sum(len(rounds) for rounds in tables.sets_home.values())
    forbidden = sum(len(rounds) for rounds in tables.sets_forbidden.values())
    return (f"{tables.n_teams} teams, {home_rounds} candidate home rounds, {forbidden} "
            f"forbidden away rounds; m={tables.m}, r_max={tables.r_max}, p={tables.p}, "
            f"rest penalties {tables.penalties}")


def scheduled_games(X: Schedule) -> list[tuple[float, int, int]]:
    """The placed games as (round, home, away), by round, then home team."""
    homes, aways = np.nonzero(placed_mask(X))
    return sorted((float(X[h, a]), int(h), int(a)) for h, a in zip(homes, aways))


def print_rounds(tables: ModelTables, X: Schedule, out: TextIO) -> None:
    """Round by round, 'h-a' for home team h hosting away team a, then the idle teams."""
    by_round: dict[float, list[tuple[int, int]]] = collections.defaultdict(list)
    for round_, home, away in scheduled_games(X):
        by_round[round_].append((home, away))
    width = len(str(tables.n_teams - 1))
    for round_, games in sorted(by_round.items()):
        playing = {t for game in games for t in game}
        idle = [str(t) for t in range(tables.n_teams) if t not in playing]
        cells = "  ".join(f"{h:>{width}}-{a:<{width}}" for h, a in games)
        rest = f"   idle: {' '.join(idle)}" if idle else ""
        print(f"round {fmt(round_):>3}:  {cells}{rest}", file=out)


def print_tables_report(tables: ModelTables, X: Schedule, score: tuple[int, ...],
                        problems: Sequence[str], out: TextIO) -> None:
    unplaced = unplaced_games(X)
    rest = score[0] - tables.p * len(unplaced)
    print(f"total cost: {score[0]} (rest penalties {rest} + {len(unplaced)} unplaced x "
          f"p={tables.p})", file=out)
    if unplaced:
        print(f"timetable: INCOMPLETE, {len(unplaced)} games unplaced: "
              + ", ".join(f"{h}-{a}" for h, a in unplaced[:30]), file=out)
    if problems:
        print(f"constraint check: FAILED, {len(problems)} violations", file=out)
        for problem in problems:
            print(f"  {problem}", file=out)
    else:
        print(f"constraint check: ok ({len(scheduled_games(X))} games: pairs once, one game per "
              f"team and round, separation m={tables.m}, home and away rounds, "
              f"r_max={tables.r_max})", file=out)


def tables_json(tables: ModelTables, X: Schedule, score: tuple[int, ...],
                problems: Sequence[str], extra: dict[str, Any]) -> dict[str, Any]:
    unplaced = unplaced_games(X)
    return {
        "kind": "tables",
        "instance": tables.to_json(),
        "infeasibility": len(problems) + len(unplaced),
        "objective": score[0],
        "complete": not unplaced,
        "cost": {"total": score[0], "rest_penalty": score[0] - tables.p * len(unplaced),
                 "unplaced": len(unplaced)},
        "games": [{"round": json_number(r), "home": h, "away": a}
                  for r, h, a in scheduled_games(X)],
        "unplaced": [{"home": h, "away": a} for h, a in unplaced],
        "problems": list(problems),
        **extra,
    }


def move_lines(moves: dict[str, dict[str, int]], rates: dict[str, float]) -> list[str]:
    """Per move kind: tried, accepted, improving; then the rates of local and solve moves."""
    lines = [f"{kind}: {c['tried']} tried, {c['accepted']} accepted, {c['improving']} improving"
             for kind, c in moves.items() if c["tried"]]
    if rates:
        lines.append(f"{rates['local']:.0f} local moves/s, {rates['solve']:.0f} solve moves/s")
    return lines


def print_solve_times(seconds: Sequence[float], out: TextIO) -> None:
    if seconds:
        print(f"solve: {len(seconds)} calls, {statistics.fmean(seconds) * 1e6:.1f} us mean, "
              f"{max(seconds) * 1e6:.1f} us max", file=out)
