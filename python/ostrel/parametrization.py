"""Stand-in for the platform's ``ostrel.parametrization`` module: the app's
input fields and the platform's stored forms of params and summaries.

The hosted platform ships the real module; this carries only what the
extension modules of this package use.
"""
from munch import Munch

# Keys that params handed to the platform may not carry a value under: the
# platform sets them itself.
_PARAMS_BLACKLIST = ("_entity_id", "_entity_type")


class Parametrization:
    """An app's input fields. Subclasses list them."""

    def _generate_entity_type(self):
        return []


def _deserialize_params(params, param_types=None, *args, **kwargs):
    """Params in their stored form turned into the Munch a controller receives."""
    return Munch(params)


def _deserialize_summary(summary):
    """A summary in its stored form (key to an item dict holding "value") as a Munch."""
    return Munch({key: item["value"] for key, item in summary.items()})
