"""Stand-in for the platform's ``ostrel.external.external_program`` module:
the worker-job machinery through which an outside program runs on a worker.

The hosted platform ships the real module. Outside it there are no workers:
``_send_job`` refuses, and tests replace it with a scripted worker.
"""
from abc import ABC, abstractmethod

from ..core import PlatformUnavailableError


class _JobContent:
    """What one job hands the worker: named fields, kept in the order given."""

    def __init__(self, **fields):
        self._fields = fields
        for key, value in fields.items():
            setattr(self, key, value)

    def _serialize(self):
        return dict(self._fields)

    def __eq__(self, other):
        if not isinstance(other, _JobContent):
            return NotImplemented
        return self._fields == other._fields

    def __repr__(self):
        inner = ", ".join(f"{key}={value!r}" for key, value in self._fields.items())
        return f"_JobContent({inner})"


def _send_job(program, version, job_content, timeout):
    """Runs one job on a worker for `program` at `version` and returns the
    worker's reply dict; raises ExecutionError when the job fails."""
    raise PlatformUnavailableError(f"Worker jobs ({program}) need the hosted platform; replace _send_job in tests")


class ExternalProgram(ABC):
    """A job that an outside program runs on a platform worker.

    A subclass names the program and makes the job's content in
    ``_generate_job_content``; ``execute`` sends it and keeps the reply.
    """

    def __init__(self, program, version):
        self._program = program
        self._version = version
        self._result_content = None

    @abstractmethod
    def _generate_job_content(self):
        """The job's content, a ``_JobContent``."""

    def execute(self, timeout):
        """Runs the job on a worker, waiting at most `timeout` seconds.

        :raises ExecutionError: when the job fails.
        """
        job_content = self._generate_job_content()
        self._result_content = _send_job(self._program, self._version, job_content, timeout)

    def _get_result_content(self):
        return self._result_content
