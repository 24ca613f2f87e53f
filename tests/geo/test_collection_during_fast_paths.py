"""The thin-layer filter and the merge of a 1D layout while the collector runs
app code of its own: on CPython 3.11 making a list, a dict or an instance
can start a collection there and then, in the middle of a native step, and
the finalisers of the garbage it finds are app code. Here a finaliser
empties or shortens the layout's list of layers at the n-th collection
after the operation starts, for every n that falls within it. Whatever
moment that is, the layout must end as the plain-Python steps of
test_app_code_in_layouts.py leave it when the same change is made at some
moment of theirs (between any two of their traced events, before or after
them), or raise what they raise; and nothing may read a freed or
out-of-range item (the debug allocator makes such a read crash)."""
import json
import pathlib

import pytest

SCRIPT = r'''
import gc
import json
import sys

import test_app_code_in_layouts as steps

LAYOUTS = {
    "filter": steps.THIN_BETWEEN_THICK,
    "filter and merge": [("A", 1000), ("B", 10), ("A", 1000), ("C", 10), ("C", 1000), ("D", 1000)],
    "merge": steps.RUN_OF_CLAY,
}
NATIVE = {
    "filter": lambda layout: layout.filter_layers_on_thickness(steps.MINIMUM),
    "filter and merge": lambda layout: layout.filter_layers_on_thickness(steps.MINIMUM, True),
    "merge": lambda layout: layout._merge_adjacent_same_soil_layers(),
}
PYTHON = {
    "filter": lambda layout: steps.py_filter(layout, steps.MINIMUM),
    "filter and merge": lambda layout: steps.py_filter(layout, steps.MINIMUM, True),
    "merge": steps.py_merge,
}
CHANGES = {
    "emptied": lambda layers: layers.clear(),
    "shortened": lambda layers: layers.__delitem__(slice(1, None)),
}


def outcome(operation, layout, before_reading=lambda: None):
    try:
        operation(layout)
        result = ["returned"]
    except Exception as error:
        result = ["raised", type(error).__name__, str(error)]
    before_reading()
    return json.dumps([result, steps.snapshot(layout)])


class Pad:
    pass


state = {"armed": False}
kept = []


def hold():
    """What the app holds on to: the lists and dicts it makes (so that the
    next ones made are new objects, each of which can start a collection,
    where the free lists would hand out old ones, which cannot), objects
    that keep the collector's count up, and the lists that hold the layers
    now (so that none of them goes back to a free list)."""
    kept.extend([[] for _ in range(100)])
    kept.extend([{} for _ in range(100)])
    kept.extend(Pad() for _ in range(20))
    kept.extend(found for found in gc.get_referrers(*state["layout"].layers) if type(found) is list)


class Garbage:
    """A cycle whose finaliser, while armed, leaves another one behind, so
    that every collection finds one; the n-th it runs makes the change."""

    def __init__(self):
        self.me = self

    def __del__(self):
        if not state["armed"]:
            return
        Garbage()
        hold()
        if state["count"] == state["target"]:
            state["change"](state["layout"].layers)
        state["count"] += 1


def native_outcomes(name, change):
    """(n, outcome) for each n up to the most collections one run saw."""
    found = []
    most = n = 0
    while n <= most:
        layout = steps.column(steps.World(), *LAYOUTS[name])
        state.update(layout=layout, change=change, target=n, count=0)

        def disarm():
            state["armed"] = False

        hold()
        state["armed"] = True
        Garbage()
        found.append((n, outcome(NATIVE[name], layout, disarm)))
        most = max(most, state["count"])
        kept.clear()
        n += 1
    return found


def python_outcomes(name, change):
    """The outcomes of the plain-Python steps with the change made at each
    of their trace events in turn, and after them."""
    found = set()
    k = 0
    while True:
        layout = steps.column(steps.World(), *LAYOUTS[name])
        events = [0]

        def trace(frame, event, arg):
            if events[0] == k:
                change(layout.layers)
            events[0] += 1
            return trace

        sys.settrace(trace)
        try:
            found.add(outcome(PYTHON[name], layout, lambda: sys.settrace(None)))
        finally:
            sys.settrace(None)
        if events[0] <= k:
            break
        k += 1
    layout = steps.column(steps.World(), *LAYOUTS[name])
    found.add(outcome(lambda layout: (PYTHON[name](layout), change(layout.layers)), layout))
    return sorted(found)


gc.set_threshold(1, 1, 1)
native = native_outcomes(NAME, CHANGES[CHANGE])
python = python_outcomes(NAME, CHANGES[CHANGE])
print(json.dumps({"native": native, "python": python}))
'''

OPERATIONS = ["filter", "filter and merge", "merge"]
CHANGES = ["emptied", "shortened"]


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("operation", OPERATIONS)
def test_layers_changed_by_a_collection_end_as_some_python_step_leaves_them(run_python, operation, change):
    printed = run_python(f"NAME, CHANGE = {operation!r}, {change!r}\n" + SCRIPT,
                         pythonpath=pathlib.Path(__file__).parent, env={"PYTHONMALLOC": "debug"})
    found = json.loads(printed)
    python = set(found["python"])
    # The change reaches the Python steps at several moments, with
    # different outcomes: the comparison has something to tell apart.
    assert len(python) >= 3
    strays = [(n, json.loads(made)) for n, made in found["native"] if made not in python]
    assert not strays, f"outcomes no Python step gives: {strays}\nPython's: {[json.loads(o) for o in python]}"
