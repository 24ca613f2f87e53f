"""The param types of a parametrization, and mock_params: params for a test,
with entity and file-resource doubles for the ids the params hold."""
import gc
import inspect
import json
import weakref

import pytest
from munch import Munch

import ostrel.parametrization
import ostrel.testing as testing
from ostrel.core import File
from ostrel.parametrization import Parametrization


def parametrization_of(description):
    class Described(Parametrization):
        def _generate_entity_type(self):
            return description

    return Described


def field(name, type_, **more):
    return {"name": name, "type": type_, **more}


def group(*entries, **more):
    return {"content": list(entries), **more}


# ---- _parametrization_to_param_types ------------------------------------------------

TWO_SUB_FIELDS = {"a": {"type": "number"}, "b": {"type": "text"}}


class TestParamTypes:
    def test_the_documented_example(self):
        description = [group(
            group(field("a.b.c", "number"), field("a.b.d", "text")),
            group(group(field("a.b.e", "DynamicArray", arrayItems=[field("a", "number"), field("b", "text")]))),
            field("a.b.f", "table", column_fields=[field("a", "number"), field("b", "text")]),
        )]
        assert testing._parametrization_to_param_types(parametrization_of(description)) == {
            "a.b.c": {"type": "number"},
            "a.b.d": {"type": "text"},
            "a.b.e": {"type": "DynamicArray", "sub_types": TWO_SUB_FIELDS},
            "a.b.f": {"type": "table", "sub_types": TWO_SUB_FIELDS},
        }

    def test_class_and_instance_give_equal_new_tables(self):
        cls = parametrization_of([field("x", "number")])
        first = testing._parametrization_to_param_types(cls)
        second = testing._parametrization_to_param_types(parametrization=cls())
        assert first == second == {"x": {"type": "number"}} and first is not second

    def test_anything_not_a_parametrization_is_called_first(self):
        made = []

        def factory():
            made.append(1)
            return parametrization_of([field("x", "text")])()

        assert testing._parametrization_to_param_types(factory) == {"x": {"type": "text"}}
        assert made == [1]

    @pytest.mark.parametrize("description, expected", [
        ([], {}),
        ([{"label": "no name, no content"}, field("x", "number")], {"x": {"type": "number"}}),
        ([group(field("inner", "text"), name="named group", type="group")], {"inner": {"type": "text"}}),
        ([field("t", "table")], {"t": {"type": "table"}}),
        ([field("d", "DynamicArray", arrayItems=[])], {"d": {"type": "DynamicArray", "sub_types": {}}}),
        ([field("d", "DynamicArray", arrayItems=[
            {"type": "unnamed"}, group(field("deep", "text")), field("n", "DynamicArray", arrayItems=[field("z", "x")]),
        ])], {"d": {"type": "DynamicArray", "sub_types": {"n": {"type": "DynamicArray"}}}}),
        ([field("x", "number"), group(field("x", "table", column_fields=[field("c", "text"), field("c", "number")]))],
         {"x": {"type": "table", "sub_types": {"c": {"type": "number"}}}}),
        ([field("x", "Table", column_fields=[]), field("y", "dynamicarray")],
         {"x": {"type": "Table"}, "y": {"type": "dynamicarray"}}),
    ])
    def test_walk(self, description, expected):
        assert testing._parametrization_to_param_types(parametrization_of(description)) == expected

    def test_values_are_the_objects_of_the_description(self):
        name, kind = "".join(["fi", "eld"]), "".join(["num", "ber"])
        result = testing._parametrization_to_param_types(parametrization_of([{"name": name, "type": kind}]))
        (key, row), = result.items()
        assert key is name and row["type"] is kind

    @pytest.mark.parametrize("description, missing", [
        ([{"name": "no type"}], "type"),
        ([field("d", "DynamicArray")], "arrayItems"),
        ([field("d", "DynamicArray", arrayItems=[{"name": "untyped"}])], "type"),
        ([field("t", "table", column_fields=[{"type": "number"}])], "name"),
        ([field("t", "table", column_fields=[{}])], "type"),
    ])
    def test_missing_keys(self, description, missing):
        with pytest.raises(KeyError) as caught:
            testing._parametrization_to_param_types(parametrization_of(description))
        assert caught.value.args == (missing,)

    def test_errors_of_the_parametrization_pass(self):
        class Broken(Parametrization):
            def _generate_entity_type(self):
                raise RuntimeError("cannot describe")

        with pytest.raises(RuntimeError, match="cannot describe"):
            testing._parametrization_to_param_types(Broken)

    def test_self_nested_groups_end_with_recursion_error(self):
        endless = {}
        endless["content"] = [endless]
        with pytest.raises(RecursionError):
            testing._parametrization_to_param_types(parametrization_of([endless]))

    def test_shape(self):
        function = testing._parametrization_to_param_types
        assert str(inspect.signature(function)) == (
            "(parametrization: 'Union[Parametrization, Type[Parametrization]]') -> 'dict'")
        assert function.__doc__.startswith("Parses the parametrization and converts it to param types")


