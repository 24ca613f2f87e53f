"""Stand-in for the platform's ``ostrel.utils`` module: small shared checks."""
import re

_JINJA_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*")


def _validate_jinja_identifier(identifier):
    """Whether `identifier` can name a tag of a template: a letter or
    underscore followed by letters, digits or underscores, optionally followed
    by further such parts, each after a single dot."""
    return isinstance(identifier, str) and _JINJA_IDENTIFIER.fullmatch(identifier) is not None
