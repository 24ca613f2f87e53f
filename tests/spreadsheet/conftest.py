import pytest

from ostrel.core import File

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


class UrlFile(File):
    """A file whose content lives at a URL; its copies are recorded, and hold
    the content without reaching a host."""

    def __init__(self, content=b"at the url"):
        super().__init__()
        self.source_type = File.SourceType.URL
        self._data = content
        self.copies = []

    def copy(self):
        made = File.from_data(self._data)
        self.copies.append(made)
        return made


@pytest.fixture
def url_file():
    return UrlFile
