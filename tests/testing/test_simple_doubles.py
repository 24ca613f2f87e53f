"""Entity type, revision, user and file-resource doubles."""
import datetime
import io
import types

import munch
import pytest

import ostrel.api_v1
from ostrel.api_v1 import EntityRevision, EntityType, FileResource, User, _API


def only_call(base_calls, name):
    assert len(base_calls[name]) == 1
    return base_calls[name][0]


class TestDummyApi:
    @pytest.mark.parametrize("make", [
        lambda t: t.MockedEntityType(), lambda t: t.MockedEntityRevision(), lambda t: t.MockedUser(),
    ])
    def test_each_construction_makes_a_new_api_from_two_empty_texts(self, testing, monkeypatch, make):
        made = []

        def api(*args, **kwargs):
            made.append((args, kwargs))
            return object()

        monkeypatch.setattr(testing, "_API", api)
        first, second = make(testing), make(testing)
        assert made == [(("", ""), {}), (("", ""), {})]
        assert first._api is not second._api

    def test_the_real_client_is_used_by_default(self, testing):
        api = testing.MockedEntityType()._api
        assert type(api) is _API and (api._api_url, api._token) == ("", "")


class TestMockedEntityType:
    @pytest.mark.parametrize("args, kwargs, expected_id, expected_name", [
        ((), {}, 1, "MockedEntityType"),
        (("Bridge",), {}, 1, "Bridge"),
        ((), {"entity_type_id": 7}, 7, "MockedEntityType"),
        (("Pier", 3), {}, 3, "Pier"),
        ((), {"name": "Deck", "entity_type_id": 9}, 9, "Deck"),
    ])
    def test_base_gets_the_id_before_the_name(self, testing, base_calls, args, kwargs, expected_id, expected_name):
        entity_type = testing.MockedEntityType(*args, **kwargs)
        (api, type_id, name), keywords = only_call(base_calls, "EntityType")
        assert keywords == {}
        assert type(api) is _API
        assert (type_id, name) == (expected_id, expected_name)
        assert entity_type.name == expected_name and entity_type.id == expected_id

    def test_is_a_true_subclass(self, testing):
        entity_type = testing.MockedEntityType()
        assert isinstance(entity_type, EntityType)
        assert type(entity_type) is testing.MockedEntityType
        assert "__class__" not in vars(testing.MockedEntityType)

    @pytest.mark.parametrize("args, kwargs", [((1, 2, 3), {}), ((), {"id": 2}), (("a",), {"name": "b"})])
    def test_wrong_calls_are_type_errors(self, testing, args, kwargs):
        with pytest.raises(TypeError):
            testing.MockedEntityType(*args, **kwargs)


