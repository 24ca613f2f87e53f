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


# ---- decorator factories and mocked params ---------------------------------------
import json  # noqa: E402

from ostrel.api_v1 import API  # noqa: E402
from ostrel.core import Storage  # noqa: E402
from ostrel.parametrization import Parametrization  # noqa: E402
from ostrel.testing import (  # noqa: E402
    _parametrization_to_param_types, mock_API, mock_params, mock_ParamsFromFile, mock_Storage, mock_View,
)


class Described(Parametrization):
    def _generate_entity_type(self):
        return [{"content": [{"name": "a.n", "type": "number"}, {"content": [
            {"name": "a.d", "type": "DynamicArray", "arrayItems": [{"name": "x", "type": "text"}, {"type": "y"}]},
            {"name": "a.t", "type": "table", "column_fields": [{"name": "c", "type": "number"}]},
        ]}]}, {"name": "f", "type": "FileField"}]


def workload_storage():
    first = File.from_data("first")

    @mock_Storage(get=[first], list=[{"a": first}])
    def test():
        Storage().set("k", first, scope="workspace")
        Storage().delete("k")
        assert Storage().get("k") is first and Storage().list() == {"a": first}
        expect(ValueError, Storage().get, "k")
        expect(ValueError, Storage().list)
        expect(ValueError, Storage().get, "k", scope="team")

    test()
    expect(TypeError, mock_Storage, get=5)


def workload_api_sequences():
    spans = [MockedEntity(entity_id=2), MockedEntity(entity_id=3)]

    @mock_API(get_entity=spans, create_child_entity=[spans[0]], generate_upload_url=[{}],
              get_entity_children=[spans, spans[:1]], get_entities_by_type=[], get_entity_revisions=[[]],
              get_entity_file=[File.from_data("x")], rename_entity=spans[:1], set_entity_params=spans[0])
    def test(case):
        api = API()
        assert api.get_entity(1) is spans[0] and api.get_entity(1) is spans[1]
        expect(EntityNotFoundError, api.get_entity(1).__getattribute__, "id")
        assert api.create_child_entity(1, "T", "n") is spans[0]
        expect(EntityCreateError, api.create_child_entity, 1, "T", "n")
        expect(EntityCreateError, api.create_child_entity, 1, "T", "n", params={"_entity_id": 1})
        assert api.generate_upload_url("T") == {}
        expect(ValueError, api.generate_upload_url, "T")
        assert len(api.get_entity_children(1)) == 2 and len(api.get_entity_children(1)) == 1
        expect(EntityNotFoundError, len, api.get_entity_children(1))
        assert list(api.get_entities_by_type("T")) == []
        assert api.get_entity_revisions(1) == []
        expect(EntityNotFoundError, api.get_entity_revisions, 1)
        api.get_entity_file(1)
        expect(ValueError, api.get_entity_file, 1)
        api.rename_entity(1, "a")
        expect(EntityReviseError, api.rename_entity, 1, "a")
        assert api.set_entity_params(1, {}) is spans[0]
        expect(EntityReviseError, api.set_entity_params, 1, {"_entity_type": 1})
        expect(TypeError, api.get_entity, 1, 2)
        return case

    assert test("case") == "case"


def workload_api_defaults():
    @mock_API()
    def test():
        api = API()
        assert api.get_entity(5).id == 5 and api.get_entity_parent(5).children()[0].id == 5
        assert api.create_child_entity(1, "T", "n", params={"a": 1}).name == "n"
        api.get_current_user()
        api.delete_entity(1)
        for method in (api.get_entity_children, api.get_entity_siblings):
            assert len(method(1)) == 0
        assert len(api.get_root_entities()) == 0 and len(api.get_entities_by_type("T")) == 0
        assert len(api.get_entity_revisions(1)) == 1 and api.get_entity_file(1).getvalue() == "mocked content"
        assert api.rename_entity(1, "r").name == "r" and api.set_entity_params(1, {"p": 1}).id == 1

    test()


def workload_mock_params():
    resource = MockedFileResource(File.from_data("plan"), "plan.txt")
    entity = MockedEntity(entity_id=2)
    seen = []
    from ostrel import testing

    original = testing._mock_params

    def deserialise(get_entity, file_resource, deserialize, param_types, params):
        seen.append((get_entity(2) is entity, get_entity(9).id, file_resource(1, 3).filename,
                     file_resource(1, 4).filename, sorted(param_types)))
        return original(get_entity, file_resource, deserialize, param_types, params)

    testing._mock_params = deserialise
    try:
        params = mock_params(File.from_data(json.dumps({"a.n": 1})), Described, file_resources={3: resource},
                             entities={2: entity})
        assert params == {"a.n": 1}
        expect(json.JSONDecodeError, mock_params, File.from_data("{"), Described)
    finally:
        testing._mock_params = original
    assert seen[0] == (True, 9, "plan.txt", "mocked_file.txt", ["a.d", "a.n", "a.t", "f"])


