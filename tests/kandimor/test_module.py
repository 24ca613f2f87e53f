"""The module namespace, its classes and the members they expose."""
import dataclasses
import inspect
import re
import textwrap
import typing

import pytest
import requests

import ostrel.core
import ostrel._vendor.requests.exceptions as vendored_exceptions

BASE = "https://api.kandimor.example"


def test_namespace_names_in_binding_order(kandimor):
    names = [name for name in vars(kandimor) if not name.startswith("__")]
    assert names == [
        "dataclasses", "re", "dedent", "HTTPError", "Optional", "_Context", "File", "_BASE_URL",
        "KandimorFileVersion", "KandimorFile", "_DataManagementAPI", "_AECDataModelAPI",
    ]


def test_imported_names_are_the_real_objects(kandimor):
    assert kandimor.dataclasses is dataclasses
    assert kandimor.re is re
    assert kandimor.dedent is textwrap.dedent
    assert kandimor.HTTPError is vendored_exceptions.HTTPError is requests.exceptions.HTTPError
    assert kandimor.Optional is typing.Optional
    assert kandimor._Context is ostrel.core._Context
    assert kandimor.File is ostrel.core.File


def test_star_import_binds_every_public_name(kandimor):
    assert not hasattr(kandimor, "__all__")
    namespace = {}
    exec("from ostrel.external.kandimor import *", namespace)
    namespace.pop("__builtins__")
    assert set(namespace) == {
        "dataclasses", "re", "dedent", "HTTPError", "Optional", "File", "KandimorFileVersion", "KandimorFile",
    }


def test_base_url_and_the_addresses_computed_from_it(kandimor):
    assert kandimor._BASE_URL == BASE
    assert kandimor._DataManagementAPI.PROJECT_BASE_URL == BASE + "/project/v1"
    assert kandimor._DataManagementAPI.DATA_BASE_URL == BASE + "/data/v1"
    assert kandimor._DataManagementAPI.OSS_BASE_URL == BASE + "/oss/v2"
    assert kandimor._AECDataModelAPI.GRAPHQL_URL == BASE + "/aec/graphql"


def test_changing_base_url_after_import_moves_no_request(kandimor, session, monkeypatch):
    monkeypatch.setattr(kandimor, "_BASE_URL", "https://elsewhere.example")
    session.script({}, {})
    kandimor._DataManagementAPI.get_hubs(access_token="t")
    kandimor._AECDataModelAPI._send_request("q", "US", "t")
    assert session.urls == [BASE + "/project/v1/hubs", BASE + "/aec/graphql"]


@pytest.mark.parametrize("cls_name, attribute, call, expected", [
    ("_DataManagementAPI", "PROJECT_BASE_URL", lambda api: api.get_hubs(access_token="t"), "https://x/p/hubs"),
    ("_DataManagementAPI", "DATA_BASE_URL",
     lambda api: api.get_item_tip(project_id="P", item_id="I", access_token="t"), "https://x/p/projects/P/items/I/tip"),
    ("_DataManagementAPI", "OSS_BASE_URL",
     lambda api: api.get_signed_s3_url(bucket_key="B", object_key="O", access_token="t"),
     "https://x/p/buckets/B/objects/O/signeds3download"),
    ("_AECDataModelAPI", "GRAPHQL_URL", lambda api: api._send_request("q", "US", "t"), "https://x/p"),
])
def test_class_attribute_redirects_the_requests(kandimor, session, monkeypatch, cls_name, attribute, call, expected):
    api = getattr(kandimor, cls_name)
    monkeypatch.setattr(api, attribute, "https://x/p")
    session.script({})
    call(api)
    assert session.urls == [expected]


def test_address_attribute_is_formatted_as_text(kandimor, session, monkeypatch):
    class Address:
        def __str__(self):
            return "https://x/p"

    monkeypatch.setattr(kandimor._DataManagementAPI, "PROJECT_BASE_URL", Address())
    session.script({})
    kandimor._DataManagementAPI.get_hubs(access_token="t")
    assert session.urls == ["https://x/p/hubs"]


def test_session_is_looked_up_at_every_request(kandimor, session, monkeypatch):
    later = type(session)().script({"later": True})
    session.script({"first": True})
    assert kandimor._DataManagementAPI.get_hubs(access_token="t") == {"first": True}
    monkeypatch.setattr(ostrel.core._Context, "session_with_retries", later)
    assert kandimor._DataManagementAPI.get_hubs(access_token="t") == {"later": True}
    assert len(session.calls) == len(later.calls) == 1


def test_module_context_name_is_looked_up_at_every_request(kandimor, session, monkeypatch):
    own = type(session)().script({"rest": 1}, {"graphql": 2})

    class OtherContext:
        session_with_retries = own

    monkeypatch.setattr(kandimor, "_Context", OtherContext)
    assert kandimor._DataManagementAPI.get_hubs(access_token="t") == {"rest": 1}
    assert kandimor._AECDataModelAPI._send_request("q", "US", "t") == {"graphql": 2}
    assert own.urls == [BASE + "/project/v1/hubs", BASE + "/aec/graphql"]
    assert session.calls == []


@pytest.mark.parametrize("name", ["KandimorFileVersion", "KandimorFile", "_DataManagementAPI", "_AECDataModelAPI"])
def test_classes_are_plain_classes(kandimor, name):
    cls = getattr(kandimor, name)
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "ostrel.external.kandimor"
    assert cls.__qualname__ == name


