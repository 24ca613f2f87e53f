"""The result-file parser's pattern route while the collector runs app code:
on CPython 3.11 making a list, a dict or an instance can start a collection
in the middle of a native step, and a finaliser of the garbage it finds can
walk the collector's objects and empty the lists it finds there, the rows
of the time-settlement block among them. At the n-th collection after the
read starts, for every n that falls within it, a finaliser empties every
row it finds. Plain Python steps (rows = [[float(v) for v in line.split()]
...], then zip(*rows)) give one of two outcomes whatever the moment: the
block as written, where the rows are emptied after zip read them, or
IndexError for a first column zip never made. Nothing may read a freed or
emptied row (the debug allocator makes such a read crash)."""
import ast
import pathlib

SCRIPT = r'''
import gc
import io

import sld_files as sld
from ostrel.external.mardune import OutputFileParser

# The first value of each row, found nowhere else in the file: a row is a
# list of two values, the first one of these.
TIMES = ["7.25", "8.25", "9.25"]
FIRST = {str: TIMES, float: [float(time) for time in TIMES]}


class Counted:
    """The class's pattern behind another object: the parser reads by the
    patterns, through it, and it counts the searches."""
    searches = 0

    def __init__(self, pattern):
        self._pattern = pattern

    def search(self, text):
        Counted.searches += 1
        return self._pattern.search(text)


class ByPatterns(OutputFileParser):
    _TIME_SETTLEMENT_PER_LOAD_PATTERN = Counted(OutputFileParser._TIME_SETTLEMENT_PER_LOAD_PATTERN)


TEXT = sld.join(sld.result_file(sld.vertical(
    sld.coordinates("1.000", "2.000"),
    sld.depths(["0.5", "1.5"]),
    sld.stresses(["Depth", "Loading"], ["0.5 11.0", "1.5 12.0"]),
    sld.time_settlement([f"{time} {load}" for time, load in zip(TIMES, ["-0.01", "-0.02", "-0.03"])]),
    sld.time_dependent(["Depth", "Settlement"], [sld.at_time("1.000000", ["0.5 -0.1", "1.5 -0.2"])]),
)))


def rows(kind):
    """The rows of the block among the collector's objects: their values
    as texts (str.split()'s lists) or as numbers."""
    return [found for found in gc.get_objects()
            if type(found) is list and len(found) == 2 and type(found[0]) is kind and found[0] in FIRST[kind]]


class Pad:
    pass


state = {"armed": False}
kept = []


def hold():
    """What the app holds on to: the lists and dicts it makes (so that the
    next ones made are new objects, each of which can start a collection,
    where the free lists would hand out old ones, which cannot), objects
    that keep the collector's count up, and the rows' texts it finds (so
    that none of those lists goes back to a free list either)."""
    kept.extend([[] for _ in range(100)])
    kept.extend([{} for _ in range(100)])
    kept.extend(Pad() for _ in range(20))
    kept.extend(rows(str))


class Garbage:
    """A cycle whose finaliser, while armed, leaves another one behind, so
    that every collection finds one; the n-th it runs empties the rows."""

    def __init__(self):
        self.me = self

    def __del__(self):
        if not state["armed"]:
            return
        Garbage()
        hold()
        if state["count"] == state["target"]:
            for row in rows(float):
                row.clear()
        state["count"] += 1


def outcome(parser, before_reading=lambda: None):
    try:
        result = ("read", parser.vertical_results)
    except Exception as error:
        result = ("raised", type(error).__name__, str(error))
    before_reading()
    return repr(result)


as_written = outcome(ByPatterns(io.StringIO(TEXT)))
assert as_written == outcome(OutputFileParser(io.StringIO(TEXT)))
gc.set_threshold(1, 1, 1)
found = []
reads = Counted.searches = 0
most = n = 0
while n <= most:
    parser = ByPatterns(io.StringIO(TEXT))
    state.update(target=n, count=0)

    def disarm():
        state["armed"] = False

    hold()
    state["armed"] = True
    Garbage()
    found.append(outcome(parser, disarm))
    reads += 1
    most = max(most, state["count"])
    kept.clear()
    n += 1
print(repr({"as written": as_written, "outcomes": found, "reads": reads, "searches": Counted.searches}))
'''


def test_rows_emptied_by_a_collection_give_what_the_python_steps_give(run_python):
    printed = run_python(SCRIPT, pythonpath=pathlib.Path(__file__).parent, env={"PYTHONMALLOC": "debug"})
    found = ast.literal_eval(printed)
    # Each read went by the patterns: the block's pattern was searched once.
    assert found["searches"] == found["reads"]
    assert "'load_1': [-0.01, -0.02, -0.03]" in found["as written"]
    python = {found["as written"], repr(("raised", "IndexError", "list index out of range"))}
    assert set(found["outcomes"]) <= python
