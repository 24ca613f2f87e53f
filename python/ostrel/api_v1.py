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
    """A file stored on the platform, known by its source id."""

    def __init__(self, source_id, filename=None):
        self.source_id = source_id
        self.filename = filename