class TestMockedEntityRevision:
    def test_defaults(self, testing, base_calls):
        revision = testing.MockedEntityRevision()
        (api, revision_id, params, created), keywords = only_call(base_calls, "EntityRevision")
        assert keywords == {} and type(api) is _API
        assert revision_id == 1
        assert type(params) is munch.Munch and params == {}
        assert type(created) is datetime.datetime and created == datetime.datetime(2000, 1, 1, 0, 0)
        assert created.tzinfo is None
        assert revision.params is params and revision.created_date is created and revision.id == 1

    def test_each_revision_has_its_own_empty_params(self, testing):
        assert testing.MockedEntityRevision().params is not testing.MockedEntityRevision().params

    @pytest.mark.parametrize("params", [None, {}, munch.Munch()])
    def test_empty_params_are_a_new_empty_munch(self, testing, params):
        revision = testing.MockedEntityRevision(params)
        assert type(revision.params) is munch.Munch and revision.params == {}
        assert revision.params is not params

    @pytest.mark.parametrize("make", [dict, munch.Munch])
    def test_params_are_copied_at_the_top_only(self, testing, make):
        nested = {"depth": 3}
        given = make(span=12, deck=nested)
        revision = testing.MockedEntityRevision(given)
        assert type(revision.params) is munch.Munch
        assert revision.params == given and revision.params is not given
        assert revision.params.deck is nested
        given["span"] = 99
        assert revision.params.span == 12

    @pytest.mark.parametrize("created", [datetime.date(2021, 5, 4), "yesterday", datetime.datetime(2020, 1, 2, 3)])
    def test_a_truthy_date_of_any_type_is_handed_on(self, testing, created):
        assert testing.MockedEntityRevision(created_date=created).created_date is created

    @pytest.mark.parametrize("created", [None, "", 0])
    def test_a_falsy_date_becomes_the_first_of_2000(self, testing, created):
        assert testing.MockedEntityRevision(None, created).created_date == datetime.datetime(2000, 1, 1)

    def test_datetime_is_looked_up_at_each_construction(self, testing, monkeypatch):
        fake = types.SimpleNamespace(datetime=lambda *args: ("made", args))
        monkeypatch.setattr(testing, "datetime", fake)
        assert testing.MockedEntityRevision().created_date == ("made", (2000, 1, 1))

    def test_positional_order_and_id(self, testing):
        revision = testing.MockedEntityRevision({"a": 1}, "today", 5)
        assert (revision.params, revision.created_date, revision.id) == ({"a": 1}, "today", 5)

    @pytest.mark.parametrize("params", [5, object()])
    def test_params_that_munch_cannot_take_fail_there(self, testing, params):
        with pytest.raises(TypeError):
            testing.MockedEntityRevision(params)


class TestMockedUser:
    def test_base_gets_the_api_then_keywords_in_order(self, testing, base_calls):
        testing.MockedUser()
        (api,), keywords = only_call(base_calls, "User")
        assert type(api) is _API
        assert list(keywords) == ["id_", "first_name", "last_name", "email", "job_title"]
        defaults = testing.MockedUser.__init__.__kwdefaults__
        assert keywords == {
            "id_": 1, "first_name": defaults["first_name"], "last_name": defaults["last_name"],
            "email": defaults["email"], "job_title": "Employee",
        }

    def test_values_given(self, testing):
        user = testing.MockedUser(first_name="Ada", last_name="Lovel", email="ada@example.org", job_title="Lead",
                                  user_id=42)
        assert (user.id, user.first_name, user.last_name, user.email, user.job_title) == (
            42, "Ada", "Lovel", "ada@example.org", "Lead")
        assert isinstance(user, User) and type(user) is testing.MockedUser

    def test_placeholders_are_plausible_texts(self, testing):
        user = testing.MockedUser()
        assert user.first_name and user.last_name and "@" in user.email

    @pytest.mark.parametrize("args, kwargs", [(("Ada",), {}), ((), {"id_": 2}), ((), {"name": "x"})])
    def test_positional_or_unknown_arguments_are_type_errors(self, testing, args, kwargs):
        with pytest.raises(TypeError):
            testing.MockedUser(*args, **kwargs)


class TestAppSubclasses:
    """An app's subclass reaches the double's constructor through super()."""

    def test_subclass_of_each_double(self, testing):
        class Span(testing.MockedEntityType):
            def __init__(self):
                super().__init__("Span", 4)

        class Draft(testing.MockedEntityRevision):
            def __init__(self, **params):
                super().__init__(params)

        class Engineer(testing.MockedUser):
            def __init__(self):
                super().__init__(job_title="Engineer")

        assert (Span().name, Span().id) == ("Span", 4)
        assert Draft(width=2).params == {"width": 2}
        assert Engineer().job_title == "Engineer" and isinstance(Engineer(), User)

    def test_subclass_without_a_constructor_of_its_own(self, testing, base_calls):
        class Logged(testing.MockedEntityType):
            pass

        assert Logged("x").name == "x"
        assert only_call(base_calls, "EntityType")[0][1:] == (1, "x")


