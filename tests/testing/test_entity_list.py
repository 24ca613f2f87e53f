"""The entity list double: a wrapped sequence that may carry an error raised
when the list is used."""
import pytest

from ostrel.api_v1 import EntityList
from ostrel.errors import EntityNotFoundError

USES = {
    "len": len,
    "index": lambda entities: entities[0],
    "iteration": lambda entities: [e for e in entities],
    "bool": bool,
    "in": lambda entities: None in entities,
    "list": list,
}


@pytest.fixture
def two(testing):
    return [testing.MockedEntity(entity_id=1), testing.MockedEntity(entity_id=2)]


class TestWithoutError:
    def test_empty_list(self, testing):
        entities = testing.MockedEntityList([])
        assert len(entities) == 0 and not entities and list(entities) == []

    def test_indexing_gives_the_entities_themselves(self, testing, two):
        entities = testing.MockedEntityList(two)
        assert entities[1] is two[1] and entities[-1] is two[1]
        assert entities[0:2] == two and type(entities[0:2]) is list
        assert two[0] in entities and testing.MockedEntity() not in entities

    def test_iteration_is_the_stored_sequence_iterator(self, testing, two):
        iterator = iter(testing.MockedEntityList(two))
        assert type(iterator) is type(iter([]))
        assert list(iterator) == two

    def test_a_tuple_answers_tuple_slices(self, testing, two):
        assert testing.MockedEntityList(tuple(two))[:1] == (two[0],)

    def test_the_caller_sequence_shows_later_changes(self, testing, two):
        stored = []
        entities = testing.MockedEntityList(stored)
        stored.extend(two)
        assert len(entities) == 2 and entities[1] is two[1]

    def test_stored_state(self, testing, two):
        entities = testing.MockedEntityList(two, error=None)
        assert vars(entities) == {"_entities": two, "_error": None}
        assert vars(entities)["_entities"] is two

    def test_the_sequence_errors_pass_through(self, testing, two):
        with pytest.raises(IndexError):
            testing.MockedEntityList(two)[5]
        with pytest.raises(AttributeError):
            len(testing.MockedEntityList(object()))

    def test_the_index_is_handed_on_unchanged(self, testing):
        seen = []

        class Recorder(list):
            def __getitem__(self, index):
                seen.append(index)
                return "item"

        assert testing.MockedEntityList(Recorder())["key"] == "item"
        assert seen == ["key"]

    def test_the_sequence_own_methods_are_called(self, testing):
        class Own:
            def __len__(self):
                return 7

            def __iter__(self):
                return iter("ab")

        own = Own()
        own.__len__ = lambda: 3  # an instance attribute is what the wrapper reads
        assert len(testing.MockedEntityList(own)) == 3
        assert list(testing.MockedEntityList(own)) == ["a", "b"]


class TestWithError:
    @pytest.mark.parametrize("use", sorted(USES))
    def test_every_use_raises_a_new_error_of_the_class(self, testing, two, use):
        entities = testing.MockedEntityList(two, error=EntityNotFoundError)
        with pytest.raises(EntityNotFoundError) as first:
            USES[use](entities)
        with pytest.raises(EntityNotFoundError) as second:
            USES[use](entities)
        assert first.value is not second.value and first.value.args == ()

    @pytest.mark.parametrize("use", sorted(USES))
    def test_a_stored_instance_is_raised_itself(self, testing, use):
        error = ValueError("exhausted")
        with pytest.raises(ValueError) as raised:
            USES[use](testing.MockedEntityList([], error=error))
        assert raised.value is error

    def test_the_error_is_raised_only_when_used(self, testing):
        entities = testing.MockedEntityList([], error=EntityNotFoundError)
        assert isinstance(entities, EntityList)

    @pytest.mark.parametrize("falsy", [0, "", False])
    def test_a_falsy_error_is_no_error(self, testing, two, falsy):
        assert len(testing.MockedEntityList(two, error=falsy)) == 2

    def test_a_truthy_error_that_is_no_exception_is_the_raise_statement_error(self, testing):
        with pytest.raises(TypeError, match="^exceptions must derive from BaseException$"):
            len(testing.MockedEntityList([], error="broken"))


class TestShape:
    def test_poses_as_entity_list(self, testing):
        entities = testing.MockedEntityList([])
        assert isinstance(entities, EntityList) and entities.__class__ is EntityList
        assert type(entities) is testing.MockedEntityList

    def test_posed_class_looked_up_at_each_read(self, testing, monkeypatch):
        entities = testing.MockedEntityList([])
        monkeypatch.setattr(testing, "EntityList", tuple)
        assert entities.__class__ is tuple

    @pytest.mark.parametrize("args, kwargs", [((), {}), (([], None), {}), (([],), {"errors": None})])
    def test_wrong_calls_are_type_errors(self, testing, args, kwargs):
        with pytest.raises(TypeError):
            testing.MockedEntityList(*args, **kwargs)

    def test_entities_by_keyword(self, testing, two):
        assert list(testing.MockedEntityList(entities=two)) == two