# ---- mock_params ----------------------------------------------------------------

PARAMETRIZATION = parametrization_of([field("count", "number"), field("bridge", "EntityOptionField")])


@pytest.fixture
def handed(monkeypatch):
    """What mock_params hands to _mock_params, recorded; the patcher answers
    "params"."""
    calls = []

    def recording(*args):
        calls.append(args)
        return "params"

    monkeypatch.setattr(testing, "_mock_params", recording)
    return calls


class TestMockParams:
    def test_hands_its_replacements_and_the_params_to_the_patcher(self, handed):
        params = {"count": 1}
        assert testing.mock_params(params, PARAMETRIZATION) == "params"
        (get_entity, file_resource, deserialize, param_types, passed), = handed
        assert get_entity.__qualname__ == "mock_params.<locals>.mocked_get_entity"
        assert file_resource.__qualname__ == "mock_params.<locals>._MockedFileResource"
        assert deserialize is ostrel.parametrization._deserialize_params
        assert param_types == {"count": {"type": "number"}, "bridge": {"type": "EntityOptionField"}}
        assert passed is params

    def test_through_the_platform_patcher(self):
        params = testing.mock_params({"count": 4}, PARAMETRIZATION)
        assert isinstance(params, Munch) and params.count == 4

    def test_a_params_file_is_read_as_json_and_closed(self, handed):
        exits = []

        class Exits:
            def __init__(self, stream):
                self.stream = stream

            def __enter__(self):
                return self.stream

            def __exit__(self, *info):
                exits.append(info[0])
                self.stream.close()

        class Tracked(File):
            def open_binary(self):
                return Exits(super().open_binary())

        testing.mock_params(Tracked.from_data(json.dumps({"count": 2})), PARAMETRIZATION)
        assert handed[0][4] == {"count": 2}
        with pytest.raises(json.JSONDecodeError):
            testing.mock_params(Tracked.from_data("{not json"), PARAMETRIZATION)
        assert exits == [None, json.JSONDecodeError]

    def test_only_a_file_of_the_module_is_read(self, handed, monkeypatch):
        class OtherFile(File):
            pass

        monkeypatch.setattr(testing, "File", OtherFile)
        plain = File.from_data("{}")
        testing.mock_params(plain, PARAMETRIZATION)
        testing.mock_params(OtherFile.from_data('{"count": 5}'), PARAMETRIZATION)
        assert handed[0][4] is plain and handed[1][4] == {"count": 5}

    def test_a_parametrization_that_cannot_be_made_fails_before_the_file_is_read(self, handed):
        class NeedsArguments(Parametrization):
            def __init__(self, required):
                pass

        opened = []

        class Watched(File):
            def open_binary(self):
                opened.append(1)
                return super().open_binary()

        with pytest.raises(TypeError):
            testing.mock_params(Watched.from_data("{}"), NeedsArguments)
        assert opened == [] and handed == []

    def test_names_read_at_the_call(self, handed, monkeypatch):
        class OtherResource(testing.MockedFileResource):
            pass

        monkeypatch.setattr(testing, "MockedFileResource", OtherResource)
        monkeypatch.setattr(testing, "_parametrization_to_param_types", lambda p: {"replaced": p})
        testing.mock_params({}, PARAMETRIZATION)
        _, file_resource, _, param_types, _ = handed[0]
        assert file_resource.__bases__ == (OtherResource,)
        assert param_types == {"replaced": PARAMETRIZATION}

    def test_shape(self):
        assert str(inspect.signature(testing.mock_params)) == (
            "(params: 'Union[dict, File]', parametrization: 'Union[Parametrization, Type[Parametrization]]', "
            "file_resources: 'Dict[int, MockedFileResource]' = None, entities: 'Dict[int, MockedEntity]' = None)"
            " -> 'Munch'")
        assert testing.mock_params.__doc__.startswith("Function to convert a plain dict to the (deserialized) params")


