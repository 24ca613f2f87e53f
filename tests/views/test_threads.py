"""App threads that read, serialise and mutate the same view objects at once:
whatever the interleaving, each call ends in a result or in one of the
errors the same code written in Python would raise, and the interpreter
survives. Run in a child process, since a failure would be a crash."""
import ast
import os
import subprocess
import sys

import pytest

# Each worker repeats its work until the time is up, counting the errors the
# same code in Python may raise (EXPECTED) and stopping at any other.
GUARDED = r"""
stop = time.monotonic() + seconds
done = collections.Counter()
failures = []


def guarded(work):
    def run():
        rng = random.Random(threading.get_ident())
        while time.monotonic() < stop:
            try:
                work(rng)
                done["ok"] += 1
            except EXPECTED as error:
                done[type(error).__name__] += 1
            except BaseException as error:
                failures.append(repr(error))
                return
    return run
"""

SCRIPT = r"""
import collections
import faulthandler
import random
import sys
import threading
import time

faulthandler.enable()
sys.setswitchinterval(1e-6)  # hand the interpreter over as often as it can
stack_size, seconds = int(sys.argv[1]), float(sys.argv[2])
if stack_size:
    threading.stack_size(stack_size)

from ostrel.core import Color
from ostrel.views import (DataGroup, DataItem, DataResult, DataStatus, Label, MapCircle, MapLegend, MapPoint,
                          MapPolygon, Summary, SummaryItem, _DataSubResult)
from ostrel.geometry import Point


class Item(DataItem):
    pass


class Extended(DataItem):
    def _serialize(self):
        form = super()._serialize()
        form["extra"] = len(form)
        return form


def tree():
    leaves = DataGroup(Item("leaf", 1), Extended("extended", 2.5, prefix="EUR"), volume=Item("volume", 3))
    return DataGroup(Item("top", 0, DataGroup(Item("middle", 1, leaves), Extended("side", None))), note=Item("note", "x"))


data = tree()
items = [data["pos0"], data["note"], data["pos0"].subgroup["pos0"], data["pos0"].subgroup["pos1"]]
items += list(items[2].subgroup.values())
groups = [data, data["pos0"].subgroup, items[2].subgroup]
summary = Summary(total=SummaryItem("Total", float, "view", "pos0.pos0.volume"))
points = [MapPoint(52.0, 4.0), MapPoint(52.1, 4.1), MapPoint(52.0, 4.2)]
polygon = MapPolygon(points)
legend_entries = [(Color(255, 0, 0), "red")]
legend = MapLegend(legend_entries)
circle = MapCircle(points[0], 100, num_edges=16)
texts = ["a"]

# What the same code in Python may raise when other threads change its
# objects under it: a dict changed during iteration, a cycle, a limit, a
# field or status made invalid, a list emptied.
EXPECTED = (RuntimeError, RecursionError, ValueError, AttributeError, KeyError, IndexError)
""" + GUARDED + r"""

def check_form(form):
    for entry in form:
        if isinstance(entry, dict) and "label" in entry and list(entry)[-1] != "key":
            raise AssertionError(f"entry without its key last: {entry}")
        check_form(entry.get("children", []) if isinstance(entry, dict) else [])


def serialise(rng):
    check_form(data._serialize())
    check_form(DataResult(data)._serialize()["data"])
    _DataSubResult._get_maximum_data_depth(data)
    rng.choice(items)._serialize()
    DataResult(data)._validate(summary, "view")


def draw(rng):
    polygon._geojson
    circle._geojson
    legend._serialize()
    Label(Point(1, 2, 3), *texts).serialize()


def mutate_data(rng):
    group = rng.choice(groups)
    item = rng.choice(items)
    choice = rng.randrange(9)
    if choice == 0:
        group.add(Item("added", rng.random()))
    elif choice == 1 and len(group) > 2:
        group.pop(next(reversed(group)), None)
    elif choice == 2:
        item.label, item.value = "changed", rng.choice([1, "one", None, 2.5])
    elif choice == 3:
        item.status = rng.choice([DataStatus.WARNING, DataStatus.ERROR, DataStatus.INFO, "broken"])
    elif choice == 4:
        item.status = DataStatus.INFO
    elif choice == 5:
        item.subgroup["loop"] = data["pos0"]      # the item becomes its own descendant
    elif choice == 6:
        for each in items:
            each.subgroup.pop("loop", None)
    elif choice == 7:
        if "prefix" in vars(Item):
            del Item.prefix
        else:
            Item.prefix = property(lambda self: "class prefix")
    else:
        if "_serialize" in vars(Item):
            del Item._serialize
        else:
            Item._serialize = lambda self: {"label": "from the class"}


def mutate_drawing(rng):
    choice = rng.randrange(4)
    if choice == 0:
        points.append(MapPoint(rng.random(), rng.random()))
    elif choice == 1 and len(points) > 3:
        points.pop()
    elif choice == 2:
        legend_entries.append((Color(0, 0, 255), "blue"))
        if len(legend_entries) > 5:
            legend_entries.clear()
    else:
        texts.append("</b>" if rng.random() < 0.5 else "b")
        if len(texts) > 4:
            del texts[1:]


import warnings
warnings.simplefilter("ignore")
workers = [serialise] * 3 + [draw] * 2 + [mutate_data] * 2 + [mutate_drawing]
threads = [threading.Thread(target=guarded(work)) for work in workers]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
for each in items:
    each.subgroup.pop("loop", None)
if failures:
    print("unexpected:", *failures[:5], sep="\n")
    sys.exit(1)
print(dict(done))
"""


