"""Stand-in for the platform's ``ostrel.errors`` module: its error classes.

The hosted platform ships the real module; these plain classes let the
extension modules raise and catch them without it.
"""


class ViewError(Exception):
    pass


class SummaryError(Exception):
    pass


class GEFParsingError(Exception):
    pass


class GEFClassificationError(Exception):
    pass


class ModelError(Exception):
    pass


class ParsingError(Exception):
    pass


class SpreadsheetError(Exception):
    pass


class WordFileError(Exception):
    pass


class EntityNotFoundError(Exception):
    pass


class EntityCreateError(Exception):
    pass


class EntityDeleteError(Exception):
    pass


class EntityReviseError(Exception):
    pass


class InternalError(Exception):
    pass


class ExecutionError(Exception):
    pass
