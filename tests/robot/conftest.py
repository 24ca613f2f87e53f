import pytest

import ostrel.external.external_program as external_program
import ostrel.external.robot as robot_module


@pytest.fixture
def robot():
    return robot_module


class Worker:
    """A scripted worker: records the jobs sent and answers with `reply`."""

    def __init__(self):
        self.jobs = []
        self.reply = {"results": {}, "model_file": ""}

    def __call__(self, program, version, job_content, timeout):
        self.jobs.append((program, version, job_content, timeout))
        if isinstance(self.reply, BaseException):
            raise self.reply
        return self.reply


@pytest.fixture
def worker(monkeypatch):
    fake = Worker()
    monkeypatch.setattr(external_program, "_send_job", fake)
    return fake

