"""Reading instances and solutions: the project's JSON tables and ITC2021 XML.

`read_instance` tells the two kinds apart by content. XML is parsed with
defusedxml and any document type declaration is refused, so an entity bomb or
an external entity never reaches the parser. Every problem is an InputError
whose message names the place (table and key, or constraint and attribute)
and the offending value.
"""

from __future__ import annotations

import dataclasses
import json
import math
import re
import xml.etree.ElementTree as ET
from collections.abc import Callable, Sequence
from typing import Any

import defusedxml
import defusedxml.ElementTree as SafeET

from .files import MAX_INPUT_BYTES, PathError, read_capped
from .itc import FAMILIES, Constraint, Game, ItcInstance
from .tables import ModelTables

# Limits on what an input may ask for, so that a typo or a hostile file is an error
# message instead of an exhausted memory or an overflow in the module.
MAX_TEAMS = 200  # the construction takes about a minute at 200 teams
MAX_ROUND = 10**6  # rounds, gaps, m and r_max
MAX_HOME_ROUNDS = 2000  # candidate home rounds per team (one solve prices rounds x teams)
MAX_COST = 2**40  # |p| and |penalty|: four gaps and p per unplaced game stay far from 2^63
MAX_ITC_VALUE = 10**6  # an ITC2021 min, max, intp or penalty: the search counts in int64
# Cells of the capacity and game constraints in all (see Constraint.tallied_cells): the ten
# competition instances here list 218 to 21,650; a million took 13 s and 0.7 GB to set up.
MAX_TALLIED_CELLS = 10**6
LIMITS_TEXT = (f"at most {MAX_TEAMS} teams; rounds, gaps, m and r_max in 0..{MAX_ROUND}; at "
               f"most {MAX_HOME_ROUNDS} home rounds per team; p in 0..2^40, penalties in "
               f"-2^40..2^40; ITC2021 min, max, intp and penalty in 0..{MAX_ITC_VALUE}, and "
               f"CA1-CA4 and GA1 over at most {MAX_TALLIED_CELLS:,} (team, slot, venue) cells "
               f"in all; files "
               f"of at most {MAX_INPUT_BYTES // 2**20} MiB")


def whole_number(digits: str) -> int:
    """The value of a run of ASCII digits (surrounding spaces allowed). One of more digits
    than any limit here reads as 10**30: Python refuses to convert more than 4300."""
    significant = digits.strip().lstrip("0")
    return int(significant or "0") if len(significant) <= 30 else 10**30


class InputError(ValueError):
    """An input file that cannot be used; the message says where and why."""


def shorten(values: Sequence[Any], shown: int = 8) -> str:
    """A list for a message: the first few items, and how many there are in all."""
    if len(values) <= shown:
        return "[" + ", ".join(map(str, values)) + "]"
    return "[" + ", ".join(map(str, values[:shown])) + f", ... ({len(values)} in all)]"


# --------------------------------------------------------------------------
# Files


def read_instance(path: str, notes: list[str] | None = None) -> ModelTables | ItcInstance:
    """The project's JSON tables or an ITC2021 instance, whichever the file holds; what the
    user should know about how it was read goes to notes."""
    text = read_text(path)
    start = text.lstrip("\ufeff \t\r\n")[:1]
    if start in ("{", "["):
        return tables_from_json(parse_json(text), notes)
    if start == "<":
        return itc_from_xml(parse_xml(text, "Instance"))
    raise InputError("neither a JSON instance nor an ITC2021 XML instance "
                     f"(the file starts with {start!r})")


def read_text(path: str) -> str:
    try:
        return read_capped(path).decode("utf-8")
    except OSError as exc:
        raise InputError(f"cannot read the file: {exc.strerror or exc}") from exc
    except (PathError, UnicodeDecodeError) as exc:
        raise InputError(f"cannot read the file: {exc}") from exc


def parse_json(text: str) -> Any:
    try:
        return json.loads(text)
    except json.JSONDecodeError as exc:
        raise InputError(f"not valid JSON: {exc}") from exc
    except RecursionError as exc:
        raise InputError("cannot read the JSON: nested too deeply") from exc
    except ValueError as exc:  # a whole number of more digits than Python converts
        raise InputError(f"cannot read the JSON: {exc}") from exc


