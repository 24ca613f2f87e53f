"""GEF files, the parse job on the platform and the parsed CPT."""
import base64

import pytest
from munch import Munch

import ostrel.geo as geo
from ostrel.errors import GEFParsingError, InternalError

REPLY_COLUMNS = {"penetration_length": [1, 2], "elevation": [-1000, -2000], "qc": [1.0, 2.0], "fs": [0.1, 0.2],
                 "Rf": [0.1, 0.1], "u2": [0.01, 0.02]}


@pytest.fixture
def reply():
    return {"headers": {"name": "CPT-7", "height_system": "NAP"}, "measurement_data": dict(REPLY_COLUMNS)}


class TestFromFile:
    @pytest.mark.parametrize("raw, text", [
        (b"#GEFID= 1\r\n#EOH=\r\n1;2\r\n", "#GEFID= 1\n#EOH=\n1;2\n"),
        (b"a\rb\r\nc\n", "a\nb\nc\n"),
        ("caf\u00e9 \u00b0".encode("latin-1"), "caf\u00e9 \u00b0"),
    ], ids=["crlf", "mixed-line-ends", "latin-1"])
    def test_reads_whole_text_with_universal_line_ends(self, tmp_path, raw, text):
        path = tmp_path / "cpt.gef"
        path.write_bytes(raw)
        for given in (path, str(path), bytes(path)):
            assert geo.GEFFile.from_file(given).file_content == text

    def test_encoding_and_subclass(self, tmp_path):
        path = tmp_path / "cpt.gef"
        path.write_bytes("\u20ac".encode("utf-8"))

        class Mine(geo.GEFFile):
            pass

        made = Mine.from_file(path, encoding="utf-8")
        assert type(made) is Mine and made.file_content == "\u20ac"

    @pytest.mark.parametrize("setup, error", [
        (lambda path: None, FileNotFoundError),
        (lambda path: path.write_bytes(b"\xff\xfe\x00"), UnicodeDecodeError),
    ], ids=["missing", "bad-encoding"])
    def test_errors_pass(self, tmp_path, setup, error):
        path = tmp_path / "cpt.gef"
        setup(path)
        with pytest.raises(error):
            geo.GEFFile.from_file(path, encoding="utf-8")


