"""Stand-in for the platform's ``ostrel._vendor``: re-exports the real packages."""
import filetype

from . import requests

__all__ = ["filetype", "requests"]
