"""The timetable as a teams x slots grid, and the improvement curve, in one PNG."""

from __future__ import annotations

import sys
from collections.abc import Sequence
from typing import Any

from .files import image_format, write_atomic

HOME_COLOUR = "#1f5fa8"
AWAY_COLOUR = "#cfe0f3"
HARD_COLOUR = "#d62728"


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
                   marked: set[tuple[int, int]], curve: Sequence[tuple[int, int]],
                   curve_labels: tuple[str, str]) -> bool:
    """Draws the grid and the curve into path as an image of image_kind (png, pdf, svg); returns
    False when matplotlib is missing, raises OSError when the file cannot be written.

    cells: (team, column, opponent, at home); marked: (team, column) cells that a
    violated hard constraint counts; curve: per pass, (first, second) values
    named by curve_labels (infeasibility and objective, or unplaced and cost).
    """
    plt = load_pyplot()
    if plt is None:
        return False
    from matplotlib.colors import ListedColormap
    from matplotlib.patches import Patch, Rectangle

    width = max(8.0, 0.36 * len(columns) + 2.0)
    figure, (grid, progress) = plt.subplots(
        2, 1, figsize=(width, 0.34 * n_teams + 5.0),
        gridspec_kw={"height_ratios": [max(n_teams, 4), 7]})
    kind = [[0] * len(columns) for _ in range(n_teams)]
    for team, column, opponent, at_home in cells:
        kind[team][column] = 2 if at_home else 1
        grid.text(column, team, str(opponent), ha="center", va="center", fontsize=6.5,
                  color="white" if at_home else "black")
    grid.imshow(kind, cmap=ListedColormap(["white", AWAY_COLOUR, HOME_COLOUR]), vmin=0, vmax=2,
                aspect="auto", interpolation="nearest")
    for team, column in marked:
        grid.add_patch(Rectangle((column - 0.5, team - 0.5), 1, 1, fill=False,
                                 edgecolor=HARD_COLOUR, linewidth=1.6))
    grid.set_xticks(range(len(columns)), columns, fontsize=7)
    grid.set_yticks(range(n_teams), [str(t) for t in range(n_teams)], fontsize=7)
    grid.set_xlabel("slot" if columns and columns[0] == "0" else "round")
    grid.set_ylabel("team")
    grid.set_title(title, fontsize=10)
    grid.legend(handles=[Patch(color=HOME_COLOUR, label="home (opponent)"),
                         Patch(color=AWAY_COLOUR, label="away (opponent)"),
                         Patch(fill=False, edgecolor=HARD_COLOUR, label="hard violation")],
                loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=7)
    draw_curve(progress, curve, curve_labels)
    figure.tight_layout()
    try:
        write_atomic(path, lambda file: figure.savefig(file, format=image_kind, dpi=110))
    finally:
        plt.close(figure)
    return True


def draw_curve(axes: Any, curve: Sequence[tuple[int, int]], labels: tuple[str, str]) -> None:
    from matplotlib.ticker import MaxNLocator

    passes = range(len(curve))
    axes.plot(passes, [c[1] for c in curve], color=HOME_COLOUR, label=labels[1])
    axes.set_xlabel("improvement pass (best restart)")
    axes.set_ylabel(labels[1], color=HOME_COLOUR)
    twin = axes.twinx()
    twin.plot(passes, [c[0] for c in curve], color=HARD_COLOUR, linestyle="--", label=labels[0])
    twin.set_ylabel(labels[0], color=HARD_COLOUR)
    for scale in (axes.yaxis, twin.yaxis, axes.xaxis):
        scale.set_major_locator(MaxNLocator(integer=True))
    axes.set_title("improvement curve", fontsize=9)
