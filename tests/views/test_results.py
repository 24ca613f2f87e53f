"""The result frame: _ViewResult and _SubResult, and how a result's
validation and serialisation go through freshly built sub-results."""
import abc
import inspect

import pytest

import ostrel.views as views
from ostrel.core import _Result
from ostrel.views import _SubResult, _ViewResult


class Part(_SubResult):
    """A sub-result that records what the frame asks of it."""

    def __init__(self, type_, log, content=None, error=None, validate_error=None):
        self._type = type_
        self.log = log
        self.content = content
        self.error = error
        self.validate_error = validate_error

    def _serialize(self):
        self.log.append(("serialize", self._type, self))
        if self.error is not None:
            raise self.error
        return self.content

    def _validate(self, *args, **kwargs):
        self.log.append(("validate", self._type, args, kwargs))
        if self.validate_error is not None:
            raise self.validate_error


class Combined(_ViewResult):
    """A two-part result as the combined results are: primary part first."""

    _view_type_name = "example_and_data"

    def __init__(self, primary, data, primary_error=None, validate_error=None):
        super().__init__(version=1)
        self.primary = primary
        self.data = data
        self.primary_error = primary_error
        self.validate_error = validate_error
        self.log = []
        self.built = []  # the parts of each read of _sub_results

    @property
    def reads(self):
        return len(self.built)

    @property
    def _sub_results(self):
        parts = [
            Part("example", self.log, self.primary, self.primary_error, self.validate_error),
            Part("data", self.log, self.data),
        ]
        self.built.append(parts)
        return parts


@pytest.fixture
def combined():
    return Combined({"url": "u"}, [1, 2])


class TestClasses:
    def test_bases(self):
        assert _SubResult.__bases__ == (_Result, abc.ABC)
        assert type(_SubResult) is abc.ABCMeta
        assert _ViewResult.__bases__ == (abc.ABC,)

    def test_private_names_are_module_attributes_only(self):
        for name in ("_SubResult", "_ViewResult"):
            assert getattr(views, name).__module__ == "ostrel.views"
            assert name not in views.__all__

    def test_abstract_members(self):
        assert _ViewResult.__abstractmethods__ == {"_view_type_name", "_sub_results"}
        assert not _SubResult.__abstractmethods__
        assert set(vars(_SubResult)) & {"__init__", "_type", "_serialize", "_deserialize"} == set()

    def test_annotations_are_texts(self):
        assert inspect.signature(_ViewResult._validate) == inspect.signature(_SubResult._validate)
        assert str(inspect.signature(_ViewResult._validate)) == (
            "(self, summary: 'Summary', method_name: 'str') -> 'None'"
        )
        assert str(inspect.signature(_ViewResult.__init__)) == "(self, version: 'int')"


class TestAbstractFrame:
    def test_frame_itself_cannot_be_made(self):
        with pytest.raises(TypeError, match="abstract"):
            _ViewResult(1)

    @pytest.mark.parametrize("supplied", ["_view_type_name", "_sub_results"])
    def test_a_subclass_must_supply_both(self, supplied):
        half = type("Half", (_ViewResult,), {supplied: "x"})
        with pytest.raises(TypeError, match="abstract"):
            half(1)

    @pytest.mark.parametrize("name", ["_view_type_name", "_sub_results"])
    def test_base_bodies_raise_bare_not_implemented(self, combined, name):
        with pytest.raises(NotImplementedError) as caught:
            getattr(_ViewResult, name).fget(combined)
        assert caught.value.args == ()

    def test_base_body_through_super(self):
        class Delegating(Combined):
            @property
            def _sub_results(self):
                return super(Combined, self)._sub_results

        with pytest.raises(NotImplementedError):
            Delegating(None, None)._serialize()

    @pytest.mark.parametrize("call", [lambda: Combined(1, 2), lambda: type("R", (Combined,), {})(1, 2)])
    def test_version(self, call):
        assert call()._version == 1

    @pytest.mark.parametrize("version", [2, "any", None])
    def test_version_is_stored_untested_by_position_or_keyword(self, version):
        plain = type("Plain", (_ViewResult,), {"_view_type_name": "x", "_sub_results": []})
        assert plain(version)._version == version
        assert plain(version=version)._version == version


class TestSubResultValidate:
    @pytest.mark.parametrize("args", [(None, None), (object(), "view"), ({}, 3)])
    def test_does_nothing(self, args):
        assert _SubResult()._validate(*args) is None

    def test_needs_both_arguments(self):
        with pytest.raises(TypeError):
            _SubResult()._validate(None)


class TestSerialize:
    def test_one_entry_per_part_in_order(self, combined):
        payload = combined._serialize()
        assert list(payload) == ["example", "data"]
        assert payload["example"] is combined.primary and payload["data"] is combined.data
        assert "_version" not in payload and "version" not in payload

    def test_no_parts_give_an_empty_dict(self):
        empty = type("Empty", (_ViewResult,), {"_view_type_name": "x", "_sub_results": ()})
        assert empty(1)._serialize() == {}

    def test_a_failing_part_stops_serialisation(self):
        error = RuntimeError("upload failed")
        result = Combined({}, [], primary_error=error)
        with pytest.raises(RuntimeError) as caught:
            result._serialize()
        assert caught.value is error
        assert caught.value.__cause__ is None and caught.value.__context__ is None
        assert [entry[1] for entry in result.log] == ["example"]

    def test_a_failing_build_of_the_parts_passes_through(self):
        class Broken(Combined):
            @property
            def _sub_results(self):
                raise KeyError("missing")

        with pytest.raises(KeyError, match="missing"):
            Broken(1, 2)._serialize()

    def test_each_call_builds_new_parts_from_current_attributes(self, combined):
        first = combined._serialize()
        combined.data = [3]
        second = combined._serialize()
        assert first["data"] == [1, 2] and second["data"] == [3]
        assert combined.reads == 2
        assert [entry[2] for entry in combined.log] == combined.built[0] + combined.built[1]
        assert not set(map(id, combined.built[0])) & set(map(id, combined.built[1]))


class TestValidate:
    def test_forwards_both_arguments_by_position_to_every_part(self, combined):
        summary = object()
        assert combined._validate(summary, "view_method") is None
        assert combined.log == [
            ("validate", "example", (summary, "view_method"), {}),
            ("validate", "data", (summary, "view_method"), {}),
        ]
        assert combined.reads == 1

    def test_first_failure_ends_validation(self):
        error = ValueError("bad")
        result = Combined(1, 2, validate_error=error)
        with pytest.raises(ValueError) as caught:
            result._validate(None, "m")
        assert caught.value is error
        assert [entry[1] for entry in result.log] == ["example"]

    def test_validation_and_serialisation_use_different_parts(self, combined):
        combined._validate(None, "m")
        combined._serialize()
        assert combined.reads == 2
        assert [entry[2] for entry in combined.log[2:]] == combined.built[1]
        assert not set(map(id, combined.built[0])) & set(map(id, combined.built[1]))


@pytest.mark.parametrize("name, first", [
    ("GeoJSONResult", "_geojson"),
    ("GeoJSONAndDataResult", "_geojson"),
    ("GeometryResult", "geometry"),
    ("TableResult", "data"),
    ("WebResult", "html"),
    ("PDFResult", "file"),
])
def test_sub_result_reads_its_attributes_in_argument_order(name, first):
    # An instance that never ran __init__ lacks them all: the first one read
    # names the error, as the sub-result's call in Python would.
    cls = getattr(views, name)
    bare = cls.__new__(cls)
    with pytest.raises(AttributeError, match=f"no attribute '{first}'$"):
        bare._sub_results
