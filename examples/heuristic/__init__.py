"""An example timetabling tool built on brisval's exact home-team solve.

Start your own heuristic here. One module per concern, each readable on its own:

- readers.py: instances (ITC2021 XML, the project's JSON tables) and ITC2021 solutions
- itc.py, tables.py: the instance data; the embedded and generated instances
- schedule.py: the schedule array X that solve plans in, and the circle method
- conversion.py: what of an ITC2021 instance the module's model expresses
- problems.py: per instance kind, the models, masks and score the heuristic uses
- search.py: the heuristic (construction with solve, ruin and recreate)
- evaluation.py, neighbourhoods.py, moves.py: ITC2021 moves scored exactly and incrementally
  (compiled with Numba), the round-robin neighbourhoods, and a timetable under local search
- annealing.py: the ITC2021 improvement (staged simulated annealing with solve moves)
- restarts.py: restarts in this process, local worker processes or a Dask cluster
- checker.py: the structure and the nine ITC2021 constraint families, independent of brisval
- outputs.py, plot.py: text, JSON, solution XML, and the PNG
- cli.py: the command line (`python -m heuristic --help`)
"""
