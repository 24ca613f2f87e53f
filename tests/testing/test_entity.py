"""The entity double: construction, reads, operations, invalid entities and the
signature check against the platform's Entity."""
import copy
import datetime

import munch
import pytest

from ostrel.api_v1 import Entity, EntityList
from ostrel.errors import EntityCreateError, EntityDeleteError, EntityNotFoundError, EntityReviseError

FIELDS = ["_id", "_name", "_entity_type", "_last_saved_params", "_last_saved_summary", "_get_file", "_parent",
          "_children", "_siblings", "_revisions", "_invalid", "_workspace_id"]

# Every operation, with a call that the platform's signature accepts.
OPERATIONS = {
    "get_file": lambda e: e.get_file(),
    "parent": lambda e: e.parent(),
    "children": lambda e: e.children(),
    "siblings": lambda e: e.siblings(),
    "create_child": lambda e: e.create_child("Pier", "P1"),
    "delete": lambda e: e.delete(),
    "rename": lambda e: e.rename("new"),
    "revisions": lambda e: e.revisions(),
    "set_params": lambda e: e.set_params({}),
}

# Calls that Entity's own methods refuse.
REFUSED = [
    ("get_file", lambda e: e.get_file(1)),
    ("parent", lambda e: e.parent(workspace_id=2)),
    ("children", lambda e: e.children("Pier")),
    ("siblings", lambda e: e.siblings(include=True)),
    ("create_child", lambda e: e.create_child("Pier", "P1", {"a": 1})),
    ("create_child", lambda e: e.create_child("Pier", "P1", extra=1)),
    ("delete", lambda e: e.delete(True)),
    ("rename", lambda e: e.rename("a", "b")),
    ("revisions", lambda e: e.revisions(limit=3)),
    ("set_params", lambda e: e.set_params({}, True)),
]

READS = ["id", "name", "entity_type", "last_saved_params", "last_saved_summary"]


@pytest.fixture
def blacklist(testing, monkeypatch):
    keys = ["locked", "owner"]
    monkeypatch.setattr(testing, "_PARAMS_BLACKLIST", keys)
    return keys


class TestConstruction:
    def test_default_entity(self, testing):
        entity = testing.MockedEntity()
        assert (entity.id, entity.name) == (1, "Mocked Entity")
        assert type(entity.entity_type) is testing.MockedEntityType
        assert (entity.entity_type.name, entity.entity_type.id) == ("MockedEntityType", 1)
        with pytest.raises(AttributeError) as params_error:
            entity.last_saved_params
        with pytest.raises(AttributeError) as summary_error:
            entity.last_saved_summary
        assert params_error.value.args == () and summary_error.value.args == ()
        with pytest.raises(ValueError) as file_error:
            entity.get_file()
        assert file_error.value.args == ()
        assert list(entity.children()) == [] and list(entity.siblings()) == []
        [revision] = entity.revisions()
        assert type(revision) is testing.MockedEntityRevision
        assert (revision.id, revision.params, revision.created_date) == (1, {}, datetime.datetime(2000, 1, 1))
        with pytest.raises(EntityNotFoundError):
            entity.parent().id

    def test_fields_in_the_instance_dict_in_order(self, testing):
        entity = testing.MockedEntity(entity_id=4, name="n", invalid=True, workspace_id=9)
        assert list(vars(entity)) == FIELDS
        assert (entity._invalid, entity._workspace_id) == (True, 9)

    def test_given_objects_are_kept_themselves(self, testing):
        kept = {
            "entity_type": testing.MockedEntityType("Bridge"), "last_saved_summary": {"s": {"value": 1}},
            "get_file": testing.File.from_data("f"), "parent": testing.MockedEntity(),
            "children": [testing.MockedEntity()], "siblings": (testing.MockedEntity(),),
            "revisions": [testing.MockedEntityRevision()],
        }
        entity = testing.MockedEntity(**kept)
        for key, value in kept.items():
            assert vars(entity)["_" + key] is value, key

    @pytest.mark.parametrize("key", ["entity_type", "children", "siblings", "revisions"])
    @pytest.mark.parametrize("falsy", [None, [], (), 0])
    def test_falsy_values_are_replaced_by_defaults(self, testing, key, falsy):
        stored = vars(testing.MockedEntity(**{key: falsy}))["_" + key]
        assert stored is not falsy
        if key == "entity_type":
            assert type(stored) is testing.MockedEntityType
        elif key == "revisions":
            assert type(stored) is list and [type(r) for r in stored] == [testing.MockedEntityRevision]
        else:
            assert stored == [] and type(stored) is list

    def test_each_default_is_new(self, testing):
        first, second = testing.MockedEntity(), testing.MockedEntity()
        for field in ("_entity_type", "_children", "_siblings", "_revisions"):
            assert vars(first)[field] is not vars(second)[field]

    @pytest.mark.parametrize("given", [{}, munch.Munch(), {"span": 3, "deck": {"w": 2}}])
    def test_params_become_a_new_munch_unless_none(self, testing, given):
        entity = testing.MockedEntity(last_saved_params=given)
        assert type(entity.last_saved_params) is munch.Munch
        assert entity.last_saved_params == given and entity.last_saved_params is not given
        if "deck" in given:
            assert entity.last_saved_params.deck is given["deck"]

    def test_params_munch_cannot_take_fail_there(self, testing):
        with pytest.raises(TypeError):
            testing.MockedEntity(last_saved_params=3)

    @pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"id": 2}), ((), {"entity": None})])
    def test_positional_or_unknown_arguments_are_type_errors(self, testing, args, kwargs):
        with pytest.raises(TypeError):
            testing.MockedEntity(*args, **kwargs)

    def test_names_looked_up_at_construction(self, testing, monkeypatch):
        monkeypatch.setattr(testing, "MockedEntityType", lambda: "type")
        monkeypatch.setattr(testing, "MockedEntityRevision", lambda: "revision")
        monkeypatch.setattr(testing, "Munch", lambda params: ("munch", params))
        entity = testing.MockedEntity(last_saved_params={})
        assert vars(entity)["_entity_type"] == "type"
        assert vars(entity)["_revisions"] == ["revision"]
        assert vars(entity)["_last_saved_params"] == ("munch", {})