class TestMockedFileResource:
    def test_defaults_hold_the_shared_default_file(self, testing):
        first, second = testing.MockedFileResource(), testing.MockedFileResource(None)
        assert first.file is testing._DEFAULT_FILE and second.file is testing._DEFAULT_FILE
        assert first.filename == second.filename == "mocked_file.txt"

    def test_state_is_two_public_attributes(self, testing):
        resource = testing.MockedFileResource()
        assert vars(resource) == {"file": testing._DEFAULT_FILE, "filename": "mocked_file.txt"}

    def test_default_file_looked_up_at_each_construction(self, testing, monkeypatch):
        marker = object()
        monkeypatch.setattr(testing, "_DEFAULT_FILE", marker)
        assert testing.MockedFileResource().file is marker

    def test_given_values_by_position_unchanged(self, testing):
        file = testing.File.from_data("x")
        resource = testing.MockedFileResource(file, "")
        assert resource.file is file and resource.filename == ""

    @pytest.mark.parametrize("falsy", [0, "", []])
    def test_any_falsy_file_gives_the_default(self, testing, falsy):
        assert testing.MockedFileResource(falsy).file is testing._DEFAULT_FILE

    def test_poses_as_file_resource(self, testing):
        resource = testing.MockedFileResource()
        assert isinstance(resource, FileResource)
        assert resource.__class__ is FileResource
        assert type(resource) is testing.MockedFileResource
        assert testing.MockedFileResource.__class__ is type

    def test_posed_class_looked_up_at_each_read(self, testing, monkeypatch):
        resource = testing.MockedFileResource()
        monkeypatch.setattr(testing, "FileResource", dict)
        assert resource.__class__ is dict

    def test_open_reads_the_default_content(self, testing):
        with testing.MockedFileResource().open() as stream:
            assert stream.read() == "mocked content"
        with testing.MockedFileResource().open_binary() as stream:
            assert stream.read() == b"mocked content"

    def test_open_passes_the_encoding_by_keyword(self, testing):
        calls = []

        class Recorder:
            def open(self, *args, **kwargs):
                calls.append(("open", args, kwargs))
                return "text stream"

            def open_binary(self, *args, **kwargs):
                calls.append(("open_binary", args, kwargs))
                return "byte stream"

        resource = testing.MockedFileResource(Recorder())
        assert resource.open() == "text stream"
        assert resource.open("latin-1") == "text stream"
        assert resource.open(encoding="utf-16") == "text stream"
        assert resource.open_binary() == "byte stream"
        assert calls == [
            ("open", (), {"encoding": None}), ("open", (), {"encoding": "latin-1"}),
            ("open", (), {"encoding": "utf-16"}), ("open_binary", (), {}),
        ]

    def test_open_uses_the_file_attribute_at_the_call(self, testing):
        resource = testing.MockedFileResource()
        resource.file = testing.File.from_data("replaced")
        assert resource.open().read() == "replaced"
        resource.file = io.BytesIO()
        with pytest.raises(AttributeError):
            resource.open_binary()

    @pytest.mark.parametrize("args, kwargs", [((None, "a", 3), {}), ((), {"name": "a"})])
    def test_wrong_calls_are_type_errors(self, testing, args, kwargs):
        with pytest.raises(TypeError):
            testing.MockedFileResource(*args, **kwargs)
        with pytest.raises(TypeError):
            testing.MockedFileResource().open_binary("rb")


def test_platform_stand_ins_are_not_iterable():
    # The scripted API tells one answer from a sequence by iter() alone.
    for made in (EntityType(None, 1, "t"), EntityRevision(None, 1, {}, None), ostrel.api_v1.Entity(None, 1),
                 ostrel.api_v1.EntityList(None, "q"), User(None, id_=1, first_name="", last_name="", email="",
                                                            job_title=""), FileResource(1, 1)):
        with pytest.raises(TypeError):
            iter(made)
