"""mock_API: what the platform API answers while a decorated test runs the
app: one scripted object at every call, a sequence one item per call, or a
default double; every call checked against the low-level client first."""
import inspect
import unittest

import pytest
import sample_app

import ostrel.api_v1

import ostrel.testing as testing
from ostrel.core import File
from ostrel.errors import EntityCreateError, EntityNotFoundError, EntityReviseError
from ostrel.testing import MockedEntity, MockedEntityRevision, MockedEntityType, MockedUser

app = sample_app.BridgeController()

# The replacements in the order the patcher receives them.
METHODS = [
    "get_entity", "create_child_entity", "delete_entity", "generate_upload_url", "get_current_user",
    "get_entities_by_type", "get_entity_children", "get_entity_siblings", "get_root_entities", "get_entity_parent",
    "get_entity_revisions", "get_entity_file", "rename_entity", "set_entity_params",
]
LIST_METHODS = ["get_entities_by_type", "get_entity_children", "get_entity_siblings", "get_root_entities"]
# The arguments each method's check needs.
ARGUMENTS = {
    "get_entity": (5,), "create_child_entity": (1, "Span", "S1"), "delete_entity": (5,),
    "generate_upload_url": ("Span",), "get_current_user": (), "get_entities_by_type": ("Span",),
    "get_entity_children": (1,), "get_entity_siblings": (1,), "get_root_entities": (), "get_entity_parent": (5,),
    "get_entity_revisions": (5,), "get_entity_file": (5,), "rename_entity": (5, "new"),
    "set_entity_params": (5, {"a": 1}),
}


def exhausted(method, count):
    return (f"Testing method invokes API().{method}(...) more often than the amount of items passed as '{method}' "
            f"argument in mock_API ({count} items).")


def span(entity_id):
    return MockedEntity(entity_id=entity_id, name=f"Span {entity_id}", entity_type=MockedEntityType("Span"))


# ---- tests as apps write them, run through the platform's patcher ---------------

BRIDGE = MockedEntity(entity_id=1, name="Bridge")


@testing.mock_API(get_entity=BRIDGE, get_entity_children=[span(2), span(3)])
def test_module_level_test_reads_entities():
    assert app.span_names(1) == ["Span 2", "Span 3"]
    assert app.span_names(7) == ["Span 2", "Span 3"]


class TestInClass:
    @testing.mock_API(get_entity_children=[[span(2)], [span(4), span(5)]])
    def test_children_per_call(self):
        assert app.span_names(1) == ["Span 2"]
        assert app.span_names(1) == ["Span 4", "Span 5"]
        with pytest.raises(EntityNotFoundError):
            app.span_names(1)


class RenameCase(unittest.TestCase):
    @testing.mock_API(rename_entity=[MockedEntity(name="first")])
    def test_rename_then_refused(self):
        self.assertEqual(app.rename(3, "first"), "first")
        with self.assertRaises(EntityReviseError) as caught:
            app.rename(3, "second")
        self.assertEqual(str(caught.exception.__cause__), exhausted("rename_entity", 1))


# ---- the factory, decorator and wrapper ---------------------------------------------


@pytest.fixture
def api(patcher):
    """replacements(**sources): the replacements of one mock_API call by
    method name, taken from the arguments the patcher received."""
    calls = patcher("_mock_API")

    def replacements(**sources):
        testing.mock_API(**sources)(lambda: None)()
        return dict(zip(METHODS, calls[-1][3:]))

    return replacements


def test_wrapper_hands_the_test_and_fourteen_replacements_to_the_patcher(patcher):
    calls = patcher("_mock_API")

    class Case:
        @testing.mock_API()
        def test_something(self, value, flag=False):
            return ("ran", value, flag)

    case = Case()
    assert case.test_something(3, flag=True) == ("ran", 3, True)
    assert Case.test_something.__name__ == "wrapper"
    (func, args, kwargs, *replacements), = calls
    assert func.__name__ == "test_something" and args == (case, 3) and kwargs == {"flag": True}
    assert [r.__qualname__ for r in replacements] == [f"mock_API.<locals>.mocked_{m}" for m in METHODS]


