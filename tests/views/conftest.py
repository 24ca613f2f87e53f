import io
import pathlib
import sys

import pytest

import ostrel.views as views

# The tests of this folder import plain_python.py, the plain-Python steps of
# the members that the native code serves by fast paths.
sys.path.insert(0, str(pathlib.Path(__file__).parent))


class Uploads:
    """A recording fake put in place of the module's API name: every client
    made, every upload with the content read from its stream, and whether the
    stream was closed after the upload."""

    def __init__(self):
        self.clients = 0
        self.calls = []  # (content, positional arguments after the stream)
        self.streams = []
        self.error = None

    def api(self):
        record = self

        class FakeAPI:
            def __init__(self):
                record.clients += 1

            def _upload_temporary_file(self, stream, *args):
                record.streams.append(stream)
                record.calls.append((stream.read(), args))
                if record.error is not None:
                    raise record.error
                return f"https://temporary.example/{len(record.calls)}"

        return FakeAPI

    @property
    def urls(self):
        return [f"https://temporary.example/{i + 1}" for i in range(len(self.calls))]


@pytest.fixture
def uploads(monkeypatch):
    record = Uploads()
    monkeypatch.setattr(views, "API", record.api())
    return record


class ClosingStream(io.BytesIO):
    """A byte stream that records its own closing."""

    closed_seen = False

    def close(self):
        self.closed_seen = True
        super().close()