class TestParse:
    def test_request(self, service, reply):
        service.replies.append(reply)
        text = "#GEFID= 1, 1, 0\n caf\u00e9\n"
        geo.GEFFile(text).parse()
        [(args, kwargs)] = service.calls
        assert args == ("parsecptfile/v2/jobs/", {"file_content": base64.b64encode(text.encode("utf-8")).decode()})
        assert kwargs == {"timeout": 60, "error_mapping": {"NotImplementedError": NotImplementedError,
                                                           "ParsingError": GEFParsingError}}
        assert type(kwargs["timeout"]) is int

    def test_latin_1_file_is_sent_as_utf_8(self, service, reply, tmp_path):
        path = tmp_path / "cpt.gef"
        path.write_bytes("\u00e9\u00b0".encode("latin-1"))
        service.replies.append(reply)
        geo.GEFFile.from_file(path).parse()
        assert base64.b64decode(service.body["file_content"]) == "\u00e9\u00b0".encode("utf-8")

    @pytest.mark.parametrize("columns, kept", [
        (None, ["elevation", "qc", "Rf"]),
        ([], ["elevation", "qc", "Rf"]),
        (["qc", "fs"], ["elevation", "qc", "fs", "Rf"]),
        (["u2", "inclination", "penetration_length"], ["penetration_length", "elevation", "qc", "Rf", "u2"]),
    ])
    def test_kept_columns_in_reply_order(self, service, reply, columns, kept):
        service.replies.append(reply)
        gef = geo.GEFFile("x").parse(columns, return_gef_data_obj=False)
        assert list(gef["measurement_data"]) == kept
        assert gef["headers"] is reply["headers"]
        for name in kept:
            assert gef["measurement_data"][name] is REPLY_COLUMNS[name]

    @pytest.mark.parametrize("flag, returns_object", [(True, True), (False, False), (1, False), ("yes", False)])
    def test_result_form(self, service, reply, flag, returns_object):
        service.replies.append(reply)
        made = geo.GEFFile("x").parse(None, True, flag)
        assert isinstance(made, geo.GEFData) is returns_object
        gef = made.serialize() if returns_object else made
        assert gef == {"headers": reply["headers"],
                       "measurement_data": {key: REPLY_COLUMNS[key] for key in ("elevation", "qc", "Rf")}}

    def test_verbose_has_no_effect(self, service, reply):
        service.replies += [reply, reply]
        quiet = geo.GEFFile("x").parse(verbose=False, return_gef_data_obj=False)
        loud = geo.GEFFile("x").parse(return_gef_data_obj=False)
        assert quiet == loud and service.calls[0] == service.calls[1]

    def test_gef_data_made_through_module_name(self, service, reply, monkeypatch):
        made = []
        monkeypatch.setattr(geo, "GEFData", lambda **kwargs: made.append(kwargs) or "made")
        service.replies.append(reply)
        assert geo.GEFFile("x").parse() == "made"
        assert list(made[0]) == ["gef_dict"]

    @pytest.mark.parametrize("content, columns, error", [
        ("x", ("qc",), TypeError),
        ("x", "qc", TypeError),
        (b"bytes", None, AttributeError),
        (12, None, AttributeError),
    ])
    def test_bad_arguments_fail_before_the_job(self, service, content, columns, error):
        with pytest.raises(error):
            geo.GEFFile(content).parse(columns)
        assert service.calls == []

    @pytest.mark.parametrize("answer, error", [
        ("ParsingError", GEFParsingError),
        ("NotImplementedError", NotImplementedError),
        ("TimeoutError", InternalError),
        ({"measurement_data": {}}, KeyError),
        ({"headers": {}}, KeyError),
        ({"headers": {}, "measurement_data": None}, AttributeError),
    ])
    def test_failures_pass(self, service, answer, error):
        service.replies.append(answer)
        with pytest.raises(error):
            geo.GEFFile("x").parse()

    def test_parsing_exception_name_catches_parse_errors(self, service):
        service.replies.append("ParsingError")
        with pytest.raises(geo.GEFParsingException, match="ParsingError"):
            geo.GEFFile("x").parse()