def parse_xml(text: str, root_tag: str) -> ET.Element:
    """The root element, after refusing DTDs, entities and external references."""
    try:
        root: ET.Element = SafeET.fromstring(text, forbid_dtd=True)
    except defusedxml.DTDForbidden as exc:
        raise InputError("refused: the file has a document type declaration (DTD), which can "
                         "define entity expansions (an XML bomb) or external entities; "
                         "ITC2021 files have none") from exc
    except defusedxml.EntitiesForbidden as exc:
        raise InputError("refused: the file declares entities (a possible XML bomb)") from exc
    except defusedxml.ExternalReferenceForbidden as exc:
        raise InputError("refused: the file refers to an external resource") from exc
    except ET.ParseError as exc:
        raise InputError(f"not well-formed XML: {exc}") from exc
    if root.tag != root_tag:
        what = "ITC2021 instance" if root_tag == "Instance" else "ITC2021 solution"
        raise InputError(f"not an {what}: the root element is <{root.tag}>, "
                         f"expected <{root_tag}>")
    return root


# --------------------------------------------------------------------------
# The project's JSON tables

TABLE_KEYS = ("n_teams", "sets_home", "sets_forbidden", "m", "p", "r_max", "penalties")


def tables_from_json(data: Any, notes: list[str] | None = None) -> ModelTables:
    """The model's tables, on their own or inside a timetable written by --json (of whose
    games a note in notes says that they are not read)."""
    if isinstance(data, dict) and data.get("kind") == "itc2021":
        raise InputError("a timetable written by --json for an ITC2021 instance: give the "
                         "instance's XML to --instance, and check a solution with --evaluate "
                         "(an XML file as --out writes it)")
    if isinstance(data, dict) and isinstance(data.get("instance"), dict):
        data = data["instance"]
        if notes is not None:
            notes.append("a timetable written by --json: only its tables are read, its games "
                         "are not (a new timetable is built)")
    if not isinstance(data, dict):
        raise InputError("a JSON instance is an object with the keys " + ", ".join(TABLE_KEYS))
    missing = [key for key in TABLE_KEYS if key not in data]
    if missing:
        raise InputError(f"missing keys: {', '.join(missing)}")
    n_teams = json_int(data["n_teams"], "n_teams", 2, MAX_TEAMS)
    teams = range(n_teams)
    sets_home = json_table(data["sets_home"], "sets_home", teams,
                           lambda v, where: json_list(v, where, json_round, MAX_HOME_ROUNDS))
    sets_forbidden = json_table(data["sets_forbidden"], "sets_forbidden", teams,
                                lambda v, where: json_list(v, where, json_round_index))
    penalties = json_table(data["penalties"], "penalties", range(MAX_ROUND + 1),
                           lambda v, where: json_int(v, where, -MAX_COST, MAX_COST))
    without_rounds = [t for t in teams if t not in sets_home]
    if without_rounds:
        raise InputError(f"sets_home: no entry for teams {shorten(without_rounds)}")
    return ModelTables(
        n_teams=n_teams, sets_home=sets_home, sets_forbidden=sets_forbidden,
        m=json_int(data["m"], "m", 0, MAX_ROUND), p=json_int(data["p"], "p", 0, MAX_COST),
        r_max=json_int(data["r_max"], "r_max", 0, MAX_ROUND), penalties=penalties)


def json_int(value: Any, where: str, low: int, high: int) -> int:
    # bool is an int in Python, but `true` is not a number in a table.
    if isinstance(value, bool) or not isinstance(value, int):
        raise InputError(f"{where}: expected an integer, got {json.dumps(value)}")
    if not low <= value <= high:
        raise InputError(f"{where}: {value} is out of range {low}..{high}")
    return value


def json_round_index(value: Any, where: str) -> int:
    return json_int(value, where, 0, MAX_ROUND)


