"""Reference-leak check: repeats each module's workloads and fails when a
figure grows in every round after the warm-up. The workloads are shared out
over worker processes (--jobs, one per CPU by default); each is measured in
its worker alone.

Workloads live in tests/refleaks/, one file per module: every module-level
function whose name begins with `workload_` is one workload, called without
arguments; one call is one iteration (build, serialise, read back, fail on
purpose and catch). The file's name and the function's name, joined by a
dot, name the workload. A workload whose one call is costly sets a smaller
number of calls per round as its attribute `repeat`.

Figures, taken after a full garbage collection at the end of each round:
  refs     sys.gettotalrefcount(), on a debug interpreter only
  objects  the number of objects the garbage collector tracks
  blocks   memory blocks held by the interpreter's allocator
  bytes    memory traced by tracemalloc (with --tracemalloc; slower)

A workload leaks when one of its figures grew in every measured round: a
cache that fills up stops growing during the warm-up, a leak never does.
With one leaked object per call, each round grows by at least --repeat.

    python scripts/refleaks.py                 # every workload
    python scripts/refleaks.py -k views        # workloads whose name holds "views"
    python scripts/refleaks.py --list
    python scripts/refleaks.py --jobs 1        # one worker measures them all
"""
import argparse
import concurrent.futures
import functools
import gc
import importlib.util
import multiprocessing
import os
import pathlib
import sys
import traceback
import tracemalloc
import warnings

WORKLOADS = pathlib.Path(__file__).resolve().parent.parent / "tests" / "refleaks"


def discover(folder=WORKLOADS):
    """(name, function) of every workload in the folder's workload files."""
    found = []
    for path in sorted(folder.glob("*.py")):
        if path.name.startswith(("_", "test_")):
            continue
        spec = importlib.util.spec_from_file_location(f"refleak_workloads_{path.stem}", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for attribute, function in vars(module).items():
            if attribute.startswith("workload_") and callable(function):
                found.append((f"{path.stem}.{attribute[len('workload_'):]}", function))
    return found


@functools.cache
def workloads():
    """The workloads by name, discovered once in each process."""
    return dict(discover())


def clear_interpreter_caches():
    # The interpreter's type attribute cache keeps entries for classes made
    # and dropped until other classes push them out; a workload that makes
    # classes would seem to grow for thousands of calls.
    if hasattr(sys, "_clear_internal_caches"):
        sys._clear_internal_caches()
    else:
        sys._clear_type_cache()


def figures(traced):
    clear_interpreter_caches()
    gc.collect()
    gc.collect()
    taken = {}
    if hasattr(sys, "gettotalrefcount"):
        taken["refs"] = sys.gettotalrefcount()
    taken["objects"] = len(gc.get_objects())
    taken["blocks"] = sys.getallocatedblocks()
    if traced:
        taken["bytes"] = tracemalloc.get_traced_memory()[0]
    return taken


def measure(function, *, repeat, warmup, rounds, traced=False):
    """Per-figure lists of the growth of each measured round."""
    # Each warm-up round ends as a measured round does (a full collection,
    # the interpreter's caches cleared), so that what filling up again after
    # a reading takes is full before the first reading.
    for _ in range(warmup):
        for _ in range(repeat):
            function()
        figures(traced)
    # The table of results is made before the first reading it follows.
    growth = {name: [0] * rounds for name in figures(traced)}
    before = figures(traced)
    for index in range(rounds):
        for _ in range(repeat):
            function()
        after = figures(traced)
        for name, deltas in growth.items():
            deltas[index] = after[name] - before[name]
        before = after
    return growth


def leaking(growth):
    """The figures that grew in every round."""
    return [f"{name} grows in every round" for name, deltas in growth.items()
            if deltas and all(delta > 0 for delta in deltas)]


def run_workload(name, options):
    """(growth, None) of the named workload, or (None, the traceback) when it
    raised. Runs in a worker process: each worker discovers the workloads
    once and measures the ones it is handed, one after the other."""
    function = workloads()[name]
    if options.tracemalloc and not tracemalloc.is_tracing():
        tracemalloc.start()
    # Workloads that warn do so on purpose; the registry of shown warnings
    # must not grow with them.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return measure(function, repeat=getattr(function, "repeat", options.repeat), warmup=options.warmup,
                           rounds=options.rounds, traced=options.tracemalloc), None
        except Exception:
            # A workload that no longer does what it says measures nothing.
            return None, traceback.format_exc()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-k", dest="select", default="", help="run only workloads whose name holds this text")
    parser.add_argument("--repeat", type=int, default=50, help="calls of a workload per round (default 50)")
    parser.add_argument("--warmup", type=int, default=5, help="rounds before measuring (default 5)")
    parser.add_argument("--rounds", type=int, default=5, help="measured rounds (default 5)")
    parser.add_argument("--tracemalloc", action="store_true", help="also compare the memory tracemalloc traces")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="worker processes that share the workloads out (default: one per CPU)")
    parser.add_argument("--list", action="store_true", help="list the workloads and stop")
    options = parser.parse_args(argv)

    names = [name for name, _ in discover() if options.select in name]
    if options.list:
        for name in names:
            print(name)
        return 0
    if not names:
        print("refleaks: no workload selected", file=sys.stderr)
        return 1

    # A workload's figures are its own process's: every worker is a fresh
    # interpreter (spawned, not forked), and measures its workloads in turn.
    # Results are shown in the workloads' order.
    failed = []
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs), mp_context=context) as pool:
        results = [pool.submit(run_workload, name, options) for name in names]
        for name, result in zip(names, results):
            try:
                growth, error = result.result()
            except concurrent.futures.process.BrokenProcessPool:
                # A worker that dies takes the pool with it: this workload and
                # every one still waiting report it.
                growth, error = None, "a worker process died\n"
            if error is not None:
                print(error, end="")
                print(f"ERROR {name}")
                failed.append((name, ["raised"]))
                continue
            grown = leaking(growth)
            shown = "  ".join(f"{figure} {deltas}" for figure, deltas in growth.items())
            print(f"{'LEAK' if grown else 'ok  '}  {name}  {shown}", flush=True)
            if grown:
                failed.append((name, grown))

    print(f"{len(names) - len(failed)} passed, {len(failed)} failed")
    for name, grown in failed:
        print(f"refleaks: {name}: {', '.join(grown)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
