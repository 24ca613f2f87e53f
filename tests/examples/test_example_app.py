"""The example app runs through and shows each step's result."""
import json
import subprocess
import sys
from pathlib import Path

APP = Path(__file__).parents[2] / "examples" / "embankment_settlement.py"


def test_example_app_output():
    run = subprocess.run([sys.executable, str(APP)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    out = run.stdout
    # The sand lens is taken into the clay, and the request carries that profile.
    assert "Clay     0.0 to   -3.0 m\nPeat    -3.0 to   -5.5 m\nSand    -5.5 to  -12.0 m\n" in out
    assert '"layers": [[0.0, "Clay"], [-3.0, "Peat"], [-5.5, "Sand"]]' in out
    # The residual settlements of the result file, each against the limit.
    items = [json.loads(line) for line in out.splitlines() if line.startswith('  {"label"')]
    assert [(item["label"], item["value"], item["status"]) for item in items] == [
        ("Final settlement", 0.441, "info"),
        ("Residual after 100 days", 0.154, "error"),
        ("Residual after 1000 days", 0.039, "success"),
        ("Residual after 10000 days", 0.005, "success"),
    ]
    assert '[{"value": "Peat"}, {"value": -3.0}, {"value": -5.5}, {"value": 2.5}]' in out