class TestPosing:
    def test_isinstance_against_entity(self, testing):
        entity = testing.MockedEntity()
        assert isinstance(entity, Entity) and entity.__class__ is Entity
        assert type(entity) is testing.MockedEntity

    def test_an_invalid_entity_still_poses(self, testing):
        assert isinstance(testing.MockedEntity(invalid=True), Entity)


class TestReads:
    def test_values_given(self, testing):
        entity_type = testing.MockedEntityType("Deck")
        entity = testing.MockedEntity(entity_id=12, name="Deck 1", entity_type=entity_type,
                                      last_saved_params={"w": 3})
        assert (entity.id, entity.name, entity.entity_type) == (12, "Deck 1", entity_type)
        assert entity.last_saved_params is entity.last_saved_params

    def test_reads_are_read_only(self, testing):
        entity = testing.MockedEntity()
        for name in READS:
            with pytest.raises(AttributeError):
                setattr(entity, name, 1)

    @pytest.mark.parametrize("name", READS)
    def test_every_read_of_an_invalid_entity_is_not_found(self, testing, name):
        entity = testing.MockedEntity(invalid=True, last_saved_params={}, last_saved_summary={})
        with pytest.raises(EntityNotFoundError) as error:
            getattr(entity, name)
        assert error.value.args == () and error.value.__cause__ is None

    def test_summary_is_deserialised_anew_at_each_read(self, testing, monkeypatch):
        seen = []
        monkeypatch.setattr(testing, "_deserialize_summary", lambda *args, **kwargs: seen.append((args, kwargs))
                            or len(seen))
        stored = {"total": {"value": 3}}
        entity = testing.MockedEntity(last_saved_summary=stored)
        assert (entity.last_saved_summary, entity.last_saved_summary) == (1, 2)
        assert seen == [((stored,), {}), ((stored,), {})]
        assert seen[0][0][0] is stored

    def test_summary_through_the_platform_reader(self, testing):
        entity = testing.MockedEntity(last_saved_summary={"total": {"value": 3}})
        assert entity.last_saved_summary == {"total": 3}

    @pytest.mark.parametrize("error", [KeyError("value"), TypeError("no"), EntityNotFoundError()])
    def test_unreadable_summary_is_a_value_error_caused_by_the_reader(self, testing, monkeypatch, error):
        def reader(summary):
            raise error

        monkeypatch.setattr(testing, "_deserialize_summary", reader)
        with pytest.raises(ValueError) as raised:
            testing.MockedEntity(last_saved_summary={}).last_saved_summary
        assert type(raised.value) is ValueError
        assert str(raised.value) == "Invalid last_saved_summary provided"
        assert raised.value.__cause__ is error
        assert raised.value.__suppress_context__

    def test_a_reader_interrupted_not_by_an_exception_passes_through(self, testing, monkeypatch):
        def reader(summary):
            raise KeyboardInterrupt

        monkeypatch.setattr(testing, "_deserialize_summary", reader)
        with pytest.raises(KeyboardInterrupt):
            testing.MockedEntity(last_saved_summary={}).last_saved_summary

    def test_a_none_summary_is_missing_even_with_a_reader(self, testing, monkeypatch):
        monkeypatch.setattr(testing, "_deserialize_summary", lambda summary: pytest.fail("called"))
        with pytest.raises(AttributeError):
            testing.MockedEntity().last_saved_summary

    def test_errors_are_looked_up_at_the_read(self, testing, monkeypatch):
        class Replaced(Exception):
            pass

        monkeypatch.setattr(testing, "EntityNotFoundError", Replaced)
        with pytest.raises(Replaced):
            testing.MockedEntity(invalid=True).id


