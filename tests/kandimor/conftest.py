"""Shared fixtures of the cloud client tests: a scripted HTTP session that
records every request, so no test reaches a real host."""
import dataclasses
import types
from typing import Any, Callable, Optional

import pytest
import requests

import ostrel.core
import ostrel.external.kandimor as kandimor_module

class FakeResponse:
    def __init__(self, status_code=200, payload=None):
        self.status_code = status_code
        self.payload = payload

    def raise_for_status(self):
        if self.status_code >= 400:
            raise requests.exceptions.HTTPError(f"{self.status_code} Error", response=self)

    def json(self):
        if isinstance(self.payload, BaseException):
            raise self.payload
        return self.payload


def reply(payload):
    return FakeResponse(200, payload)


def status(code, payload=None):
    return FakeResponse(code, payload)


@dataclasses.dataclass
class Call:
    method: str
    url: str
    headers: Optional[dict]
    timeout: Any
    json: Any
    args: tuple
    kwargs: dict

    @property
    def query(self):
        return self.json["query"]

    @property
    def variables(self):
        return self.json.get("variables")


class FakeSession:
    """Answers from a script (in order) or from a router `call -> answer`.

    An answer is a FakeResponse, an exception to raise, or any other value,
    which becomes the JSON body of a 200 reply.
    """

    def __init__(self):
        self.calls = []
        self._script = []
        self._router: Optional[Callable[[Call], Any]] = None

    def script(self, *answers):
        self._script.extend(answers)
        return self

    def route(self, router):
        self._router = router
        return self

    def get(self, *args, **kwargs):
        return self._answer("GET", args, kwargs)

    def post(self, *args, **kwargs):
        return self._answer("POST", args, kwargs)

    def _answer(self, method, args, kwargs):
        call = Call(method, args[0] if args else None, kwargs.get("headers"), kwargs.get("timeout"),
                    kwargs.get("json"), args, kwargs)
        self.calls.append(call)
        if self._router is not None:
            answer = self._router(call)
        elif self._script:
            answer = self._script.pop(0)
        else:
            raise AssertionError(f"unexpected request: {method} {call.url}")
        if isinstance(answer, BaseException):
            raise answer
        return answer if isinstance(answer, FakeResponse) else reply(answer)

    @property
    def urls(self):
        return [call.url for call in self.calls]


@pytest.fixture
def kandimor():
    return kandimor_module


@pytest.fixture
def session(monkeypatch):
    fake = FakeSession()
    monkeypatch.setattr(ostrel.core._Context, "session_with_retries", fake)
    return fake


def _chain(error):
    """The exception and its causes, outermost first, as (type, text) pairs."""
    links = []
    while error is not None:
        links.append((type(error), str(error)))
        error = error.__cause__
    return links


@pytest.fixture
def http():
    """Answers for the fake session, and the cause chain of an error."""
    return types.SimpleNamespace(reply=reply, status=status, Response=FakeResponse, chain=_chain)
