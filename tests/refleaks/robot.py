"""Reference-leak workloads of ostrel.external.robot: the job content, a
job through the worker-job base against a scripted worker, and the reading of
the reply, with their error paths."""
import contextlib

import ostrel.external.external_program as external_program
from ostrel.core import File
from ostrel.external import robot


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error as caught:
        return caught
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


def send_job(program, version, job, timeout):
    return {"results": {"bar_forces": {"1": {}}}, "model_file": "QUJD"}


@contextlib.contextmanager
def scripted_platform():
    """The scripted platform in place of the platform names while a workload
    runs; the real ones are put back afterwards."""
    replacements = [(external_program, "_send_job", send_job)]
    saved = [(owner, name, vars(owner)[name]) for owner, name, _ in replacements]
    for owner, name, value in replacements:
        setattr(owner, name, value)
    try:
        yield
    finally:
        for owner, name, value in saved:
            setattr(owner, name, value)


def workload_robot():
    with scripted_platform():
        analysis = robot.RobotAnalysis(File.from_data(b"ROBOT97"), requested_results={"bar_forces": ["FX"]})
        analysis._generate_job_content()
        analysis.execute(timeout=1)
        analysis.get_results()
        analysis.get_model_file()
        neither = robot.RobotAnalysis(File.from_data(b""), return_model=False, return_results=False)
        expect(ValueError, neither._generate_job_content)
        expect(ValueError, neither.get_results)
        expect(ValueError, neither.get_model_file)
        broken = robot.RobotAnalysis(File.from_data(b""))
        broken._result_content = {"model_file": "QQ=x"}
        expect(ValueError, broken.get_model_file)
        expect(KeyError, broken.get_results)
