"""Timing shared by the benchmarks."""
import gc
import time


def best_time(function, argument, repeat):
    """The best time of `repeat` runs of function(argument), the first run's
    time, and the last result. The cyclic collector is paused while a run is
    timed: its passes over the whole heap would otherwise land in one run or
    another."""
    best = float("inf")
    first = None
    result = None
    for _ in range(repeat):
        result = None
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        result = function(argument)
        elapsed = time.perf_counter() - start
        gc.enable()
        best = min(best, elapsed)
        first = elapsed if first is None else first
    return best, first, result