def test_shape():
    signature = inspect.signature(testing.mock_API)
    params = list(signature.parameters.values())
    assert [p.name for p in params] == [
        "get_entity", "create_child_entity", "generate_upload_url", "get_current_user", "get_entities_by_type",
        "get_entity_children", "get_entity_siblings", "get_root_entities", "get_entity_parent",
        "get_entity_revisions", "get_entity_file", "rename_entity", "set_entity_params",
    ]
    assert all(p.kind is p.KEYWORD_ONLY and p.default is None for p in params)
    assert signature.return_annotation == "Callable"
    annotations = testing.mock_API.__annotations__
    assert annotations["get_entity_revisions"] == (
        "Union[Sequence[Sequence[MockedEntityRevision]], Sequence[MockedEntityRevision]]")
    assert annotations["generate_upload_url"] == "Union[Sequence[dict], dict]"
    assert annotations["get_entity_file"] == "Union[Sequence[File], File]"
    doc = testing.mock_API.__doc__
    assert doc.startswith("::version(v13.3.0)")
    assert "For all parameters the following holds:" in doc
    assert ":param set_entity_params: Return value of API.set_entity_params." in doc
    decorator = testing.mock_API()
    assert decorator.__qualname__ == "mock_API.<locals>.decorator"
    assert decorator(len).__qualname__ == "mock_API.<locals>.decorator.<locals>.wrapper"


REPLACEMENT_SIGNATURES = [
    ("get_entity", "(id_: 'int', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"),
    ("delete_entity", "(*args: 'Any', **kwargs: 'Any') -> 'None'"),
    ("create_child_entity", "(parent_entity_id: 'int', entity_type_name: 'str', name: 'str', *args: 'Any', "
                            "params: 'Union[dict, Munch]' = None, **kwargs: 'Any') -> 'MockedEntity'"),
    ("generate_upload_url", "(*args: 'Any', **kwargs: 'Any') -> 'dict'"),
    ("get_current_user", "(*args: 'Any', **kwargs: 'Any') -> 'MockedUser'"),
    ("get_root_entities", "(*args: 'Any', **kwargs: 'Any') -> 'MockedEntityList'"),
    ("get_entity_parent", "(entity_id: 'int', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"),
    ("get_entity_revisions", "(*args: 'Any', **kwargs: 'Any') -> 'List[MockedEntityRevision]'"),
    ("get_entity_file", "(*args: 'Any', **kwargs: 'Any') -> 'File'"),
    ("rename_entity", "(entity_id: 'int', name: 'str', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"),
    ("set_entity_params",
     "(entity_id: 'int', params: 'Union[dict, Munch]', *args: 'Any', **kwargs: 'Any') -> 'MockedEntity'"),
]


@pytest.mark.parametrize("method, text", REPLACEMENT_SIGNATURES)
def test_replacement_signatures(api, method, text):
    assert str(inspect.signature(api()[method])) == text


def test_inner_functions_share_the_call_state(api):
    replacements = api()
    found = inspect.getclosurevars(replacements["get_entity"]).nonlocals
    assert found["_mocked_get_entities"].__qualname__ == "mock_API.<locals>._mocked_get_entities"
    assert str(inspect.signature(found["_mocked_get_entities"])) == (
        "(entry: 'str', *, error: 'Type[Exception]' = None) -> 'MockedEntityList'")
    assert str(inspect.signature(found["handle_generic_entry"])) == "(entry: 'str') -> 'Any'"
    assert found["mocked_set_entity_params"] is replacements["set_entity_params"]
    assert set(found["loc"]) == set(found["iterables"]) and len(found["loc"]) == 13


