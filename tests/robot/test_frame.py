"""The module body of ostrel.external.robot."""
import base64
import inspect
import sys
import typing

import pytest

import ostrel.core
import ostrel.external.external_program as external_program
import ostrel.external.robot as robot

IMPORTED = [("base64", base64), ("Optional", typing.Optional), ("File", ostrel.core.File),
            ("ExternalProgram", external_program.ExternalProgram), ("_JobContent", external_program._JobContent)]



def unannotated(function):
    """The parameter list with its defaults, without annotations."""
    signature = inspect.signature(function)
    bare = [parameter.replace(annotation=inspect.Parameter.empty) for parameter in signature.parameters.values()]
    return str(signature.replace(parameters=bare, return_annotation=inspect.Signature.empty)).replace(" ", "")

def test_names_in_binding_order():
    assert [name for name in vars(robot) if not name.startswith("__")] == [name for name, _ in IMPORTED] + [
        "RobotAnalysis"]
    for name, expected in IMPORTED:
        assert getattr(robot, name) is expected


def test_all_and_documentation():
    assert type(robot.__all__) is list and robot.__all__ == ["RobotAnalysis"]
    assert robot.__doc__ is None
    namespace = {}
    exec("from ostrel.external.robot import *", namespace)
    assert sorted(namespace) == ["RobotAnalysis", "__builtins__"]


def test_class():
    cls = robot.RobotAnalysis
    assert cls.__bases__ == (external_program.ExternalProgram,)
    assert type(cls) is type(external_program.ExternalProgram)
    assert cls.__module__ == "ostrel.external.robot" and cls.__qualname__ == "RobotAnalysis"
    assert "execute" in cls.__doc__ and "ExecutionError" in cls.__doc__
    members = [key for key in vars(cls) if key not in {"__module__", "__qualname__", "__doc__", "__abstractmethods__",
                                                        "_abc_impl", "__firstlineno__", "__static_attributes__"}]
    assert members == ["__init__", "_generate_job_content", "get_model_file", "get_results"]
    assert not inspect.isabstract(cls)


@pytest.mark.parametrize("member, parameters, annotations, documented", [
    ("__init__", "(self, input_file, *, return_model=True, return_results=True, requested_results=None)",
     {"input_file": "File", "return_model": "bool", "return_results": "bool", "requested_results": "dict"}, True),
    ("_generate_job_content", "(self)", {"return": "_JobContent"}, False),
    ("get_model_file", "(self)", {"return": "Optional[File]"}, True),
    ("get_results", "(self)", {"return": "Optional[dict]"}, True),
])
def test_methods(member, parameters, annotations, documented):
    function = vars(robot.RobotAnalysis)[member]
    assert inspect.isfunction(function)
    assert unannotated(function) == parameters.replace(" ", "")
    assert function.__annotations__ == annotations
    assert bool(function.__doc__) is documented


def test_documentation_tells_the_formats():
    assert "STR" in robot.RobotAnalysis.__init__.__doc__
    assert ".rtd" in robot.RobotAnalysis.get_model_file.__doc__
    assert "bar_forces" in robot.RobotAnalysis.get_results.__doc__


def test_re_initialisation_is_refused(execute_again):
    assert str(execute_again(robot)) == (
        "Module 'robot' has already been imported. Re-initialisation is not supported."
    )
    assert sys.modules["ostrel.external.robot"] is robot