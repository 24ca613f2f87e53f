"""The reference-leak check (scripts/refleaks.py) sees a reference that is
never given back, whether the object is tracked by the garbage collector or
not, passes a workload that leaks nothing, and its workloads still run."""
import ctypes
import importlib.util
import pathlib
import tracemalloc

import pytest

import ostrel.core

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def refleaks():
    spec = importlib.util.spec_from_file_location("refleaks_runner", ROOT / "scripts" / "refleaks.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


LEAKED = []


@pytest.fixture(autouse=True)
def give_back_what_was_leaked():
    # The leaks made on purpose are mended afterwards, for the leak check of
    # the sanitizer run.
    yield
    for obj in LEAKED:
        ctypes.pythonapi.Py_DecRef(ctypes.py_object(obj))
    LEAKED.clear()


def keep_a_reference(obj):
    # What a native function that forgets a decref does.
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(obj))
    LEAKED.append(obj)


def leaks_a_list():
    keep_a_reference([1, 2, 3])


def leaks_a_text():
    keep_a_reference("text " + str(id(object())))


def leaks_nothing():
    [str(n) for n in range(10)]


# A text is not tracked by the garbage collector: its leak shows in the
# memory traced (and in the allocator's blocks, where Python objects are not
# allocated with the C allocator).
@pytest.mark.parametrize("workload, figure", [(leaks_a_list, "objects"), (leaks_a_text, "bytes")])
def test_a_leak_is_seen(refleaks, workload, figure):
    tracemalloc.start()
    try:
        growth = refleaks.measure(workload, repeat=10, warmup=1, rounds=3, traced=True)
    finally:
        tracemalloc.stop()
    assert f"{figure} grows in every round" in refleaks.leaking(growth)


def test_no_leak_passes(refleaks):
    assert refleaks.leaking(refleaks.measure(leaks_nothing, repeat=10, warmup=1, rounds=3, traced=False)) == []


def test_every_workload_runs(refleaks, selftest, monkeypatch):
    # The cloud workloads put a scripted service in place of the session.
    monkeypatch.setattr(ostrel.core._Context, "session_with_retries", ostrel.core._Context.session_with_retries)
    workloads = refleaks.discover()
    assert {name.split(".")[0] for name, _ in workloads} >= {"support", "kandimor", "views"}
    for name, function in workloads:
        function()