@pytest.mark.parametrize("call", [lambda: testing.mock_API([]), lambda: testing.mock_API(get_entities=[])])
def test_positional_or_unknown_arguments_refused(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("sources, error", [
    ({"get_entity_children": {"a": [1]}}, KeyError),
    ({"get_entity": type("Broken", (), {"__iter__": lambda self: 1 / 0})()}, ZeroDivisionError),
])
def test_preparation_errors_fail_the_factory(sources, error):
    with pytest.raises(error):
        testing.mock_API(**sources)


# ---- answers ----------------------------------------------------------------------

E1, E2 = MockedEntity(entity_id=1), MockedEntity(entity_id=2)


def assert_invalid(entity):
    assert isinstance(entity, MockedEntity)
    for read in ("id", "name", "entity_type"):
        with pytest.raises(EntityNotFoundError):
            getattr(entity, read)


def test_sequence_then_invalid_entities(api):
    get_entity = api(get_entity=[E1, E2])["get_entity"]
    assert get_entity(5) is E1 and get_entity(6) is E2
    third, fourth = get_entity(7), get_entity(8)
    assert third is not fourth
    assert_invalid(third)
    assert_invalid(fourth)


def test_one_object_answered_at_every_call(api):
    get_entity = api(get_entity=E1)["get_entity"]
    assert all(get_entity(n) is E1 for n in range(3))


def test_none_in_a_sequence_is_an_answer(api):
    get_entity = api(get_entity=[None])["get_entity"]
    assert get_entity(5) is None
    assert_invalid(get_entity(5))


def test_text_is_a_sequence_of_characters(api):
    get_current_user = api(get_current_user="ab")["get_current_user"]
    assert (get_current_user(), get_current_user()) == ("a", "b")


class TestDefaults:
    def test_entities(self, api):
        replacements = api()
        entity = replacements["get_entity"](5)
        assert (entity.id, entity.name) == (5, "Mocked Entity")
        parent = replacements["get_entity_parent"](5)
        assert [child.id for child in parent.children()] == [5]
        child = replacements["create_child_entity"](1, "Span", "S1", params={"h": 2})
        assert (child.id, child.name, child.entity_type.name, child.last_saved_params) == (1, "S1", "Span", {"h": 2})
        renamed = replacements["rename_entity"](4, "new")
        assert (renamed.id, renamed.name) == (4, "new")
        revised = replacements["set_entity_params"](4, {"b": 3})
        assert (revised.id, revised.last_saved_params) == (4, {"b": 3})

    def test_other_answers(self, api):
        replacements = api()
        assert type(replacements["get_current_user"]()) is MockedUser
        first, second = (replacements["generate_upload_url"]("Span") for _ in range(2))
        assert first == {} and first is not second
        revisions = replacements["get_entity_revisions"](5)
        assert len(revisions) == 1 and type(revisions[0]) is MockedEntityRevision
        assert replacements["get_entity_file"](5) is testing._DEFAULT_FILE
        assert replacements["get_entity_file"](5).getvalue() == "mocked content"
        assert replacements["delete_entity"](5) is None

    @pytest.mark.parametrize("method", LIST_METHODS)
    def test_entity_lists_are_empty_and_usable(self, api, method):
        answer = api()[method](*ARGUMENTS[method])
        assert type(answer) is testing.MockedEntityList and len(answer) == 0 and list(answer) == []


def test_upload_url_sequence_and_single_dict(api):
    url = {"url": "https://upload"}
    generate = api(generate_upload_url=[url])["generate_upload_url"]
    assert generate("Span") is url
    with pytest.raises(ValueError) as caught:
        generate("Span")
    assert str(caught.value) == exhausted("generate_upload_url", 1)
    assert caught.value.__cause__ is None and caught.value.__suppress_context__
    assert type(caught.value.__context__) is StopIteration
    single = api(generate_upload_url=url)["generate_upload_url"]
    assert single("a") is url and single("b") is url


def test_empty_sequence_runs_out_at_once(api):
    with pytest.raises(ValueError) as caught:
        api(get_current_user=[])["get_current_user"]()
    assert str(caught.value) == exhausted("get_current_user", 0)


def test_entry_that_is_no_text_is_refused_where_the_message_needs_it(api):
    # handle_generic_entry is reachable through a replacement's closure; a
    # key that equals a method name without being a str finds the method's
    # answers, but cannot go into the exhaustion message.
    class Key:
        def __hash__(self):
            return hash("get_current_user")

        def __eq__(self, other):
            return other == "get_current_user"

    replacements = api(get_current_user=["first"])
    handle = inspect.getclosurevars(replacements["get_entity"]).nonlocals["handle_generic_entry"]
    assert handle(Key()) == "first"
    with pytest.raises(TypeError, match="can only concatenate str"):
        handle(Key())


class TestEntityLists:
    def test_nested_sequence_one_list_per_call_then_failing_lists(self, api):
        a, b, c = span(1), span(2), span(3)
        children = api(get_entity_children=[[a, b], [c]])["get_entity_children"]
        assert list(children(1)) == [a, b] and list(children(1)) == [c]
        for _ in range(2):
            ran_out = children(1)
            for use in (len, list, lambda x: x[0]):
                with pytest.raises(EntityNotFoundError):
                    use(ran_out)

    def test_flat_sequence_answers_the_same_list_at_every_call(self, api):
        flat = [span(1), span(2)]
        siblings = api(get_entity_siblings=flat)["get_entity_siblings"]
        first, second = siblings(1), siblings(1)
        assert first is not second and first._entities is flat and second._entities is flat

    def test_entities_by_type_run_out_into_value_error(self, api):
        by_type = api(get_entities_by_type=[[span(1)]])["get_entities_by_type"]
        assert len(by_type("Span")) == 1
        with pytest.raises(ValueError):
            len(by_type("Span"))

    @pytest.mark.parametrize("method", LIST_METHODS)
    def test_an_empty_sequence_answers_an_empty_list_at_every_call(self, api, method):
        replacement = api(**{method: []})[method]
        for _ in range(3):
            assert list(replacement(*ARGUMENTS[method])) == []

    def test_revisions_nested_flat_and_empty(self, api):
        inner = [[MockedEntityRevision()], [MockedEntityRevision(), MockedEntityRevision()]]
        revisions = api(get_entity_revisions=inner)["get_entity_revisions"]
        assert revisions(5) is inner[0] and revisions(5) is inner[1]
        with pytest.raises(EntityNotFoundError) as caught:
            revisions(5)
        assert str(caught.value.__cause__) == exhausted("get_entity_revisions", 2)
        flat = [MockedEntityRevision()]
        same = api(get_entity_revisions=flat)["get_entity_revisions"]
        assert same(5) is flat and same(5) is flat
        empty = []
        none_left = api(get_entity_revisions=empty)["get_entity_revisions"]
        assert none_left(5) is empty and none_left(5) is empty


def test_entity_file_runs_out_into_a_bare_value_error(api):
    get_file = api(get_entity_file=[File.from_data("x")])["get_entity_file"]
    assert get_file(5).getvalue() == "x"
    with pytest.raises(ValueError) as caught:
        get_file(5)
    assert caught.value.args == ()
    assert str(caught.value.__cause__) == exhausted("get_entity_file", 1)


@pytest.mark.parametrize("method, error", [
    ("create_child_entity", EntityCreateError),
    ("rename_entity", EntityReviseError),
    ("set_entity_params", EntityReviseError),
])
def test_operations_run_out_into_entity_errors(api, method, error):
    replacement = api(**{method: [E1]})[method]
    assert replacement(*ARGUMENTS[method]) is E1
    for _ in range(2):
        with pytest.raises(error) as caught:
            replacement(*ARGUMENTS[method])
        assert type(caught.value) is error and caught.value.args == ()
        assert str(caught.value.__cause__) == exhausted(method, 1)


def test_errors_inside_an_answer_iterator_pass(api):
    def answers():
        yield E1
        raise TypeError("broken answer source")

    get_entity = api(get_entity=answers())["get_entity"]
    assert get_entity(1) is E1
    with pytest.raises(TypeError, match="broken answer source"):
        get_entity(1)


def test_an_iterator_without_a_length_ends_with_the_error_of_len(api):
    get_current_user = api(get_current_user=iter([1]))["get_current_user"]
    assert get_current_user() == 1
    with pytest.raises(TypeError, match="has no len"):
        get_current_user()


# ---- checks before an answer ----------------------------------------------------------


class TestChecks:
    @pytest.mark.parametrize("method, call", [
        ("get_entity", lambda f: f()),
        ("get_entity", lambda f: f(5, bad=1)),
        ("rename_entity", lambda f: f(5)),
        ("get_entity_parent", lambda f: f(1, 2)),
        ("get_current_user", lambda f: f(5)),
        ("create_child_entity", lambda f: f(1, "T", "n", {"p": 1})),
    ])
    def test_a_call_the_platform_refuses_consumes_no_answer(self, api, method, call):
        replacement = api(**{method: [E1]})[method]
        with pytest.raises(TypeError):
            call(replacement)
        assert replacement(*ARGUMENTS[method]) is E1

    def test_workspace_default_only_for_the_nine(self, api, monkeypatch):
        class StrictClient(ostrel.api_v1._API):
            # The five methods that get no default need the keyword here too.
            def get_entity(self, id_, *, workspace_id):
                pass

            def delete_entity(self, id_, *, workspace_id):
                pass

            def create_child_entity(self, parent_entity_id, entity_type_name, name, *, params=None, workspace_id):
                pass

            def generate_upload_url(self, entity_type_name, *, workspace_id):
                pass

            def get_current_user(self, *, workspace_id):
                pass

        monkeypatch.setattr(testing, "_API", StrictClient)
        replacements = api()
        defaulted = ["get_entities_by_type", "get_entity_children", "get_entity_siblings", "get_root_entities",
                     "get_entity_parent", "get_entity_revisions", "get_entity_file", "rename_entity",
                     "set_entity_params"]
        for method in METHODS:
            if method in defaulted:
                replacements[method](*ARGUMENTS[method])
            else:
                with pytest.raises(TypeError, match="workspace_id"):
                    replacements[method](*ARGUMENTS[method])

    def test_the_callers_keywords_are_not_changed(self, api):
        keywords = {"entity_type_names": ["Span"]}
        api()["get_entity_children"](1, **keywords)
        assert keywords == {"entity_type_names": ["Span"]}

    @pytest.mark.parametrize("method, params, error", [
        ("create_child_entity", {"_entity_id": 1}, EntityCreateError),
        ("create_child_entity", {"_entity_type": "x", "a": 1}, EntityCreateError),
        ("set_entity_params", {"_entity_id": 3}, EntityReviseError),
    ])
    def test_params_the_platform_keeps_for_itself_are_refused(self, api, method, params, error):
        replacement = api(**{method: [E1]})[method]
        arguments = ARGUMENTS[method]
        with pytest.raises(error) as caught:
            if method == "create_child_entity":
                replacement(*arguments, params=params)
            else:
                replacement(arguments[0], params)
        assert caught.value.args == () and caught.value.__cause__ is None
        assert replacement(*arguments) is E1

    @pytest.mark.parametrize("params", [None, {}, {"_entity_id": 0, "a": 1}])
    def test_empty_or_falsy_values_are_not_refused(self, api, params):
        child = api()["create_child_entity"](1, "Span", "S1", params=params)
        assert child.name == "S1"

    def test_the_blacklist_is_read_at_the_call(self, api, monkeypatch):
        create = api()["create_child_entity"]
        monkeypatch.setattr(testing, "_PARAMS_BLACKLIST", ("secret",))
        assert create(1, "Span", "S1", params={"_entity_id": 1}).name == "S1"
        with pytest.raises(EntityCreateError):
            create(1, "Span", "S1", params={"secret": True})

    def test_set_params_requires_params(self, api):
        with pytest.raises(AttributeError):
            api()["set_entity_params"](4, None)


def test_one_decorator_shares_its_answers_between_tests(patcher):
    patcher("_mock_API")
    decorator = testing.mock_API(get_entity=[E1, E2])
    seen = []
    first_test = decorator(lambda: seen.append(sample_app.API().get_entity(1)))
    second_test = decorator(lambda: seen.append(sample_app.API().get_entity(1)))
    first_test()
    second_test()
    assert seen == [E1, E2]


def test_delete_answers_none_for_every_valid_call(api):
    delete = api()["delete_entity"]
    assert [delete(n) for n in range(3)] == [None] * 3
    with pytest.raises(TypeError):
        delete()
