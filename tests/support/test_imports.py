"""The module body's imports and its silenced-warnings block."""
import sys
import types
import warnings

import pytest


@pytest.fixture
def probe():
    module = types.ModuleType("probe")
    module.__package__ = "ostrel.external"
    return module


def test_from_import_binds_attributes(selftest, probe):
    selftest.import_from(probe, "json", ["dumps", "loads"])
    import json

    assert probe.dumps is json.dumps and probe.loads is json.loads


def test_from_import_takes_a_registered_submodule(selftest, probe, monkeypatch):
    package = types.ModuleType("fakepkg")
    submodule = types.ModuleType("fakepkg.sub")
    monkeypatch.setitem(sys.modules, "fakepkg", package)
    monkeypatch.setitem(sys.modules, "fakepkg.sub", submodule)
    selftest.import_from(probe, "fakepkg", ["sub"])
    assert probe.sub is submodule


def test_from_import_of_a_missing_name(selftest, probe):
    with pytest.raises(ImportError, match="^cannot import name nowhere$"):
        selftest.import_from(probe, "json", ["dumps", "nowhere"])


def test_from_import_of_a_missing_module(selftest, probe):
    with pytest.raises(ModuleNotFoundError):
        selftest.import_from(probe, "no_such_module_here", ["x"])


def test_relative_import_resolves_against_the_package(selftest, probe):
    import ostrel.core

    selftest.import_from(probe, "..core", ["File"])
    assert probe.File is ostrel.core.File


class TestSilencedBlock:
    def test_drops_warnings_and_restores_filters(self, selftest, probe):
        before = list(warnings.filters)
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            inside = list(warnings.filters)
            selftest.run_silenced(probe, lambda: warnings.warn("noise", DeprecationWarning))
            assert warnings.filters == inside
        assert seen == []
        assert warnings.filters == before

    def test_an_error_propagates_after_the_filters_are_restored(self, selftest, probe):
        before = list(warnings.filters)

        def fail():
            assert warnings.filters[0][0] == "ignore"
            raise LookupError("inside")

        with pytest.raises(LookupError, match="inside"):
            selftest.run_silenced(probe, fail)
        assert warnings.filters == before

    def test_an_error_raised_outside_python_code_restores_the_filters(self, selftest, probe):
        # A builtin raising on its own leaves an exception without traceback.
        before = list(warnings.filters)
        with pytest.raises(KeyError, match="dictionary is empty"):
            selftest.run_silenced(probe, {}.popitem)
        assert warnings.filters == before