@pytest.fixture
def replacements(handed):
    """mocked_get_entity and _MockedFileResource of one mock_params call."""
    def make(**registered):
        testing.mock_params({}, PARAMETRIZATION, **registered)
        return handed[-1][:2]

    return make


class TestMockedGetEntity:
    @pytest.mark.parametrize("entities", [None, {}])
    def test_nothing_registered_gives_new_defaults(self, replacements, entities):
        get_entity, _ = replacements(entities=entities)
        first, second = get_entity(5), get_entity(id_=5, workspace_id=3)
        assert first is not second
        assert (first.id, first.name, second.id) == (5, "Mocked Entity", 5)

    def test_registered_entity_is_answered_itself(self, replacements):
        bridge = testing.MockedEntity(entity_id=2, name="Bridge")
        get_entity, _ = replacements(entities={2: bridge, "3": bridge})
        assert get_entity(2) is bridge and get_entity(2, "extra") is bridge
        assert get_entity(3) is not bridge and get_entity(3).id == 3

    def test_an_id_that_cannot_be_hashed(self, replacements):
        get_entity, _ = replacements()
        with pytest.raises(TypeError, match="unhashable"):
            get_entity([1])


class TestMockedFileResourceClass:
    @pytest.mark.parametrize("file_resources", [None, {}])
    def test_nothing_registered_gives_the_defaults(self, replacements, file_resources):
        _, file_resource = replacements(file_resources=file_resources)
        made = file_resource(1, 3)
        assert made.file is testing._DEFAULT_FILE and made.filename == "mocked_file.txt"

    def test_registered_double_lends_its_file_and_name(self, replacements):
        registered = testing.MockedFileResource(File.from_data("drawing"), "plan.pdf")
        _, file_resource = replacements(file_resources={3: registered})
        made = file_resource(_workspace_id=1, source_id=3, extra=True)
        assert made is not registered
        assert made.file is registered.file and made.filename == "plan.pdf"
        assert isinstance(made, testing.FileResource) and isinstance(made, testing.MockedFileResource)
        with made.open() as stream:
            assert stream.read() == "drawing"

    def test_registered_object_without_a_file(self, replacements):
        _, file_resource = replacements(file_resources={3: object()})
        with pytest.raises(AttributeError):
            file_resource(1, 3)

    def test_class_shape(self, replacements):
        _, file_resource = replacements()
        assert file_resource.__bases__ == (testing.MockedFileResource,)
        assert file_resource.__module__ == "ostrel.testing" and file_resource.__doc__ is None
        assert [key for key in vars(file_resource) if key not in ("__module__", "__qualname__", "__doc__",
                                                                   "__firstlineno__", "__static_attributes__")] \
            == ["__init__"]
        init = vars(file_resource)["__init__"]
        assert init.__qualname__ == "mock_params.<locals>._MockedFileResource.__init__"
        assert str(inspect.signature(init)) == (
            "(self, _workspace_id: 'int', source_id: 'int', *args: 'Any', **kwargs: 'Any')")

    def test_each_call_makes_a_new_class_that_is_collected(self, replacements, handed):
        _, first = replacements(file_resources={1: testing.MockedFileResource(filename="a")})
        _, second = replacements(file_resources={1: testing.MockedFileResource(filename="b")})
        assert first is not second
        assert (first(0, 1).filename, second(0, 1).filename) == ("a", "b")
        alive = weakref.ref(first)
        del first
        handed.clear()
        gc.collect()
        assert alive() is None