def workload_param_types():
    assert len(_parametrization_to_param_types(Described)) == 4
    expect(KeyError, _parametrization_to_param_types, type("Broken", (Parametrization,), {
        "_generate_entity_type": lambda self: [{"name": "d", "type": "DynamicArray"}]}))
    endless = {}
    endless["content"] = [endless]
    expect(RecursionError, _parametrization_to_param_types, type("Endless", (Parametrization,), {
        "_generate_entity_type": lambda self: [endless]}))
    endless.clear()


class Controller:
    pass


def _registered():
    # The view decorators find the controller's module by its name and the
    # test's module by its file: the runner loads this file without
    # registering it, so a module of the same name and file stands in.
    import sys
    import types

    if __name__ not in sys.modules:
        stand_in = types.ModuleType(__name__)
        stand_in.__file__ = __file__
        sys.modules[__name__] = stand_in


_registered()


def workload_view_decorators():
    class Case:
        @mock_View(Controller)
        def test_view(self):
            return "view"

        @mock_ParamsFromFile(Controller)
        def test_file(self):
            return "file"

    case = Case()
    assert case.test_view() == "view" and case.test_file() == "file"
    expect(AssertionError, exec, "mock_View(Controller)", {"mock_View": mock_View, "Controller": Controller})



def _replacements(factory_name, *args, **kwargs):
    """The replacements a factory's decorator hands its patcher."""
    import ostrel.testing

    handed = []
    patcher_name = "_" + factory_name
    original = getattr(ostrel.testing, patcher_name)
    setattr(ostrel.testing, patcher_name, lambda func, a, k, *given: handed.append(given))
    try:
        getattr(ostrel.testing, factory_name)(*args, **kwargs)(lambda: None)()
    finally:
        setattr(ostrel.testing, patcher_name, original)
    return handed[0]


def workload_extension_mocks():
    from io import BytesIO, StringIO

    from ostrel.external.mardune import MarduneAnalysis
    from ostrel.testing import mock_DStabilityAnalysis, mock_MarduneAnalysis

    @mock_MarduneAnalysis({".sld": [File.from_data("a")], ".slo": None}, StringIO("sld"))
    def run():
        analysis = MarduneAnalysis(File.from_data("in"))
        analysis.get_output_file(as_file=True)
        analysis.get_output_file(".slo")
        analysis.get_sld_file()
        expect(ValueError, analysis.get_output_file, as_file=True)
        expect(TypeError, analysis.get_sld_file, as_file=True)
        expect(KeyError, analysis.get_output_file, ".txt")

    run()
    output, sld = _replacements("mock_MarduneAnalysis", {".err": (b for b in [BytesIO()])})
    output(".err")
    expect(TypeError, output, ".err")
    sld(as_file=True)
    (stix,) = _replacements("mock_DStabilityAnalysis")
    stix(as_file=True)
    expect(AttributeError, mock_DStabilityAnalysis, [1])


def workload_method_mocks():
    from io import BytesIO

    from ostrel.external.robot import RobotAnalysis
    from ostrel.testing import mock_RobotAnalysis

    @mock_RobotAnalysis(get_results=[{"a": 1}])
    def run():
        analysis = RobotAnalysis(File.from_data("in"))
        analysis.get_model_file()
        analysis.get_results()
        expect(ValueError, analysis.get_results)

    run()
    model, result_file, results = _replacements("mock_AxisVMAnalysis", File.from_data("m"), [BytesIO()], None)
    model(as_file=True)
    expect(TypeError, model)
    result_file()
    expect(ValueError, result_file)
    results()
    output, rcs = _replacements("mock_IdeaRcsAnalysis")
    output(as_file=True)
    rcs()
    (grlweap,) = _replacements("mock_GRLWeapAnalysis", "ab")
    expect(TypeError, grlweap, as_file=True)


def workload_scia_and_rfem():
    from io import BytesIO

    def broken():
        yield File.from_data("x")
        raise TypeError("broken")

    report, model, xml = _replacements("mock_SciaAnalysis", [File.from_data("r")], BytesIO(), broken())
    report(True)
    expect(ValueError, report, True)
    model()
    expect(TypeError, model, True)
    xml(True)
    expect(TypeError, xml, True)
    rfem_model, result = _replacements("mock_RFEMAnalysis", None, {3: [BytesIO()], 4: None})
    rfem_model(as_file=True)
    result(3)
    expect(ValueError, result, 3)
    result(4, as_file=True)
    result(5)
    expect(TypeError, result, [5])


def workload_file_name_and_excel_mocks():
    from io import BytesIO

    (generic,) = _replacements("mock_GenericAnalysis", {"a": [BytesIO()], "b": None})
    generic("a")
    expect(ValueError, generic, "a")
    generic("b", as_file=True)
    expect(TypeError, generic, "c", True)
    (script,) = _replacements("mock_TeklaAnalysis", {"a": File.from_data("x")})
    script("a", as_file=True)
    script("new")
    named, direct, template = _replacements("mock_Excel", {"n": [1], "t": "text"}, {("S", "A", 1): 2.5})
    named("n")
    expect(ValueError, named, "n")
    named("t")
    named("unscripted")
    direct("S", "A", 1)
    direct("S", "A", "1")
    template()
