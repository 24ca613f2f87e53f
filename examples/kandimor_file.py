"""Cut the ids out of a cloud file URL, and load every module built so far."""
import importlib
import sys

from ostrel.external.kandimor import KandimorFile

MODULES = [
    "ostrel.views",
    "ostrel.geo",
    "ostrel.external.kandimor",
    "ostrel.external.mardune",
    "ostrel.external.robot",
    "ostrel.external.spreadsheet",
    "ostrel.external.word",
    "ostrel.testing",
]

url = sys.argv[1] if len(sys.argv) > 1 else (
    "https://app.kandimor.example/docs/files/projects/b.5c2e-project/folders/urn:folder/"
    "items/urn:kdmr.dm.lineage:8Xy_item?viewModel=detail"
)
file = KandimorFile(url)
print("project id:", file.project_id)
print("item id:   ", file.urn)

for name in MODULES:
    try:
        importlib.import_module(name)
    except ModuleNotFoundError as error:
        if error.name != name:
            raise
        print(f"{name}: not built yet")
    else:
        print(f"{name}: loaded")
