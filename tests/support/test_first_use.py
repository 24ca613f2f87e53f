"""Values the modules make on first use, by code that can run Python (an
import, code evaluated): threads that reach them together in a fresh process
all go on. A first use that let the interpreter switch threads while it held
a lock of its own left the other threads waiting for that lock while holding
the interpreter's, and the process hung."""
import subprocess
import sys

import pytest

SCRIPT = r"""
import sys
import threading

sys.setswitchinterval(1e-6)  # hand the interpreter over as often as it can
{setup}
barrier = threading.Barrier(8)


def first_use():
    barrier.wait()
    {use}


threads = [threading.Thread(target=first_use) for _ in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("done")
"""

FIRST_USES = {
    "a colour's hex in a table cell": (
        "from ostrel.core import Color\nfrom ostrel.views import TableCell",
        "TableCell(1.5, text_color=Color(1, 2, 3))._serialize()",
    ),
    "a table result": (
        "from ostrel.views import TableResult",
        "TableResult([[1, 'a']], column_headers=['n', 'text'])._serialize()",
    ),
    "a drain's detailed schedule": (
        "from ostrel.external.mardune import DrainGrid, DrainType, VerticalDrain",
        "VerticalDrain(DrainType.STRIP, 0.0, 100.0, 0.0, 1.0, 0.1, 0.003, grid=DrainGrid.TRIANGULAR,"
        " schedule=((1.0, 2.0, 3.0),))",
    ),
    "a 2D model's verticals": (
        "from ostrel.external.mardune import CalculationModel, ConsolidationModel, Model2D",
        "Model2D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, [(0.0, 0.0), (100.0, 0.0)])"
        ".create_vertical(50.0)",
    ),
}


@pytest.mark.parametrize("setup, use", FIRST_USES.values(), ids=FIRST_USES.keys())
def test_threads_reaching_a_first_use_together_go_on(setup, use):
    # The switch falls inside the first use in most runs, not all: a few
    # fresh processes make a hang near certain where there is one.
    script = SCRIPT.format(setup=setup, use=use)
    runs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True) for _ in range(4)]
    try:
        for run in runs:
            out, err = run.communicate(timeout=60)
            assert run.returncode == 0 and out.strip() == "done", err
    finally:
        for run in runs:
            run.kill()
