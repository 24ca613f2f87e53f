"""Reading settlement result files (.sld): OutputFileParser against the same
parser written in plain Python with the same compiled patterns.

Files are made in the shape the program writes (tests/mardune/sld_files.py):
one of 100 verticals x 200 time steps x 32 depths (about 23 MB), and a set
of a hundred smaller ones of a few kB to about 2 MB, as a project holds.
Each run constructs a parser on the file's text stream and reads its three
properties; both parsers' outputs are asserted equal. Times are the best of
several runs (the Python parser runs once unless --python-repeat says
otherwise). The native parser's time is also shown for the large file cut
to a quarter and a half of its verticals, per MB, to show that it grows
linearly with the file.

    python benchmarks/sld_parse.py [--repeat N] [--python-repeat N] [--quick]
"""
import argparse
import gc
import io
import pathlib
import random
import sys
import time

from ostrel.errors import ParsingError
from ostrel.external.mardune import OutputFileParser

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "mardune"))
import sld_files  # noqa: E402

P = OutputFileParser


class PythonParser:
    """The result-file parser as plain Python, step by step as specified,
    on the very pattern objects of OutputFileParser."""

    def __init__(self, sld_file):
        self._results = self._parse_results(sld_file.getvalue())

    @property
    def raw_results(self):
        return self._results

    @property
    def vertical_results(self):
        return self._parse_verticals(self._results)

    @property
    def residual_times(self):
        return self._parse_residual_settlements(self._results)

    @classmethod
    def _parse_results(cls, sld_file):
        match = P._RESULTS_PATTERN.search(sld_file)
        if match:
            return match.group(0)
        name_match = P._FILE_NAME_PATTERN.search(sld_file)
        name = name_match.group("path").split("\r")[0].split("\\")[-1] if name_match else "sld-file"
        raise ParsingError(name + " contains no [Results]")

    @classmethod
    def _parse_verticals(cls, results):
        return {number: cls._parse_vertical(match.group(0))
                for number, match in enumerate(P._VERTICAL_PATTERN.finditer(results), start=1)}

    @staticmethod
    def _block_lines(pattern, vertical):
        match = pattern.search(vertical)
        return match.group("data").splitlines()[1:] if match else []

    @staticmethod
    def _columns(names, rows):
        return {name: [float(row.split()[i]) for row in rows] for i, name in enumerate(names)}

    @classmethod
    def _parse_vertical(cls, vertical):
        coordinates = {}
        for match in P._COORDINATE_PATTERN.finditer(vertical):
            coordinates[match.group("axes").lower()] = float(match.group("coordinate"))
        depths = cls._block_lines(P._DEPTHS_PATTERN, vertical)
        leakages = cls._block_lines(P._LEAKAGES_PATTERN, vertical)
        drained_layers = cls._block_lines(P._DRAINED_LAYERS_PATTERN, vertical)

        match = P._STRESSES_PATTERN.search(vertical)
        stresses = cls._columns(match.group("headers").splitlines(), match.group("data").splitlines()) if match else {}

        settlement = {}
        match = P._TIME_SETTLEMENT_PER_LOAD_PATTERN.search(vertical)
        if match:
            load_step_count = int(match.group("load_step_count"))
            time_step_count = int(match.group("time_step_count"))
            rows = [[float(value) for value in line.split()] for line in match.group("data").splitlines()]
            columns = list(zip(*rows))
            settlement = {"load_step_count": load_step_count, "time_step_count": time_step_count,
                          "time": list(columns[0])}
            for k, column in enumerate(columns[1:], start=1):
                settlement[f"load_{k}"] = list(column)

        match = P._TIME_DEPENDENT_DATA_PATTERN.search(vertical)
        names = match.group("headers").splitlines() if match else []
        data = match.group("data") if match else ""
        vertical_data = {}
        for block in P._VERTICAL_DATA_AT_TIME.finditer(data):
            time_in_days = float(block.group("time"))
            vertical_data[time_in_days] = {}
            vertical_data[time_in_days].update(cls._columns(names, block.group("data").splitlines()))

        return {"coordinates": coordinates, "depths": [float(x) for x in depths],
                "leakages": [float(x) for x in leakages], "drained_layers": [float(x) for x in drained_layers],
                "stresses": stresses, "time_settlement_per_load": settlement, "vertical_data": vertical_data}

    @classmethod
    def _parse_residual_settlements(cls, results):
        match = P._RESIDUAL_SETTLEMENTS_PATTERN.search(results)
        names = match.group("headers").splitlines()[1:] if match else []
        rows = (match.group("data") or "").splitlines() if match else []
        residual = {}
        for row in rows:
            fields = row.split()
            values = residual.setdefault(int(fields[0]), {})
            for k, name in enumerate(names, start=1):
                values.setdefault(name, []).append(float(fields[k]))
        return residual


