"""Stand-in for the platform's ``ostrel.api_v1`` module: the platform API client.

Outside the hosted platform there is nowhere to upload to; the methods that
would reach the platform raise. Tests replace them.
"""
from .core import PlatformUnavailableError


class API:
    def _upload_temporary_file(self, stream, file_name=None, kind=None):
        raise PlatformUnavailableError("Temporary uploads need the hosted platform")

    def _generate_temporary_file_urls(self):
        raise PlatformUnavailableError("Temporary file URLs need the hosted platform")


class FileResource:
    """A file stored on the platform (the value of a file field), known by
    its source id within a workspace."""

    def __init__(self, workspace_id, source_id, api=None):
        self._workspace_id = workspace_id
        self._source_id = source_id
        self._api = api
        self._file = None

    @property
    def source_id(self):
        return self._source_id

    @property
    def file(self):
        """The stored file; on the platform it is fetched on first use."""
        if self._file is None:
            raise PlatformUnavailableError("Reading a stored file needs the hosted platform")
        return self._file

    def open_binary(self):
        return self.file.open_binary()


# ---- entities and the low-level client -------------------------------------
# What the testing module's doubles stand in for. Every call that would reach
# the platform raises; only construction and the values handed to it work.


def _unavailable(what):
    raise PlatformUnavailableError(f"{what} needs the hosted platform")


class _API:
    """The low-level platform client, made from the platform's address and a token."""

    def __init__(self, api_url, token):
        self._api_url = api_url
        self._token = token

    def get_entity(self, id_, *, workspace_id=None):
        _unavailable("get_entity")

    def delete_entity(self, id_, *, workspace_id=None):
        _unavailable("delete_entity")

    def create_child_entity(self, parent_entity_id, entity_type_name, name, *, params=None, workspace_id=None):
        _unavailable("create_child_entity")

    def generate_upload_url(self, entity_type_name, *, workspace_id=None):
        _unavailable("generate_upload_url")

    def get_current_user(self):
        _unavailable("get_current_user")

    def get_entities_by_type(self, entity_type_name, *, include_params=True, workspace_id):
        _unavailable("get_entities_by_type")

    def get_entity_children(self, parent_entity_id, *, entity_type_names=None, include_params=True, workspace_id):
        _unavailable("get_entity_children")

    def get_entity_siblings(self, entity_id, *, entity_type_names=None, include_params=True, workspace_id):
        _unavailable("get_entity_siblings")

    def get_root_entities(self, *, entity_type_names=None, include_params=True, workspace_id):
        _unavailable("get_root_entities")

    def get_entity_parent(self, entity_id, *, workspace_id):
        _unavailable("get_entity_parent")

    def get_entity_revisions(self, entity_id, *, workspace_id):
        _unavailable("get_entity_revisions")

    def get_entity_file(self, entity_id, *, workspace_id):
        _unavailable("get_entity_file")

    def rename_entity(self, entity_id, name, *, workspace_id):
        _unavailable("rename_entity")

    def set_entity_params(self, entity_id, params, *, workspace_id):
        _unavailable("set_entity_params")


class EntityType:
    """The type of an entity, as the platform's entity tree defines it."""

    def __init__(self, api, entity_type_id, name):
        self._api = api
        self._id = entity_type_id
        self._name = name

    @property
    def id(self):
        return self._id

    @property
    def name(self):
        return self._name


class EntityRevision:
    """One saved state of an entity's params."""

    def __init__(self, api, revision_id, params, created_date):
        self._api = api
        self._id = revision_id
        self._params = params
        self._created_date = created_date

    @property
    def id(self):
        return self._id

    @property
    def params(self):
        return self._params

    @property
    def created_date(self):
        return self._created_date


class User:
    """A platform user."""

    def __init__(self, api, *, id_, first_name, last_name, email, job_title):
        self._api = api
        self.id = id_
        self.first_name = first_name
        self.last_name = last_name
        self.email = email
        self.job_title = job_title

    @property
    def full_name(self):
        return f"{self.first_name} {self.last_name}"


class Entity:
    """An entity of the app's entity tree; its reads and operations ask the platform."""

    def __init__(self, api, entity_id, *, workspace_id=None):
        self._api = api
        self._id = entity_id
        self._workspace_id = workspace_id

    @property
    def id(self):
        return self._id

    @property
    def name(self):
        _unavailable("Entity.name")

    @property
    def entity_type(self):
        _unavailable("Entity.entity_type")

    @property
    def last_saved_params(self):
        _unavailable("Entity.last_saved_params")

    @property
    def last_saved_summary(self):
        _unavailable("Entity.last_saved_summary")

    def get_file(self):
        _unavailable("Entity.get_file")

    def parent(self):
        _unavailable("Entity.parent")

    def children(self, *, entity_type_names=None):
        _unavailable("Entity.children")

    def siblings(self, *, entity_type_names=None):
        _unavailable("Entity.siblings")

    def create_child(self, entity_type_name, name, *, params=None):
        _unavailable("Entity.create_child")

    def delete(self):
        _unavailable("Entity.delete")

    def rename(self, name):
        _unavailable("Entity.rename")

    def revisions(self):
        _unavailable("Entity.revisions")

    def set_params(self, params):
        _unavailable("Entity.set_params")


class EntityList:
    """Entities the platform answered for one query, fetched when first read."""

    def __init__(self, api, query, *, workspace_id=None):
        self._api = api
        self._query = query
        self._workspace_id = workspace_id