def json_round(value: Any, where: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise InputError(f"{where}: expected a round number, got {json.dumps(value)}")
    if not 0 <= value <= MAX_ROUND:
        raise InputError(f"{where}: {value} is out of range 0..{MAX_ROUND}")
    return float(value)


def json_list[T](value: Any, where: str, item: Callable[[Any, str], T],
                 longest: int = MAX_ROUND) -> list[T]:
    # A string is a sequence too: "45" must not turn into the rounds 4 and 5.
    if not isinstance(value, list):
        raise InputError(f"{where}: expected a list of rounds, got {shorten_json(value)}")
    if len(value) > longest:
        raise InputError(f"{where}: {len(value)} rounds, at most {longest} allowed")
    return [item(v, f"{where}[{k}]") for k, v in enumerate(value)]


def shorten_json(value: Any, longest: int = 80) -> str:
    text = json.dumps(value)
    return text if len(text) <= longest else text[:longest] + "..."


def json_table[T](value: Any, table: str, teams: range,
                  item: Callable[[Any, str], T]) -> dict[int, T]:
    """A JSON object keyed by non-negative integers in teams (team indexes or gaps)."""
    if not isinstance(value, dict):
        raise InputError(f"{table}: expected an object, got {shorten_json(value)}")
    result = {}
    for key, entry in value.items():
        if not re.fullmatch(r"[0-9]+", key):
            raise InputError(f"{table}: key {key!r} is not a non-negative integer")
        index = whole_number(key)
        if index not in teams:
            what = "a team" if table != "penalties" else "a gap"
            raise InputError(f"{table}: key {key!r} is not {what} (0..{len(teams) - 1})")
        result[index] = item(entry, f"{table}[{key!r}]")
    return result


# --------------------------------------------------------------------------
# ITC2021 instances

MODES = {"H", "A", "HA"}

# Per family: the list attributes, whether they hold teams or slots, then the other
# attributes with the values they may take (None: a non-negative integer).
FAMILY_ATTRIBUTES: dict[str, tuple[dict[str, str], dict[str, set[str] | None]]] = {
    "CA1": ({"teams": "team", "slots": "slot"}, {"mode": {"H", "A"}, "max": None}),
    "CA2": ({"teams1": "team", "teams2": "team", "slots": "slot"},
            {"mode1": MODES, "mode2": {"GLOBAL"}, "max": None}),
    "CA3": ({"teams1": "team", "teams2": "team"},
            {"mode1": MODES, "mode2": {"SLOTS"}, "max": None, "intp": None}),
    "CA4": ({"teams1": "team", "teams2": "team", "slots": "slot"},
            {"mode1": MODES, "mode2": {"GLOBAL", "EVERY"}, "max": None}),
    "GA1": ({"slots": "slot"}, {"max": None}),
    "BR1": ({"teams": "team", "slots": "slot"}, {"mode1": {"LEQ"}, "mode2": MODES, "intp": None}),
    "BR2": ({"teams": "team", "slots": "slot"},
            {"homeMode": {"HA"}, "mode2": {"LEQ"}, "intp": None}),
    "FA2": ({"teams": "team", "slots": "slot"}, {"mode": {"H"}, "intp": None}),
    "SE1": ({"teams": "team"}, {"mode1": {"SLOTS"}, "min": None}),
}
# Where the families keep the venue mode that the checker reads.
MODE_ATTRIBUTE = {"CA1": "mode", "CA2": "mode1", "CA3": "mode1", "CA4": "mode1",
                  "BR1": "mode2", "BR2": "homeMode", "FA2": "mode"}


def itc_from_xml(root: ET.Element) -> ItcInstance:
    name = (root.findtext("MetaData/InstanceName") or "").strip() or "unnamed"
    phased = read_format(root)
    n_teams = count_resources(root, "Teams/team", "team")
    if not 2 <= n_teams <= MAX_TEAMS or n_teams % 2:
        raise InputError(f"Resources/Teams: an even number of teams in 2..{MAX_TEAMS} is "
                         f"needed (a compact double round robin), found {n_teams}")
    n_slots = count_resources(root, "Slots/slot", "slot")
    if n_slots != 2 * (n_teams - 1):
        raise InputError(f"Resources/Slots: a compact double round robin of {n_teams} teams has "
                         f"{2 * (n_teams - 1)} slots, found {n_slots}")
    constraints = []
    ordinals: dict[str, int] = {}
    groups = root.find("Constraints")
    for group in groups if groups is not None else []:
        if group.tag in FAMILIES:  # it would read as an empty group, and count nothing
            raise InputError(f"Constraints: <{group.tag}> must sit in a group of constraints "
                             f"(e.g. <Constraints><CapacityConstraints><CA1 .../>)")
        for element in group:
            if element.tag not in FAMILIES:
                raise InputError(f"Constraints/{group.tag}: unknown constraint <{element.tag}> "
                                 f"(known: {', '.join(FAMILIES)})")
            ordinals[element.tag] = ordinals.get(element.tag, 0) + 1
            reader = ConstraintReader(element, ordinals[element.tag], n_teams, n_slots)
            constraints.append(reader.constraint())
    cells = sum(c.tallied_cells(n_slots) for c in constraints)
    if cells > MAX_TALLIED_CELLS:
        raise InputError(f"Constraints: CA1-CA4 and GA1 count games in {cells:,} (team, slot, "
                         f"venue) cells in all; at most {MAX_TALLIED_CELLS:,}")
    competition = (root.findtext("MetaData/Contributor") or "").strip() == "ITC2021"
    return ItcInstance(name=name, n_teams=n_teams, phased=phased, constraints=tuple(constraints),
                       competition=competition)


def count_resources(root: ET.Element, path: str, kind: str) -> int:
    """Number of teams or slots; their ids must be 0, 1, ... in any order."""
    ids = []
    for k, element in enumerate(root.findall(f"Resources/{path}"), 1):
        value = element.get("id")
        if value is None or not re.fullmatch(r"[0-9]+", value.strip()):
            raise InputError(f"Resources: {kind} #{k}: attribute id: expected a non-negative "
                             f"integer, got {value!r}")
        ids.append(whole_number(value))
    if sorted(ids) != list(range(len(ids))):
        raise InputError(f"Resources: the {kind} ids must be 0..{len(ids) - 1}, "
                         f"got {shorten(sorted(ids))}")
    return len(ids)


def read_format(root: ET.Element) -> bool:
    """Checks the tournament format; returns whether it is phased."""
    fmt = root.find("Structure/Format")
    if fmt is None:
        raise InputError("not an ITC2021 instance: Structure/Format is missing")
    expected = {"numberRoundRobin": {"2"}, "compactness": {"C"}, "gameMode": {"P", "NULL"}}
    values = {}
    for tag, allowed in expected.items():
        value = (fmt.findtext(tag) or "").strip()
        if value not in allowed:
            raise InputError(f"Structure/Format/{tag}: {value!r} is not supported "
                             f"(expected {' or '.join(sorted(allowed))})")
        values[tag] = value
    return values["gameMode"] == "P"


@dataclasses.dataclass
class ConstraintReader:
    """Reads one constraint element; every error names the constraint and the attribute."""

    element: ET.Element
    ordinal: int
    n_teams: int
    n_slots: int

    def fail(self, attribute: str, problem: str) -> InputError:
        value = self.element.get(attribute)
        shown = "missing" if value is None else f"value {value!r}"
        return InputError(f"{self.element.tag} #{self.ordinal}: attribute {attribute}: "
                          f"{problem} ({shown})")

    def text(self, attribute: str) -> str:
        value = self.element.get(attribute)
        if value is None:
            raise self.fail(attribute, "required")
        return value.strip()

    def number(self, attribute: str, default: int | None = None) -> int:
        if default is not None and self.element.get(attribute) is None:
            return default
        value = self.text(attribute)
        if not re.fullmatch(r"[0-9]+", value):
            raise self.fail(attribute, "expected a non-negative integer")
        number = whole_number(value)
        if number > MAX_ITC_VALUE:
            raise self.fail(attribute, f"expected at most {MAX_ITC_VALUE:,}")
        return number

    def choice(self, attribute: str, allowed: set[str]) -> str:
        value = self.text(attribute)
        if value not in allowed:
            raise self.fail(attribute, f"unknown mode, expected {' or '.join(sorted(allowed))}")
        return value

    def ids(self, attribute: str, kind: str) -> tuple[int, ...]:
        limit = self.n_teams if kind == "team" else self.n_slots
        result = []
        for item in filter(None, (part.strip() for part in self.text(attribute).split(";"))):
            # isdecimal() alone would take other scripts' digits too
            value = whole_number(item) if item.isascii() and item.isdecimal() else limit
            if value >= limit:
                raise self.fail(attribute, f"{kind} {item!r} out of range 0..{limit - 1}")
            result.append(value)
        if not result:
            raise self.fail(attribute, f"no {kind} listed")
        return tuple(result)

    def meetings(self) -> tuple[tuple[int, int], ...]:
        result = []
        for item in filter(None, (part.strip() for part in self.text("meetings").split(";"))):
            parts = item.split(",")
            if (len(parts) != 2 or not all(re.fullmatch(r"\s*[0-9]+\s*", p) for p in parts)
                    or max(map(whole_number, parts)) >= self.n_teams
                    or whole_number(parts[0]) == whole_number(parts[1])):
                raise self.fail("meetings", f"meeting {item!r} is not 'home,away' of two teams "
                                f"in 0..{self.n_teams - 1}")
            result.append((whole_number(parts[0]), whole_number(parts[1])))
        if not result:
            raise self.fail("meetings", "no meeting listed")
        return tuple(result)

    def constraint(self) -> Constraint:
        family = self.element.tag
        lists, others = FAMILY_ATTRIBUTES[family]
        values: dict[str, Any] = {name: self.ids(name, kind) for name, kind in lists.items()}
        for name, allowed in others.items():
            values[name] = self.number(name) if allowed is None else self.choice(name, allowed)
        kind = self.choice("type", {"HARD", "SOFT"})
        fields: dict[str, Any] = {
            "teams": values.get("teams", values.get("teams1", ())),
            "teams2": values.get("teams2", ()),
            "slots": values.get("slots", ()),
            "min": values.get("min", self.number("min", default=0)),
            "max": values.get("max", 0),
            "intp": values.get("intp", 0),
        }
        if family in MODE_ATTRIBUTE:
            fields["mode"] = values[MODE_ATTRIBUTE[family]]
        if family in ("CA2", "CA3", "CA4"):
            fields["mode2"] = values["mode2"]
        if family == "GA1":
            fields["meetings"] = self.meetings()
        return Constraint(family=family, ordinal=self.ordinal, hard=kind == "HARD",
                          penalty=self.number("penalty"), **fields)


# --------------------------------------------------------------------------
# ITC2021 solutions


@dataclasses.dataclass(frozen=True)
class Solution:
    games: list[Game]
    infeasibility: int | None  # as recorded in the file, if it records them
    objective: int | None
    instance_name: str | None = None  # MetaData/InstanceName, if the file has one


def comparable_name(name: str) -> str:
    """An instance name as the real files spell it in any of their ways: "Early 1",
    '"Early 1"', "ITC2021_Early_01.xml" and "early1" are all "early1"."""
    text = name.strip().strip('"').strip()
    text = re.sub(r"(?i)^ITC2021_", "", text)
    text = re.sub(r"(?i)\.xml$", "", text)
    text = re.sub(r"[\s_]+", "", text).casefold()
    return re.sub(r"(?<![0-9])0+(?=[0-9])", "", text)


def read_solution(path: str, instance: ItcInstance) -> Solution:
    root = parse_xml(read_text(path), "Solution")
    games = []
    for k, element in enumerate(root.iter("ScheduledMatch"), 1):
        game = []
        for attribute, limit in (("home", instance.n_teams), ("away", instance.n_teams),
                                 ("slot", instance.n_slots)):
            value = (element.get(attribute) or "").strip()
            if not re.fullmatch(r"[0-9]+", value) or whole_number(value) >= limit:
                raise InputError(f"ScheduledMatch #{k}: attribute {attribute}: expected "
                                 f"0..{limit - 1}, got {element.get(attribute)!r}")
            game.append(whole_number(value))
        if game[0] == game[1]:
            raise InputError(f"ScheduledMatch #{k}: team {game[0]} plays itself "
                             f"(home={game[0]}, away={game[1]}, slot {game[2]})")
        games.append((game[0], game[1], game[2]))
    recorded = root.find("MetaData/ObjectiveValue")

    def recorded_value(name: str) -> int | None:
        value = recorded.get(name) if recorded is not None else None
        # A value that no checker could give (a sign, other digits, 31 digits or more) is none.
        if value is None or not re.fullmatch(r"[0-9]{1,30}", value.strip()):
            return None
        return int(value)

    name = root.findtext("MetaData/InstanceName")
    return Solution(games, recorded_value("infeasibility"), recorded_value("objective"),
                    name.strip() if name is not None else None)
