"""Reference-leak workloads of ostrel.external.robot: the job content, a
job through the worker-job base against a scripted worker, and the reading of
the reply, with their error paths."""
import pathlib
import runpy

import ostrel.external.external_program as external_program
from ostrel.core import File
from ostrel.external import robot


_services = runpy.run_path(str(pathlib.Path(__file__).with_name("_services.py")))
expect, scripted = _services["expect"], _services["scripted"]


def send_job(program, version, job, timeout):
    return {"results": {"bar_forces": {"1": {}}}, "model_file": "QUJD"}


def scripted_platform():
    return scripted((external_program, "_send_job", send_job))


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