@pytest.mark.parametrize("name, members", [
    ("KandimorFileVersion", ["urn", "attributes", "storage_url", "get_file"]),
    ("KandimorFile", ["__init__", "url", "urn", "project_id", "get_hub_id", "get_region", "get_latest_version",
                      "get_aec_data_model_element_group_id", "_get_hub"]),
    ("_DataManagementAPI", ["PROJECT_BASE_URL", "DATA_BASE_URL", "OSS_BASE_URL", "_extract_element_id_from_url",
                            "extract_project_id_from_url", "extract_item_id_from_url", "extract_bucket_key_from_url",
                            "extract_object_key_from_url", "get_item_tip", "get_signed_s3_url", "get_hubs", "get_hub",
                            "get_project"]),
    ("_AECDataModelAPI", ["GRAPHQL_URL", "_send_request", "get_hubs", "get_element_groups_by_hub",
                          "_get_pagination_variable"]),
])
def test_members_in_definition_order(kandimor, name, members):
    defined = [key for key in vars(getattr(kandimor, name)) if key in members]
    assert defined == members


def test_member_kinds(kandimor):
    kinds = {}
    for cls in (kandimor._DataManagementAPI, kandimor._AECDataModelAPI, kandimor.KandimorFile,
                kandimor.KandimorFileVersion):
        for key, value in vars(cls).items():
            if isinstance(value, (staticmethod, classmethod, property)):
                kinds[cls.__name__ + "." + key] = type(value).__name__
    assert {key for key, kind in kinds.items() if kind == "staticmethod"} == {
        "_DataManagementAPI._extract_element_id_from_url", "_AECDataModelAPI._get_pagination_variable",
    }
    assert {key for key, kind in kinds.items() if kind == "property"} == {
        "KandimorFile.url", "KandimorFile.urn", "KandimorFile.project_id",
        "KandimorFileVersion.urn", "KandimorFileVersion.attributes", "KandimorFileVersion.storage_url",
    }
    assert sorted(key for key, kind in kinds.items() if kind == "classmethod") == sorted(
        ["_DataManagementAPI." + name for name in (
            "extract_project_id_from_url", "extract_item_id_from_url", "extract_bucket_key_from_url",
            "extract_object_key_from_url", "get_item_tip", "get_signed_s3_url", "get_hubs", "get_hub", "get_project")]
        + ["_AECDataModelAPI." + name for name in ("_send_request", "get_hubs", "get_element_groups_by_hub")]
    )


def test_static_methods_take_no_class_argument_from_an_instance(kandimor):
    assert kandimor._DataManagementAPI()._extract_element_id_from_url(url="/a/b", element_category="a") == "b"
    assert kandimor._AECDataModelAPI()._get_pagination_variable(limit=3) == {"limit": 3}


@pytest.mark.parametrize("path, expected", [
    ("KandimorFile.get_latest_version", "(self, access_token: 'str') -> 'KandimorFileVersion'"),
    ("KandimorFile.get_hub_id", "(self, access_token: 'str') -> 'str'"),
    ("KandimorFile._get_hub", "(self, access_token: 'str') -> 'dict'"),
    ("KandimorFile.__init__", "(self, url: 'str')"),
    ("KandimorFileVersion.get_file", "(self) -> 'File'"),
    ("KandimorFileVersion", "(_access_token: 'str', _data: 'dict') -> None"),
    ("_DataManagementAPI.get_item_tip", "(*, project_id: 'str', item_id: 'str', access_token: 'str') -> 'dict'"),
    ("_DataManagementAPI.extract_item_id_from_url", "(url: 'str') -> 'Optional[str]'"),
    ("_DataManagementAPI._extract_element_id_from_url", "(*, url: 'str', element_category: 'str') -> 'Optional[str]'"),
    ("_AECDataModelAPI._send_request",
     "(query: 'str', region: 'str', access_token: 'str', variables: 'Optional[dict]' = None) -> 'dict'"),
    ("_AECDataModelAPI.get_hubs",
     "(*, region: 'str', access_token: 'str', limit: 'int' = None, cursor: 'str' = None) -> 'dict'"),
    ("_AECDataModelAPI.get_element_groups_by_hub",
     "(*, hub_id: 'str', region: 'str', access_token: 'str', file_urn: 'Optional[str]' = None, "
     "limit: 'int' = None, cursor: 'str' = None) -> 'dict'"),
    ("_AECDataModelAPI._get_pagination_variable", "(*, limit: 'int' = None, cursor: 'str' = None) -> 'dict'"),
])
def test_signatures(kandimor, path, expected):
    member = kandimor
    for part in path.split("."):
        member = getattr(member, part)
    assert str(inspect.signature(member)) == expected


def test_property_return_annotations(kandimor):
    annotations = {
        name: inspect.signature(getattr(kandimor.KandimorFileVersion, name).fget).return_annotation
        for name in ("urn", "attributes", "storage_url")
    }
    assert annotations == {"urn": "str", "attributes": "dict", "storage_url": "Optional[str]"}
    assert inspect.signature(kandimor.KandimorFile.project_id.fget).return_annotation == "str"


def test_request_methods_take_keyword_arguments_only(kandimor, session):
    with pytest.raises(TypeError):
        kandimor._DataManagementAPI.get_hub("h", "t")
    with pytest.raises(TypeError):
        kandimor._AECDataModelAPI.get_hubs("US", "t")
    assert session.calls == []
