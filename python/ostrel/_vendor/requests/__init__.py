"""Stand-in for the platform's vendored requests: the real package's names."""
from requests import *  # noqa: F401,F403

from . import exceptions  # noqa: F401