class TestGEFData:
    def test_attributes(self, gef_dict):
        gef = gef_dict(project_name="Dijk", height_system="NAP")
        data = geo.GEFData(gef)
        assert data.classification_data is gef
        assert data.name == "CPT-1" and data.project_name == "Dijk" and data.height_system == "NAP"
        assert data.qc is gef["measurement_data"]["qc"] and data.Rf is gef["measurement_data"]["Rf"]
        assert data.elevation is gef["measurement_data"]["elevation"]
        assert data.num_of_measurements == 4
        assert data.max_measurement_depth_wrt_reference == -25300 and data.ground_level_wrt_reference == 500

    def test_optional_headers_default_to_none(self, gef_dict):
        data = geo.GEFData(gef_dict(max_measurement_depth_wrt_reference=None, ground_level_wrt_reference=None,
                                    height_system=None))
        assert data.max_measurement_depth_wrt_reference is None
        assert data.ground_level_wrt_reference is None and data.height_system is None

    def test_later_sources_win(self, gef_dict):
        columns = {"elevation": [-1, -2], "qc": [1, 2], "Rf": [0, 0], "name": ["a", "b"], "project_name": [9, 9]}
        gef = gef_dict(columns, project_name="Dijk", num_of_measurements=99)
        data = geo.GEFData(gef)
        assert data.name == ["a", "b"] and data.project_name == [9, 9]
        assert data.num_of_measurements == 99
        data.name = "changed"
        assert data.serialize() is gef and gef["headers"]["name"] == "CPT-1"

    def test_munch_accepted(self, gef_dict):
        gef = Munch(gef_dict())
        assert geo.GEFData(gef).serialize() is gef

    @pytest.mark.parametrize("gef, missing", [
        ({"measurement_data": {}}, "headers"),
        ({"headers": {}, "measurement_data": {}}, "name"),
        ({"headers": {"name": "a"}}, "measurement_data"),
        ({"headers": {"name": "a"}, "measurement_data": {"qc": [], "elevation": []}}, "Rf"),
        ({"headers": {"name": "a"}, "measurement_data": {"Rf": [], "elevation": []}}, "qc"),
        ({"headers": {"name": "a"}, "measurement_data": {"Rf": [], "qc": []}}, "elevation"),
    ])
    def test_missing_key(self, gef, missing):
        with pytest.raises(KeyError) as info:
            geo.GEFData(gef)
        assert info.value.args == (missing,)

    # A subclass whose attribute store changes the header fields while they
    # are being set: what the loop over headers.items() gives in Python.
    @pytest.mark.parametrize("change, error, project_name", [
        (lambda headers: headers.update(project_name="Changed"), None, "Changed"),
        (lambda headers: headers.pop("project_name", None), RuntimeError, None),
        (lambda headers: headers.clear(), RuntimeError, None),
    ], ids=["value replaced", "field removed", "fields cleared"])
    def test_header_fields_changed_while_set(self, gef_dict, change, error, project_name):
        gef = gef_dict(project_name="Dijk")
        names_set = []

        class Changing(geo.GEFData):
            def __setattr__(self, name, value):
                names_set.append(name)
                if names_set.count("name") == 2 and name == "name":  # the first field of the loop
                    change(gef["headers"])
                super().__setattr__(name, value)
        if error:
            with pytest.raises(error, match="dictionary changed size during iteration"):
                Changing(gef)
        else:
            assert Changing(gef).project_name == project_name

    # The same changes, made by the attribute store, against GEFData.__init__
    # written in Python: the error of a dict whose keys changed while its
    # size stayed is Python's too.
    @pytest.mark.parametrize("change", [
        lambda headers: (headers.pop("name"), headers.setdefault("added", 1)),
        lambda headers: (headers.pop("project_name"), headers.setdefault("added", 1)),
        lambda headers: headers.setdefault("name", headers.pop("name")),
        lambda headers: (headers.pop("height_system"), headers.setdefault("added", 1)),
        lambda headers: headers.update(project_name="Changed"),
        lambda headers: headers.pop("project_name"),
    ], ids=["walked field swapped for a new one", "field ahead swapped for a new one", "field taken out and put back",
            "last field swapped for a new one", "value replaced", "field removed"])
    def test_header_fields_changed_while_set_as_python_loops_over_them(self, gef_dict, change):
        class PythonGEFData:
            def __init__(self, gef):
                self.classification_data = gef
                headers = gef["headers"]
                self.name = headers["name"]
                columns = gef["measurement_data"]
                self.Rf = columns["Rf"]
                self.qc = columns["qc"]
                self.elevation = columns["elevation"]
                self.num_of_measurements = len(self.elevation)
                self.max_measurement_depth_wrt_reference = None
                self.ground_level_wrt_reference = None
                self.height_system = None
                for key, value in headers.items():
                    setattr(self, key, value)
                for key, value in columns.items():
                    setattr(self, key, value)

        def outcome(base):
            # six fields: the dict has room for one more without growing (a
            # dict that grows is compacted, and its walk then ends early)
            gef = gef_dict(project_name="Dijk", height_system="NAP", site="Delft")
            names_set = []

            class Changing(base):
                def __setattr__(self, name, value):
                    names_set.append(name)
                    if names_set.count("name") == 2 and name == "name":  # the first field of the loop
                        change(gef["headers"])
                    object.__setattr__(self, name, value)
            try:
                made = Changing(gef)
            except RuntimeError as error:
                return "raised", str(error), names_set
            return "made", sorted(vars(made).items(), key=lambda item: item[0]), names_set

        assert outcome(geo.GEFData) == outcome(PythonGEFData)

    def test_elevation_without_length(self):
        with pytest.raises(TypeError):
            geo.GEFData({"headers": {"name": "a"}, "measurement_data": {"Rf": 1, "qc": 1, "elevation": 5}})

    def test_non_text_field_name(self):
        with pytest.raises(TypeError):
            geo.GEFData({"headers": {"name": "a", 3: "x"}, "measurement_data": {"Rf": [], "qc": [], "elevation": []}})