class TestOperations:
    def test_get_file_returns_the_stored_object(self, testing):
        file = testing.File.from_data("content")
        assert testing.MockedEntity(get_file=file).get_file() is file

    def test_get_file_of_invalid_entity(self, testing):
        with pytest.raises(EntityNotFoundError):
            testing.MockedEntity(invalid=True, get_file=testing.File()).get_file()

    def test_parent(self, testing):
        parent = testing.MockedEntity(name="parent")
        assert testing.MockedEntity(parent=parent).parent() is parent

    @pytest.mark.parametrize("kwargs", [{}, {"invalid": True}, {"invalid": True, "parent": "a parent"}])
    def test_parent_missing_or_of_invalid_entity_is_a_new_invalid_entity(self, testing, kwargs):
        entity = testing.MockedEntity(**kwargs)
        first, second = entity.parent(), entity.parent()
        assert type(first) is testing.MockedEntity and first is not second
        assert vars(first)["_invalid"] is True and vars(first)["_id"] == 1
        with pytest.raises(EntityNotFoundError):
            first.name

    @pytest.mark.parametrize("method", ["children", "siblings"])
    def test_relatives_wrap_the_very_sequence(self, testing, method):
        stored = [testing.MockedEntity(entity_id=1)]
        entity = testing.MockedEntity(**{method: stored})
        answer = getattr(entity, method)()
        assert type(answer) is testing.MockedEntityList and isinstance(answer, EntityList)
        assert vars(answer) == {"_entities": stored, "_error": None}
        assert vars(answer)["_entities"] is stored
        late = testing.MockedEntity(entity_id=2)
        stored.append(late)
        assert list(answer) == stored and answer[1] is late

    @pytest.mark.parametrize("method", ["children", "siblings"])
    def test_relatives_filtered_by_type_name_in_order(self, testing, method):
        def child(type_name):
            return testing.MockedEntity(entity_type=testing.MockedEntityType(type_name))

        a, b, c = child("Pier"), child("Deck"), child("Pier")
        entity = testing.MockedEntity(**{method: [a, b, c]})
        assert list(getattr(entity, method)(entity_type_names=["Pier"])) == [a, c]
        assert list(getattr(entity, method)(entity_type_names=("Deck", "Pier"))) == [a, b, c]
        assert list(getattr(entity, method)(entity_type_names=[])) == []
        filtered = vars(getattr(entity, method)(entity_type_names=["Deck"]))["_entities"]
        assert type(filtered) is list
        # the container's own membership test
        assert list(getattr(entity, method)(entity_type_names="Pierce")) == [a, c]

    @pytest.mark.parametrize("method", ["children", "siblings"])
    def test_relatives_of_an_invalid_entity_fail_when_used(self, testing, method):
        entity = testing.MockedEntity(invalid=True, **{method: [testing.MockedEntity()]})
        answer = getattr(entity, method)()
        assert vars(answer)["_error"] is EntityNotFoundError
        with pytest.raises(EntityNotFoundError):
            len(answer)

    @pytest.mark.parametrize("method", ["children", "siblings"])
    def test_an_invalid_relative_fails_the_filter(self, testing, method):
        entity = testing.MockedEntity(**{method: [testing.MockedEntity(invalid=True)]})
        assert len(getattr(entity, method)()) == 1
        with pytest.raises(EntityNotFoundError):
            getattr(entity, method)(entity_type_names=["x"])

    def test_revisions_are_a_new_list_of_the_same_revisions(self, testing):
        revisions = (testing.MockedEntityRevision(), testing.MockedEntityRevision({"a": 1}))
        entity = testing.MockedEntity(revisions=revisions)
        first, second = entity.revisions(), entity.revisions()
        assert type(first) is list and first is not second
        assert first == list(revisions) and all(x is y for x, y in zip(first, revisions))

    def test_revisions_of_invalid_entity(self, testing):
        with pytest.raises(EntityNotFoundError):
            testing.MockedEntity(invalid=True).revisions()

    def test_delete_changes_nothing(self, testing):
        entity = testing.MockedEntity(name="kept")
        before = dict(vars(entity))
        assert entity.delete() is None
        assert vars(entity) == before and entity.name == "kept"

    def test_delete_of_invalid_entity(self, testing):
        with pytest.raises(EntityDeleteError) as error:
            testing.MockedEntity(invalid=True).delete()
        assert error.value.args == ()


