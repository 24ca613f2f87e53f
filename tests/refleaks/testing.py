"""Reference-leak workloads of ostrel.testing: the entity type, revision, user
and file-resource doubles (through super() and an app subclass), the entity
double's reads, operations, deep copies and signature checks, and the entity
list with and without a stored error, with their error paths."""
from ostrel.errors import EntityCreateError, EntityDeleteError, EntityNotFoundError, EntityReviseError
from ostrel.testing import (
    File, MockedEntity, MockedEntityList, MockedEntityRevision, MockedEntityType, MockedFileResource, MockedUser,
)


def expect(error, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except error as caught:
        return caught
    raise AssertionError(f"{function!r} did not raise {error.__name__}")


class Span(MockedEntityType):
    def __init__(self):
        super().__init__("Span", 4)


def workload_simple_doubles():
    assert MockedEntityType("Deck", 3).name == "Deck"
    assert Span().id == 4
    MockedEntityRevision({"a": {"b": 1}}, "today", 2)
    MockedEntityRevision()
    MockedUser(first_name="Ada", user_id=7)
    resource = MockedFileResource()
    with resource.open() as stream:
        stream.read()
    with MockedFileResource(File.from_data("x"), "x.txt").open_binary() as stream:
        stream.read()
    expect(TypeError, MockedUser, "positional")
    expect(TypeError, MockedEntityRevision, 5)
    resource.file = object()
    expect(AttributeError, resource.open)


def workload_entity():
    pier = MockedEntity(name="pier", entity_type=MockedEntityType("Pier"))
    entity = MockedEntity(entity_id=3, last_saved_params={"a": 1}, last_saved_summary={"s": {"value": 1}},
                          get_file=File.from_data("f"), parent=MockedEntity(), children=[pier], siblings=[pier])
    assert (entity.id, entity.name, entity.entity_type.name) == (3, "Mocked Entity", "MockedEntityType")
    assert entity.last_saved_params == {"a": 1} and entity.last_saved_summary == {"s": 1}
    entity.get_file()
    entity.parent()
    assert list(entity.children(entity_type_names=["Pier"])) == [pier]
    assert len(entity.siblings()) == 1
    child = entity.create_child("Pier", "P1", params={"h": 2})
    assert child.parent() is entity
    entity.delete()
    assert entity.rename("new").name == "new"
    assert entity.set_params({"b": 2}).last_saved_params == {"b": 2}
    assert len(entity.revisions()) == 1
    expect(ValueError, MockedEntity(last_saved_summary={"s": 1}).__getattribute__, "last_saved_summary")
    expect(AttributeError, MockedEntity().__getattribute__, "last_saved_params")
    expect(ValueError, MockedEntity().get_file)
    expect(TypeError, entity.rename, "a", "b")
    expect(TypeError, entity.children, "positional")


def workload_invalid_entity():
    entity = MockedEntity(invalid=True, children=[MockedEntity()])
    expect(EntityNotFoundError, entity.__getattribute__, "id")
    expect(EntityNotFoundError, entity.get_file)
    expect(EntityNotFoundError, entity.revisions)
    expect(EntityNotFoundError, len, entity.children())
    expect(EntityCreateError, entity.create_child, "T", "n")
    expect(EntityDeleteError, entity.delete)
    expect(EntityReviseError, entity.rename, "x")
    expect(EntityReviseError, entity.set_params, {})
    expect(EntityNotFoundError, entity.parent().__getattribute__, "name")


def workload_entity_list():
    entities = [MockedEntity(entity_id=1), MockedEntity(entity_id=2)]
    plain = MockedEntityList(entities)
    assert len(plain) == 2 and plain[-1] is entities[1] and plain[0:1] == entities[:1]
    assert list(plain) == entities and entities[0] in plain and bool(plain)
    expect(IndexError, plain.__getitem__, 5)
    failing = MockedEntityList(entities, error=EntityNotFoundError)
    for use in (len, iter, bool, list):
        expect(EntityNotFoundError, use, failing)
    stored = ValueError("kept")
    expect(ValueError, len, MockedEntityList([], error=stored))
    expect(TypeError, len, MockedEntityList([], error="no exception"))
