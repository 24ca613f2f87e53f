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