class TestCreateChild:
    def test_a_new_valid_child_that_the_parent_does_not_list(self, testing):
        entity = testing.MockedEntity(entity_id=5, children=[])
        child = entity.create_child("Pier", "P1")
        assert type(child) is testing.MockedEntity
        assert (child.id, child.name, child.entity_type.name, child.entity_type.id) == (1, "P1", "Pier", 1)
        assert child.parent() is entity
        with pytest.raises(AttributeError):
            child.last_saved_params
        assert list(entity.children()) == []

    def test_params_become_a_munch_of_the_child(self, testing):
        params = {"height": 4}
        child = testing.MockedEntity().create_child("Pier", name="P2", params=params)
        assert type(child.last_saved_params) is munch.Munch
        assert child.last_saved_params == params and child.last_saved_params is not params

    @pytest.mark.parametrize("params", [{"locked": True}, {"owner": "me", "locked": 0}])
    def test_blacklisted_params_are_refused(self, testing, blacklist, params):
        with pytest.raises(EntityCreateError) as error:
            testing.MockedEntity().create_child("Pier", "P", params=params)
        assert error.value.args == ()

    @pytest.mark.parametrize("params", [None, {}, {"locked": 0, "owner": ""}, {"other": 1}])
    def test_params_without_truthy_blacklisted_values_pass(self, testing, blacklist, params):
        testing.MockedEntity().create_child("Pier", "P", params=params)

    def test_falsy_params_are_not_asked(self, testing, blacklist):
        class Empty(dict):
            def get(self, key):
                pytest.fail("asked")

        testing.MockedEntity().create_child("Pier", "P", params=Empty())

    def test_invalid_entity_cannot_create(self, testing):
        with pytest.raises(EntityCreateError):
            testing.MockedEntity(invalid=True).create_child("Pier", "P")


class TestCopies:
    def test_rename_answers_a_deep_copy_with_the_new_name(self, testing):
        parent = testing.MockedEntity(name="parent")
        entity = testing.MockedEntity(name="old", parent=parent, last_saved_params={"a": {"b": 1}},
                                      children=[testing.MockedEntity()])
        renamed = entity.rename("new")
        assert type(renamed) is testing.MockedEntity
        assert renamed.name == "new" and entity.name == "old"
        assert list(vars(renamed)) == FIELDS
        assert renamed.parent() is not parent and renamed.parent().name == "parent"
        assert renamed.last_saved_params == entity.last_saved_params
        assert renamed.last_saved_params.a is not entity.last_saved_params.a
        assert vars(renamed)["_children"] is not vars(entity)["_children"]
        assert renamed.entity_type is not entity.entity_type
        assert renamed.entity_type.name == entity.entity_type.name

    def test_shared_objects_stay_shared_within_the_copy(self, testing):
        shared = testing.MockedEntity(name="shared")
        entity = testing.MockedEntity(parent=shared, children=[shared], siblings=[shared])
        copied = entity.rename("copy")
        assert copied.parent() is copied.children()[0] is copied.siblings()[0]
        assert copied.parent() is not shared

    def test_set_params_answers_a_deep_copy_with_new_params(self, testing):
        entity = testing.MockedEntity(last_saved_params={"a": 1}, name="kept")
        changed = entity.set_params({"a": 2})
        assert type(changed.last_saved_params) is munch.Munch and changed.last_saved_params == {"a": 2}
        assert entity.last_saved_params == {"a": 1}
        assert changed.name == "kept" and changed is not entity

    def test_copies_go_through_the_module_copy(self, testing, monkeypatch):
        calls = []

        class FakeCopy:
            @staticmethod
            def deepcopy(value):
                calls.append(value)
                return copy.deepcopy(value)

        monkeypatch.setattr(testing, "copy", FakeCopy)
        entity = testing.MockedEntity()
        entity.rename("x")
        entity.set_params({})
        assert calls == [entity, entity]

    def test_rename_of_invalid_entity(self, testing):
        with pytest.raises(EntityReviseError):
            testing.MockedEntity(invalid=True).rename("x")

    @pytest.mark.parametrize("params", [{"locked": 1}, munch.Munch(owner="me")])
    def test_set_params_with_blacklisted_values(self, testing, blacklist, params):
        with pytest.raises(EntityReviseError) as error:
            testing.MockedEntity().set_params(params)
        assert error.value.args == ()

    def test_set_params_asks_even_falsy_params(self, testing, blacklist):
        with pytest.raises(AttributeError):
            testing.MockedEntity().set_params(None)

    def test_set_params_of_invalid_entity(self, testing):
        with pytest.raises(EntityReviseError):
            testing.MockedEntity(invalid=True).set_params({})

    def test_set_params_that_munch_cannot_take(self, testing, monkeypatch):
        monkeypatch.setattr(testing, "_PARAMS_BLACKLIST", [])
        with pytest.raises(TypeError):
            testing.MockedEntity().set_params(5)