@pytest.mark.parametrize("stack_size", [0, 512 << 10], ids=["default stacks", "small stacks"])
def test_threads_read_serialise_and_mutate_the_same_objects(stack_size):
    done = subprocess.run([sys.executable, "-c", SCRIPT, str(stack_size), "1.5"], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    counts = ast.literal_eval(done.stdout.strip().splitlines()[-1])
    assert counts.get("ok", 0) > 0


# Statuses that die while items are serialised: each is a member made apart
# from its enumeration, held by one item alone, so that another thread
# setting a new status lets it go, and its finaliser (Python code) runs
# wherever that happens, inside a serialisation of another thread too.
DYING_STATUSES = r"""
import collections
import enum
import faulthandler
import random
import sys
import threading
import time

faulthandler.enable()
sys.setswitchinterval(1e-6)
seconds = float(sys.argv[1])

from ostrel.views import DataGroup, DataItem, DataResult, DataStatus


class Status(enum.Enum):
    KEPT = "kept"

    def __del__(self):
        finalised["count"] += 1
        time.sleep(0)  # another thread's turn, in the middle of whatever let the member go


finalised = collections.Counter()


def dying(rng):
    member = object.__new__(Status)
    member._value_ = rng.choice(["info", "warning", "x" * rng.randrange(1, 40)])
    return member


class Explained(DataItem):
    # Read through Python: the serialiser's run count moves at every item.
    @property
    def explanation_label(self):
        return self._explanation

    @explanation_label.setter
    def explanation_label(self, value):
        self._explanation = value


rng = random.Random(1)
items = [(Explained if i % 2 else DataItem)(f"item {i}", i, status=dying(rng), status_message="m" * i)
         for i in range(16)]
groups = [DataGroup(*items[i:i + 4]) for i in range(0, 16, 4)]
top = DataGroup(DataItem("top", 0, groups[0]), DataItem("side", 1, groups[1]), *items[8:])
EXPECTED = (RuntimeError, RecursionError, ValueError, AttributeError, KeyError)
""" + GUARDED + r"""

def serialise(rng):
    for form in top._serialize():
        if not isinstance(form["label"], str) or not isinstance(form["status_message"], str):
            raise AssertionError(f"a field read from freed memory: {form!r}")
    DataResult(rng.choice(groups))._serialize()


def mutate(rng):
    item = rng.choice(items)
    if rng.random() < 0.7:
        item.status = dying(rng)
    else:
        item.status_message = rng.choice(["", "changed", "m" * rng.randrange(40)])
    if rng.random() < 0.05:
        item.status = DataStatus.INFO


threads = [threading.Thread(target=guarded(work)) for work in [serialise] * 6 + [mutate] * 6]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
if failures:
    print("unexpected:", *failures[:5], sep="\n")
    sys.exit(1)
print(dict(done, finalised=finalised["count"]))
"""


def test_statuses_finalised_while_other_threads_serialise():
    env = dict(os.environ, PYTHONMALLOC=os.environ.get("PYTHONMALLOC", "debug"))
    done = subprocess.run([sys.executable, "-c", DYING_STATUSES, "2"], capture_output=True, text=True, timeout=120,
                          env=env)
    assert done.returncode == 0, done.stdout + done.stderr
    counts = ast.literal_eval(done.stdout.strip().splitlines()[-1])
    assert counts.get("ok", 0) > 0 and counts["finalised"] > 0
