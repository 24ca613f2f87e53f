"""Loading rules shared by every module: one body run, one interpreter."""
import builtins
import ctypes
import gc
import importlib
import importlib.util
import os
import subprocess
import sys
import textwrap
import types
import warnings

import pytest

import ostrel.external.kandimor as kandimor

MISMATCH = "compile time Python version {}.{} of module '{}' does not match runtime version {}.{}"


def run_python(code, **env):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env={**os.environ, **env}, check=False,
    )


class TestRepeatedLoading:
    def test_repeated_import_gives_the_same_module(self):
        assert importlib.import_module("ostrel.external.kandimor") is kandimor

    def test_import_after_forgetting_the_registry_entry(self, monkeypatch):
        file_class = kandimor.KandimorFile
        monkeypatch.delitem(sys.modules, "ostrel.external.kandimor")
        again = importlib.import_module("ostrel.external.kandimor")
        assert again is kandimor
        assert again.KandimorFile is file_class

    def test_importing_again_leaves_no_state_behind(self):
        # Each import after the module was dropped from sys.modules used to
        # leave the module state of the execution before it allocated.
        def import_again():
            del sys.modules["ostrel.external.kandimor"]
            assert importlib.import_module("ostrel.external.kandimor") is kandimor

        if sys.getallocatedblocks() == 0:
            pytest.skip("objects are allocated with the C allocator (the sanitizer run checks leaks itself)")
        for _ in range(20):
            import_again()
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(300):
            import_again()
        gc.collect()
        assert sys.getallocatedblocks() - before < 100

    def test_reload_changes_nothing(self):
        file_class = kandimor.KandimorFile
        assert importlib.reload(kandimor) is kandimor
        assert kandimor.KandimorFile is file_class

    def test_create_step_hands_back_the_existing_module(self):
        spec = importlib.util.find_spec("ostrel.external.kandimor")
        assert importlib.util.module_from_spec(spec) is kandimor

    def test_executing_another_module_object_is_refused(self):
        library = ctypes.PyDLL(kandimor.__file__)
        library.PyInit_kandimor.restype = ctypes.c_void_p
        definition = library.PyInit_kandimor()
        execute = ctypes.pythonapi.PyModule_ExecDef
        execute.argtypes = [ctypes.py_object, ctypes.c_void_p]
        execute.restype = ctypes.c_int
        with pytest.raises(RuntimeError) as info:
            execute(types.ModuleType("ostrel.external.kandimor"), definition)
        assert str(info.value) == (
            "Module 'kandimor' has already been imported. Re-initialisation is not supported."
        )
        assert sys.modules["ostrel.external.kandimor"] is kandimor


def test_module_attributes_after_loading():
    assert kandimor.__builtins__ is builtins
    assert kandimor.__doc__ is None
    assert kandimor.__package__ == "ostrel.external"
    assert kandimor.__file__.endswith(".so")
    assert not hasattr(kandimor, "__path__")
    assert not hasattr(kandimor, "__all__")


def test_a_failed_load_leaves_nothing_behind():
    result = run_python(
        """
        import os
        try:
            import ostrel._selftest
        except RuntimeError as error:
            print("failed:", error)
        del os.environ["OSTREL_SELFTEST_FAIL_AT_LOAD"]
        import sys
        assert "ostrel._selftest" not in sys.modules
        import ostrel._selftest as module
        print("half built:", hasattr(module, "half_built"), "square:", hasattr(module, "Square"))
        """,
        OSTREL_SELFTEST_FAIL_AT_LOAD="1",
    )
    if "No module named" in result.stderr:
        pytest.skip("built without OSTREL_SELFTEST=ON")
    assert result.stdout.splitlines() == [
        "failed: load failed on purpose",
        "half built: False square: True",
    ], result.stderr


def test_a_load_failed_through_the_loader_is_not_handed_back_later():
    # A caller that runs the loader itself: the failed module must not stay
    # registered, or the next import would return it half built.
    result = run_python(
        """
        import importlib.util, os, sys
        spec = importlib.util.find_spec("ostrel._selftest")
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except RuntimeError as error:
            print("failed:", error)
        print("registered:", "ostrel._selftest" in sys.modules)
        try:
            import ostrel._selftest
        except RuntimeError as error:
            print("failed again:", error)
        del os.environ["OSTREL_SELFTEST_FAIL_AT_LOAD"]
        import ostrel._selftest as again
        print("half built:", hasattr(again, "half_built"), "square:", hasattr(again, "Square"))
        """,
        OSTREL_SELFTEST_FAIL_AT_LOAD="1",
    )
    if "No module named" in result.stderr:
        pytest.skip("built without OSTREL_SELFTEST=ON")
    assert result.stdout.splitlines() == [
        "failed: load failed on purpose",
        "registered: False",
        "failed again: load failed on purpose",
        "half built: False square: True",
    ], result.stderr


def test_no_version_warning_for_the_interpreter_it_was_built_for():
    result = run_python("import ostrel.external.kandimor", PYTHONWARNINGS="error")
    assert result.returncode == 0, result.stderr


class TestVersionCheck:
    def test_a_different_version_warns(self, selftest):
        running = sys.version_info
        with pytest.warns(RuntimeWarning) as seen:
            selftest.check_version(3, 14 if running[:2] != (3, 14) else 13, "ostrel.geo")
        compiled_minor = 14 if running[:2] != (3, 14) else 13
        assert [str(w.message) for w in seen] == [
            MISMATCH.format(3, compiled_minor, "ostrel.geo", running.major, running.minor)
        ]

    def test_the_same_version_is_silent(self, selftest):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            selftest.check_version(sys.version_info.major, sys.version_info.minor, "ostrel.geo")

    def test_warnings_as_errors_fail_the_check(self, selftest):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning, match="does not match runtime version"):
                selftest.check_version(2, 7, "ostrel.geo")


def test_a_second_interpreter_is_refused(tmp_path):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("this interpreter cannot make a sub-interpreter for tests")
    out = tmp_path / "out.txt"
    code = textwrap.dedent(
        f"""
        try:
            import ostrel.external.kandimor
            message = "imported"
        except ImportError as error:
            message = str(error)
        with open({str(out)!r}, "w") as handle:
            handle.write(message)
        """
    )
    assert testcapi.run_in_subinterp(code) == 0
    assert out.read_text() == (
        "Interpreter change detected - this module can only be loaded into one interpreter per process."
    )
    assert sys.modules["ostrel.external.kandimor"] is kandimor
    assert kandimor.KandimorFile("x").url == "x"