def read(parser_class, text):
    parser = parser_class(io.StringIO(text))
    return parser.raw_results, parser.vertical_results, parser.residual_times


def best(function, repeat):
    """The best time of `repeat` runs, and the last run's result."""
    times, result = [], None
    for _ in range(repeat):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def compare(label, texts, repeat, python_repeat):
    size = sum(len(text) for text in texts) / 1e6
    native_time, native = best(lambda: [read(OutputFileParser, text) for text in texts], repeat)
    python_time, python = best(lambda: [read(PythonParser, text) for text in texts], python_repeat)
    assert native == python, f"{label}: the two parsers disagree"
    print(f"{label:<38} {size:8.1f} MB   native {native_time:8.3f} s   python {python_time:8.3f} s   "
          f"ratio {python_time / native_time:6.1f}x")
    return native_time, python_time


def project_files(count, seed=1):
    rng = random.Random(seed)
    return [sld_files.realistic_file(verticals=rng.randint(1, 10), times=rng.randint(10, 150),
                                     depth_count=rng.randint(8, 40), loads=rng.randint(1, 3), seed=seed + i,
                                     residual_rows=rng.random() < 0.8, second_residual=rng.random() < 0.3)
            for i in range(count)]


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--repeat", type=int, default=3, help="runs of the native parser (best is shown)")
    arguments.add_argument("--python-repeat", type=int, default=1, help="runs of the Python parser")
    arguments.add_argument("--quick", action="store_true", help="a tenth of the verticals and files")
    options = arguments.parse_args()
    scale = 10 if options.quick else 1

    verticals = 100 // scale
    large = sld_files.realistic_file(verticals=verticals, times=200, depth_count=32, loads=2, second_residual=True)
    project = project_files(100 // scale)
    sizes = sorted(len(text) for text in project)
    print(f"project files: {len(project)}, {sizes[0] / 1e3:.0f} kB to {sizes[-1] / 1e6:.1f} MB")

    large_times = compare(f"{verticals} verticals x 200 times x 32 depths", [large], options.repeat,
                          options.python_repeat)
    project_times = compare(f"{len(project)} project files", project, options.repeat, options.python_repeat)

    print("\nnative time by file size (linear growth: about the same time per MB)")
    for part in (4, 2, 1):
        text = sld_files.realistic_file(verticals=verticals // part, times=200, depth_count=32, loads=2)
        seconds, _ = best(lambda: read(OutputFileParser, text), options.repeat)
        print(f"  {verticals // part:4d} verticals {len(text) / 1e6:8.1f} MB {seconds:8.3f} s "
              f"{seconds / (len(text) / 1e6) * 1e3:8.2f} ms/MB")

    ratios = [python / native for native, python in (large_times, project_times)]
    print(f"\nratio: large file {ratios[0]:.1f}x, project files {ratios[1]:.1f}x (target: at least 10x)")


if __name__ == "__main__":
    main()
