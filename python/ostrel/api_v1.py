"""Stand-in for the platform's ``ostrel.api_v1`` module: the platform API client.

Outside the hosted platform there is nowhere to upload to; the methods that
would reach the platform raise. Tests replace them.
"""
from .core import PlatformUnavailableError


class API:
    def _upload_temporary_file(self, stream, file_name=None, kind=None):
        raise PlatformUnavailableError("Temporary uploads need the hosted platform")

    def _generate_temporary_file_urls(self):
        raise PlatformUnavailableError("Temporary file URLs need the hosted platform")


_API = API


class FileResource:
    """A file stored on the platform (the value of a file field), known by
    its source id within a workspace."""

    def __init__(self, workspace_id, source_id, api=None):
        self._workspace_id = workspace_id
        self._source_id = source_id
        self._api = api
        self._file = None

    @property
    def source_id(self):
        return self._source_id

    @property
    def file(self):
        """The stored file; on the platform it is fetched on first use."""
        if self._file is None:
            raise PlatformUnavailableError("Reading a stored file needs the hosted platform")
        return self._file

    def open_binary(self):
        return self.file.open_binary()
