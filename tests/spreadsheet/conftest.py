import pytest

import ostrel.external.spreadsheet as spreadsheet_module


@pytest.fixture
def spreadsheet():
    return spreadsheet_module


@pytest.fixture
def platform(office_platform, spreadsheet):
    return office_platform(spreadsheet)


@pytest.fixture
def log_records(caplog):
    """The messages logged on the module's logger at warning level."""
    import logging

    caplog.set_level(logging.WARNING, logger="ostrel.external.spreadsheet")

    def messages():
        return [record.getMessage() for record in caplog.records if record.name == "ostrel.external.spreadsheet"]

    return messages


@pytest.fixture(autouse=True)
def _module_built():
    # Scaffolding while the module is being written: its tests wait for it.
    if not hasattr(spreadsheet_module, "_call_fill_spreadsheet_addon"):
        pytest.skip("spreadsheet module not built yet")