class TestSignatureCheck:
    @pytest.mark.parametrize("method, call", REFUSED)
    @pytest.mark.parametrize("invalid", [False, True])
    def test_calls_the_platform_refuses_are_type_errors_first(self, testing, method, call, invalid):
        entity = testing.MockedEntity(invalid=invalid)
        with pytest.raises(TypeError):
            call(entity)

    @pytest.fixture
    def binds(self, testing, monkeypatch):
        """Records each signature check: the platform method and what bind got."""
        seen = []

        class Signature:
            def __init__(self, function):
                self.function = function

            def bind(self, *args, **kwargs):
                seen.append((self.function, args, kwargs))

        class Inspect:
            signature = Signature

        monkeypatch.setattr(testing, "inspect", Inspect)
        monkeypatch.setattr(testing, "_PARAMS_BLACKLIST", [])
        return seen

    @pytest.mark.parametrize("method", sorted(OPERATIONS))
    def test_checked_against_the_module_entity_at_each_call(self, testing, monkeypatch, binds, method):
        class Platform:
            pass

        def platform_method(self):
            pass

        setattr(Platform, method, platform_method)
        monkeypatch.setattr(testing, "Entity", Platform)
        OPERATIONS[method](testing.MockedEntity(get_file="file"))
        expected = {
            "children": ((), {"entity_type_names": None}), "siblings": ((), {"entity_type_names": None}),
            "create_child": (("Pier", "P1"), {"params": None}), "rename": (("new",), {}),
            "set_params": (({},), {}),
        }.get(method, ((), {}))
        assert binds == [(platform_method, (None, *expected[0]), expected[1])]

    def test_extra_arguments_reach_the_check_in_order(self, testing, binds):
        testing.MockedEntity().create_child("T", "N", 1, 2, params={"p": 1}, flag=True)
        [(function, args, kwargs)] = binds
        assert function is Entity.create_child
        assert args == (None, "T", "N", 1, 2)
        assert list(kwargs.items()) == [("params", {"p": 1}), ("flag", True)]

    def test_a_refusing_signature_stops_before_anything_else(self, testing, monkeypatch):
        class Platform:
            def delete(self, must):
                pass

        monkeypatch.setattr(testing, "Entity", Platform)
        with pytest.raises(TypeError, match="must"):
            testing.MockedEntity(invalid=True).delete()

    def test_properties_are_not_checked(self, testing, monkeypatch):
        monkeypatch.setattr(testing, "Entity", object)
        assert testing.MockedEntity().id == 1


class TestAppUse:
    """App code that receives entity doubles where it expects platform entities."""

    @staticmethod
    def app_rename_all(entity):
        if not isinstance(entity, Entity):
            raise TypeError("not an entity")
        return [child.rename(child.name.upper()) for child in entity.children(entity_type_names=["Pier"])]

    def test_app_code_accepts_and_changes_copies(self, testing):
        piers = [testing.MockedEntity(name=f"p{i}", entity_type=testing.MockedEntityType("Pier")) for i in range(2)]
        root = testing.MockedEntity(children=piers)
        renamed = self.app_rename_all(root)
        assert [e.name for e in renamed] == ["P0", "P1"]
        assert [e.name for e in piers] == ["p0", "p1"]

    def test_app_code_reading_an_invalid_entity_fails(self, testing):
        root = testing.MockedEntity(invalid=True)
        with pytest.raises(EntityNotFoundError):
            self.app_rename_all(root)
