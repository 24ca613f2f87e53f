"""Stand-in for the platform's ``ostrel.core`` module.

The hosted platform ships the real module. This stand-in carries only what
the extension modules of this package use, so that they load and can be
tested without the platform. It makes no network call.
"""
import enum
import functools
import io
import random
import urllib.request


class PlatformUnavailableError(RuntimeError):
    """Raised where the real module would reach the hosted platform."""


class _NoSession:
    """The HTTP session with retries exists only on the platform."""

    def _unavailable(self, *args, **kwargs):
        raise PlatformUnavailableError(
            "No HTTP session is available outside the hosted platform; "
            "replace _Context.session_with_retries with a session of your own"
        )

    get = post = _unavailable


class _Context:
    session_with_retries = _NoSession()


class File:
    """The package's file object: content held in memory, or at a URL."""

    class SourceType(enum.Enum):
        PATH = "path"
        URL = "url"
        DATA = "data"

    def __init__(self):
        self.source_type = File.SourceType.DATA
        self._data = b""
        self._url = None
        self._path = None

    @classmethod
    def from_data(cls, data):
        file = cls()
        file._data = data.encode() if isinstance(data, str) else bytes(data)
        return file

    @classmethod
    def from_path(cls, path):
        file = cls()
        file.source_type = File.SourceType.PATH
        file._path = str(path)
        with open(path, "rb") as handle:
            file._data = handle.read()
        return file

    @classmethod
    def from_url(cls, url):
        # The content is fetched when it is first read.
        file = cls()
        file.source_type = File.SourceType.URL
        file._url = url
        file._data = None
        return file

    def getvalue_binary(self):
        if self._data is None:
            with urllib.request.urlopen(self._url) as response:
                self._data = response.read()
        return self._data

    def getvalue(self, encoding=None):
        return self.getvalue_binary().decode(encoding or "utf-8")

    def open_binary(self):
        file = self

        class _Stream(io.BytesIO):
            def close(self):
                if not self.closed:
                    file._data = self.getvalue()
                super().close()

        return _Stream(self.getvalue_binary())

    def open(self, encoding=None):
        return io.StringIO(self.getvalue(encoding))

    def copy(self):
        other = File.from_data(self.getvalue_binary())
        return other


class Color:
    """A colour of three integer channels, 0 to 255."""

    def __init__(self, r, g, b):
        for channel in (r, g, b):
            if not isinstance(channel, int) or isinstance(channel, bool) or not 0 <= channel <= 255:
                raise ValueError("Color channels must be integers from 0 to 255")
        self.r, self.g, self.b = r, g, b

    @property
    def rgb(self):
        return self.r, self.g, self.b

    @property
    def hex(self):
        return "#{:02x}{:02x}{:02x}".format(self.r, self.g, self.b)

    @classmethod
    def from_hex(cls, hex_value):
        text = hex_value.lstrip("#")
        if len(text) != 6:
            raise ValueError(f"'{hex_value}' is not a hex colour")
        return cls(int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16))

    @classmethod
    def black(cls):
        return cls(0, 0, 0)

    @classmethod
    def white(cls):
        return cls(255, 255, 255)

    @classmethod
    def ostrel_black(cls):
        return cls(0, 25, 38)

    @classmethod
    def random(cls):
        return cls(random.randrange(256), random.randrange(256), random.randrange(256))

    def __eq__(self, other):
        if not isinstance(other, Color):
            return NotImplemented
        return self.rgb == other.rgb

    def __hash__(self):
        return hash(self.rgb)

    def __repr__(self):
        return f"Color(r={self.r}, g={self.g}, b={self.b})"


class _Result:
    """Base of every view sub-result."""


# ---- Used by ostrel.geo: tolerances ------------------------------------------

# Relative and absolute tolerances with which soil layouts decide that two
# levels meet.
ISCLOSE_RTOL = 1e-9
ISCLOSE_ATOL = 1e-6


# ---- controllers and storage scope -------------------------------------------


class OstrelController:
    """Base class of an app's controller."""


_STORAGE_SCOPES = ("entity", "workspace")


def _validate_storage_scope(func):
    """Wraps a storage method so that a call with an unknown `scope` keyword fails."""

    @functools.wraps(func)
    def checked(*args, **kwargs):
        scope = kwargs.get("scope", "entity")
        if scope not in _STORAGE_SCOPES:
            raise ValueError(f"Storage scope must be one of {', '.join(_STORAGE_SCOPES)}, not {scope!r}")
        return func(*args, **kwargs)

    return checked


# ---- Settlement program: colours in the Deltares integer form, add-on jobs --

def _color_from_deltares(cls, code):
    """A colour from its Deltares integer code: red + 256 * green + 65536 * blue."""
    if not isinstance(code, int) or isinstance(code, bool) or not 0 <= code <= 0xFFFFFF:
        raise ValueError(f"'{code}' is not a Deltares colour code")
    return cls(code & 0xFF, (code >> 8) & 0xFF, (code >> 16) & 0xFF)


def _color_deltares(self):
    """The colour's Deltares integer code."""
    return self.r + (self.g << 8) + (self.b << 16)


Color.from_deltares = classmethod(_color_from_deltares)
Color.deltares = property(_color_deltares)


def _post_on_addon_endpoint(path, body, *, timeout=None, error_mapping=None):
    """Runs one job on the platform add-on service at `path` and returns its
    reply dict. A service error named in `error_mapping` raises the mapped
    class; any other failure raises InternalError."""
    raise PlatformUnavailableError(
        f"Add-on service jobs ({path}) need the hosted platform; replace _post_on_addon_endpoint in tests"
    )
# ---- storage -------------------------------------------------------------------
# The files an app keeps on the platform under a key; outside the platform
# there is no store, so every method raises. The testing module's storage
# decorator routes these methods to its replacements while a test runs.


class Storage:
    """Files kept on the platform by key, for an entity or the workspace."""

    def set(self, key, data, *, scope="entity"):
        raise PlatformUnavailableError("Storage needs the hosted platform")

    def get(self, key, *, scope="entity"):
        raise PlatformUnavailableError("Storage needs the hosted platform")

    def delete(self, key, *, scope="entity"):
        raise PlatformUnavailableError("Storage needs the hosted platform")

    def list(self, *, scope="entity"):
        raise PlatformUnavailableError("Storage needs the hosted platform")
