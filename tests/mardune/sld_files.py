"""Result files (.sld) of the settlement program, built for the tests and the
benchmark in the shape the program writes them: CR LF line ends, a header
naming the input file, a results block with one block per vertical
(coordinates, depths, leakages, drained layers, stresses, time-settlement per
load, data at each time and at fixed times) and residual-settlement blocks.

Each block function returns the block's lines; `join` makes the text."""
import random

HEADER = [
    "Dump file for Mardune",
    "=" * 78,
    "COMPANY    : Ostrel test files",
    "",
    "DATE       :      1/1/1900",
    "TIME       :      00:00:00",
    "FILENAME   : {file_name}",
    "CREATED BY : Mardune version 24.1",
    "==========================    BEGINNING OF DATA     ==========================",
    "[Input Data]",
    "[Calculation Type]",
    "One-dimensional",
    "[End of Calculation Type]",
    "[End of Input Data]",
]


def join(lines, eol="\r\n"):
    """The text of `lines`, each ended by `eol` (a string, or a list of them
    used in turn, for mixed line ends)."""
    if isinstance(eol, str):
        return "".join(line + eol for line in lines)
    return "".join(line + eol[i % len(eol)] for i, line in enumerate(lines))


def counted(head, values, count=None):
    """A depths, leakages or drained-layers block: a count line, then one
    value a line."""
    count_line = f"{len(values) if count is None else count:7d}  =  {head} count"
    return [f"[{head}]", count_line, *values, f"[End of {head}]"]


def depths(values, count=None):
    return counted("Depths", values, count)


def leakages(values, count=None):
    return counted("Leakages", values, count)


def drained_layers(values, count=None):
    return counted("Drained Layers", values, count)


def coordinates(x="25.000", z="-5.000"):
    return [f"{x:>14}  =  X co-ordinate", f"{z:>14}  =  Z co-ordinate"]


def stresses(names, rows, count_line=None):
    # The program ends the count line in a blank.
    if count_line is None:
        count_line = f"{len(rows):7d}  =  Depth step count "
    return ["[Stresses]", "[Column Indication]", *names, "[End of Column Indication]", "[Stress Data]", count_line,
            *rows, "[End of Stress Data]", "[End of Stresses]"]


def time_settlement(rows, loads=1, times=None):
    return ["[Time-Settlement per Load]", f"{len(rows) if times is None else times:7d}  =  Time step count ",
            f"{loads:7d}  =  Load step count ", *rows, "[End of Time-Settlement per Load]"]


def at_time(time, rows, fixed=False):
    head = "Vertical Data at Fixed Time" if fixed else "Vertical Data at Time"
    return [f"[{head}]", f"{time:>14} = Time in days", *rows, f"[End of {head}]"]


def time_dependent(names, blocks, end="[End of Time dependent Data]"):
    """`blocks`: lists of lines, such as at_time() makes."""
    return ["[Time-dependent Data]", "[Column Indication]", *names, "[End of Column Indication]",
            *(line for block in blocks for line in block), end]


def vertical(*parts):
    return ["[Vertical]", *(line for part in parts for line in part), "[End of Vertical]"]


def residual(names, rows, count=None):
    """A residual-settlements block; one without rows has its end line right
    after its data line."""
    return ["[RESIDUAL SETTLEMENTS]", "[Column Indication]", *names, "[End of Column Indication]", "[DATA COUNT]",
            f"{len(rows) if count is None else count:7d} = Data count", "[END OF DATA COUNT]",
            "[RESIDUAL SETTLEMENT DATA]", *rows, "[END OF RESIDUAL SETTLEMENT DATA]"]


def results(*parts):
    return ["[Results]", *(line for part in parts for line in part), "[End of Results]"]


def result_file(*parts, file_name="C:\\Projects\\Embankment\\model.sli", header=True):
    head = [line.format(file_name=file_name) for line in HEADER] if header else []
    return head + results(*parts)


# ---- realistic files ---------------------------------------------------------------------------

STRESS_NAMES = ["Depth", "Initial stress", "Final stress", "Preconsolidation stress", "Hydrostatic pressure",
                "Loading", "Primary settlement", "Secondary settlement"]
DATA_NAMES = ["Depth", "Settlement", "Excess pore pressure"]
RESIDUAL_NAMES = ["Vertical", "Time", "Settlement", "Part of final settlement"]


def number(value, width=12):
    return f"{value:{width}.4E}" if abs(value) >= 1e4 or (value and abs(value) < 1e-3) else f"{value:{width}.4f}"


def row(values, width=12):
    return "".join(number(v, width) for v in values)


def realistic_vertical(rng, index, times, depth_count, loads=1, fixed_times=3):
    levels = [2.0 - 0.5 * i for i in range(depth_count)]
    time_values = [0.1 * 1.05 ** i for i in range(times)]
    settlement_rows = [row([t] + [-0.001 * (k + 1) * rng.random() * (1 + i) for k in range(loads)])
                       for i, t in enumerate(time_values)]
    stress_rows = [row([d] + [rng.uniform(0, 300) for _ in STRESS_NAMES[1:]]) for d in levels]

    def block(time, fixed=False):
        rows = ["".join(f"{v:10.3f}" for v in (d, -rng.random() * 0.5, rng.uniform(-20, 20))) for d in levels]
        return at_time(f"{time:.6f}", rows, fixed)

    blocks = [block(t) for t in time_values] + [block(10.0 ** k, fixed=True) for k in range(fixed_times)]
    return vertical(
        coordinates(f"{10.0 * index:.3f}", "0.000"),
        depths([f"{d:12.3f}" for d in levels]),
        leakages([number(0.0) for _ in levels[1:]]),
        drained_layers([f"{rng.randint(0, 1):6d}" for _ in range(2)]),
        stresses(STRESS_NAMES, stress_rows),
        time_settlement(settlement_rows, loads),
        time_dependent(DATA_NAMES, blocks),
    )


def realistic_file(verticals=2, times=5, depth_count=4, loads=1, seed=0, residual_rows=True,
                   second_residual=False, eol="\r\n"):
    """A result file as the program writes one. With `residual_rows` false
    its residual block has no rows; `second_residual` adds another block
    further on, as some files hold."""
    rng = random.Random(seed)
    parts = [["[Verticals Count]", f"{verticals:7d} = Vertical count", "[End of Verticals Count]"]]
    parts += [realistic_vertical(rng, i + 1, times, depth_count, loads) for i in range(verticals)]
    rows = [f"{v + 1:6d}" + row([t, -rng.random(), rng.random()]) for v in range(verticals)
            for t in (100.0, 1000.0, 10000.0)] if residual_rows else []
    parts.append(residual(RESIDUAL_NAMES, rows))
    if second_residual:
        parts.append(["[Residual Settlements Summary]", "[End of Residual Settlements Summary]"])
        parts.append(residual(RESIDUAL_NAMES, [f"{v + 1:6d}" + row([50.0, -1.0, 1.0]) for v in range(verticals)]))
    return join(result_file(*parts), eol)
