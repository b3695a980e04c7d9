"""The timetable as a teams x slots grid, and the improvement curve, in one PNG."""

from __future__ import annotations

import sys
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np

from .files import image_format, write_atomic

HOME_COLOUR = "#1f5fa8"
AWAY_COLOUR = "#cfe0f3"
HARD_COLOUR = "#d62728"
# A grid of ITC2021's size (20 teams, 38 slots) is drawn at full size. Past these, the figure
# stops growing, as its canvas and the image's resampling grow with its area (4.3 GB for 200
# teams at full size), and the cells lose their opponent numbers, one text each (ten seconds
# per 10,000), which no one could read there anyway.
MAX_WIDTH, MAX_HEIGHT = 30.0, 24.0  # inches, at 110 dpi
MAX_LABELLED_CELLS = 5000
MAX_GRID_CELLS = 1_000_000  # a grid past this is not drawn: its image alone takes gigabytes
MAX_TICKS = 100  # per axis


def matplotlib_hint() -> str:
    return (f"note: --plot needs matplotlib ({sys.executable} -m pip install matplotlib); "
            "no plot drawn")


def load_pyplot() -> Any:
    """pyplot on the Agg backend, or None (after printing how to install it)."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print(matplotlib_hint(), file=sys.stderr)
        return None
    return plt


def plot_timetable(path: str, image_kind: str, title: str, n_teams: int, columns: Sequence[str],
                   cells: Sequence[tuple[int, int, int, bool]],
                   marked: Mapping[tuple[int, int], int], curve: Sequence[tuple[int, int]],
                   curve_labels: tuple[str, str]) -> bool:
    """Draws the grid and the curve into path as an image of image_kind (png, pdf, svg); returns
    False when matplotlib is missing or the grid has more than MAX_GRID_CELLS cells (after
    a note on standard error), raises OSError when the file cannot be written.

    cells: (team, column, opponent, at home); marked: per (team, column) cell, how
    many violated hard constraints count it; curve: per pass, the best so far as
    (first, second), compared first by first, named by curve_labels
    (infeasibility and objective, or unplaced and cost). No curve, no curve panels.
    """
    if n_teams * len(columns) > MAX_GRID_CELLS:
        print(f"note: --plot: a grid of {n_teams} teams x {len(columns):,} columns has more "
              f"than {MAX_GRID_CELLS:,} cells; no plot drawn", file=sys.stderr)
        return False
    plt = load_pyplot()
    if plt is None:
        return False
    width = min(max(8.0, 0.36 * len(columns) + 2.0), MAX_WIDTH)
    if curve:
        figure, (grid, first, second) = plt.subplots(
            3, 1, figsize=(width, min(0.34 * n_teams + 6.0, MAX_HEIGHT)),
            gridspec_kw={"height_ratios": [min(max(n_teams, 4), 50), 3.5, 3.5]})
        draw_curve(first, second, curve, curve_labels)
    else:
        figure, grid = plt.subplots(figsize=(width, min(0.34 * n_teams + 1.5, MAX_HEIGHT)))
    draw_grid(grid, title, n_teams, columns, cells, marked)
    figure.tight_layout()
    try:
        write_atomic(path, lambda file: figure.savefig(file, format=image_kind, dpi=110))
    finally:
        plt.close(figure)
    return True


def draw_grid(grid: Any, title: str, n_teams: int, columns: Sequence[str],
              cells: Sequence[tuple[int, int, int, bool]],
              marked: Mapping[tuple[int, int], int]) -> None:
    from matplotlib.collections import PatchCollection
    from matplotlib.colors import ListedColormap
    from matplotlib.patches import Patch, Rectangle

    labelled = n_teams * len(columns) <= MAX_LABELLED_CELLS
    kind = np.zeros((n_teams, len(columns)), dtype=np.int8)
    for team, column, opponent, at_home in cells:
        kind[team, column] = 2 if at_home else 1
        if labelled:
            grid.text(column, team, str(opponent), ha="center", va="center", fontsize=6.5,
                      color="white" if at_home else "black")
    grid.imshow(kind, cmap=ListedColormap(["white", AWAY_COLOUR, HOME_COLOUR]), vmin=0, vmax=2,
                aspect="auto", interpolation="nearest")
    # Thicker where more violations meet, and the count where there are several; one
    # collection, as a patch each took a minute for 80,000 cells.
    grid.add_collection(PatchCollection(
        [Rectangle((column - 0.45, team - 0.45), 0.9, 0.9) for team, column in marked],
        facecolor="none", edgecolor=HARD_COLOUR,
        linewidths=[0.8 + 0.5 * min(count, 4) for count in marked.values()]))
    for (team, column), count in marked.items():
        if count > 1 and labelled:
            grid.text(column + 0.42, team - 0.42, str(count), ha="right", va="top",
                      fontsize=5, color=HARD_COLOUR, fontweight="bold")
    grid.set_xlim(-0.5, len(columns) - 0.5)
    shown = range(0, len(columns), -(-len(columns) // MAX_TICKS))
    grid.set_xticks(shown, [columns[c] for c in shown], fontsize=7)
    shown = range(0, n_teams, -(-n_teams // MAX_TICKS))
    grid.set_yticks(shown, [str(t) for t in shown], fontsize=7)
    grid.set_xlabel("slot" if columns and columns[0] == "0" else "round")
    grid.set_ylabel("team")
    grid.set_title(title, fontsize=10)
    numbered = " (opponent)" if labelled else ""
    legend = [Patch(color=HOME_COLOUR, label=f"home{numbered}"),
              Patch(color=AWAY_COLOUR, label=f"away{numbered}")]
    if marked:
        legend.append(Patch(fill=False, edgecolor=HARD_COLOUR,
                            label="hard violation\n(number: how many)"))
    grid.legend(handles=legend, loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=7)


def draw_curve(first: Any, second: Any, curve: Sequence[tuple[int, int]],
               labels: tuple[str, str]) -> None:
    """The best so far, one panel per value. The second value is drawn in pieces, one per
    level of the first, since it may rise where the first falls (dotted lines)."""
    from matplotlib.ticker import MaxNLocator

    passes = range(len(curve))
    first.step(passes, [c[0] for c in curve], where="post", color=HARD_COLOUR)
    first.set_ylabel(labels[0], fontsize=8)
    first.set_title(f"best so far: {labels[0]} first, then {labels[1]} (where {labels[0]} "
                    f"falls, dotted, {labels[1]} may rise)", fontsize=9)
    drops = [k for k in range(1, len(curve)) if curve[k][0] != curve[k - 1][0]]
    start = 0
    for end in [*drops, len(curve)]:
        piece = [*range(start, end), min(end, len(curve) - 1)]  # on until the next drop
        second.step(piece, [curve[k][1] for k in piece[:-1]] + [curve[end - 1][1]],
                    where="post", color=HOME_COLOUR)
        start = end
    for k in drops:
        for axes in (first, second):
            axes.axvline(k, color="grey", linestyle=":", linewidth=0.8)
    second.set_ylabel(labels[1], fontsize=8)
    second.set_xlabel("improvement pass (best restart)")
    for axes in (first, second):
        # One tick is enough where the curve is flat or a single pass: integer ticks
        # there would fall back to fractions of a pass and of a violation.
        axes.yaxis.set_major_locator(MaxNLocator(integer=True, min_n_ticks=1))
        axes.xaxis.set_major_locator(MaxNLocator(integer=True, min_n_ticks=1))
