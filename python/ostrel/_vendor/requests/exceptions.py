"""Stand-in: the real requests exceptions."""
from requests.exceptions import *  # noqa: F401,F403
from requests.exceptions import HTTPError  # noqa: F401
