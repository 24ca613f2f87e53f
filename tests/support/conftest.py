import pytest


@pytest.fixture
def cell_dropping_base():
    """A base class whose metaclass leaves __classcell__ out of the namespace
    it hands to type.__new__, so a subclass whose methods use super() is
    refused as a class statement refuses it."""

    class Dropping(type):
        def __new__(mcs, name, bases, namespace):
            namespace = {k: v for k, v in namespace.items() if k != "__classcell__"}
            return super().__new__(mcs, name, bases, namespace)

    class Base(metaclass=Dropping):
        pass

    return Base
