"""MarduneAnalysis: the worker job that runs the settlement program, its job
content, its error hook and the result-file getters."""
import base64
import io

import pytest

import ostrel.external.external_program as external_program
from ostrel.core import File
from ostrel.errors import ExecutionError
from ostrel.external.mardune import MarduneAnalysis

SLD_TEXT = "Mardune results\nSettlement  0.125 m\nµ-strain\n"


def encoded(data):
    return base64.b64encode(data).decode()


class Worker:
    """A scripted worker in place of the platform's: records each job and
    answers with the reply it was given."""

    def __init__(self, reply):
        self.reply = reply
        self.jobs = []

    def __call__(self, program, version, job_content, timeout):
        self.jobs.append((program, version, job_content, timeout))
        return self.reply


@pytest.fixture
def worker(monkeypatch):
    def install(reply):
        scripted = Worker(reply)
        monkeypatch.setattr(external_program, "_send_job", scripted)
        return scripted
    return install


@pytest.fixture
def finished(worker):
    """An analysis whose worker sent back a .sld and an .err file."""
    worker({"files": {".sld": encoded(SLD_TEXT.encode()), ".err": encoded(b"warnings: 0\n")}})
    analysis = MarduneAnalysis(io.BytesIO(b"input"))
    analysis.execute(timeout=10)
    return analysis


class TestJob:
    def test_constructor_keeps_the_input_and_names_the_program(self):
        stream = io.BytesIO(b"abc")
        analysis = MarduneAnalysis(input_file=stream)
        assert analysis.input_file is stream
        assert (analysis._program, analysis._version) == ("mardune", 1)
        assert analysis._result_content is None

    def test_execute_sends_the_input_as_base64_and_keeps_the_reply(self, worker):
        reply = {"files": {}}
        scripted = worker(reply)
        analysis = MarduneAnalysis(io.BytesIO(b"\x00\xffinput file\n"))
        analysis.execute(timeout=30)
        [(program, version, content, timeout)] = scripted.jobs
        assert (program, version, timeout) == ("mardune", 1, 30)
        assert content._serialize() == {"body": encoded(b"\x00\xffinput file\n")}
        assert analysis._get_result_content() is reply

    @pytest.mark.parametrize("data", [b"", b"a", b"ab", b"abc", bytes(range(256)) * 3],
                             ids=["empty", "one", "two", "three", "long"])
    def test_body_is_standard_padded_base64_text(self, data):
        body = MarduneAnalysis(io.BytesIO(data))._generate_job_content().body
        assert type(body) is str
        assert body == base64.b64encode(data).decode()
        assert "\n" not in body

    def test_stream_read_to_its_end_still_sends_everything(self):
        stream = io.BytesIO(b"whole content")
        stream.read()
        assert MarduneAnalysis(stream)._generate_job_content().body == encoded(b"whole content")

    def test_a_file_gives_its_bytes(self):
        body = MarduneAnalysis(File.from_data("sli text"))._generate_job_content().body
        assert body == encoded(b"sli text")

    def test_input_replaced_before_execute_is_what_is_sent(self, worker):
        scripted = worker({})
        analysis = MarduneAnalysis(io.BytesIO(b"old"))
        analysis.input_file = File.from_data(b"new")
        analysis.execute(5)
        assert scripted.jobs[0][2].body == encoded(b"new")

    def test_input_of_another_kind_fails_inside_execute(self, worker):
        worker({})
        analysis = MarduneAnalysis("not a file")
        with pytest.raises(AttributeError, match="getvalue_binary"):
            analysis.execute(5)

    def test_module_names_are_read_when_the_job_is_built(self, mardune, monkeypatch):
        made = []
        monkeypatch.setattr(mardune, "_JobContent", lambda **fields: made.append(fields) or "content")

        class Encoder:
            @staticmethod
            def b64encode(data):
                return b"ENCODED:" + data

        monkeypatch.setattr(mardune, "base64", Encoder)
        assert MarduneAnalysis(io.BytesIO(b"x"))._generate_job_content() == "content"
        assert made == [{"body": "ENCODED:x"}]

    def test_stream_check_uses_the_module_bytesio_name(self, mardune, monkeypatch):
        class Other:
            pass
        monkeypatch.setattr(mardune, "BytesIO", Other)
        with pytest.raises(AttributeError, match="getvalue_binary"):
            MarduneAnalysis(io.BytesIO(b"x"))._generate_job_content()


class TestExecutionErrors:
    @pytest.fixture
    def error_map(self, mardune, monkeypatch):
        mapping = {
            "LICENSE": ("No licence for the settlement program", RuntimeError),
            "SOFT": ("only a note", None),
        }
        monkeypatch.setattr(mardune, "_dseries_exception_map", mapping)
        return mapping

    def test_mapped_message_raises_the_mapped_class_with_its_text(self, error_map):
        with pytest.raises(RuntimeError) as raised:
            MarduneAnalysis(io.BytesIO())._handle_execution_error("LICENSE")
        assert raised.value.args == ("No licence for the settlement program",)

    @pytest.mark.parametrize("message", ["unknown", "SOFT"])
    def test_unmapped_message_or_no_class_returns_none(self, error_map, message):
        assert MarduneAnalysis(io.BytesIO())._handle_execution_error(message=message) is None

    def test_through_execute(self, worker, error_map):
        worker({"error": "LICENSE"})
        with pytest.raises(RuntimeError, match="No licence"):
            MarduneAnalysis(io.BytesIO()).execute(5)
        worker({"error": "unknown"})
        with pytest.raises(ExecutionError, match="unknown"):
            MarduneAnalysis(io.BytesIO()).execute(5)

    @pytest.mark.parametrize("entry, error", [
        (("text", RuntimeError, "extra"), "too many values to unpack"),
        (("text",), r"not enough values to unpack \(expected 2, got 1\)"),
        (5, "cannot unpack non-iterable int object"),
    ])
    def test_entry_that_is_not_a_pair(self, mardune, monkeypatch, entry, error):
        monkeypatch.setattr(mardune, "_dseries_exception_map", {"M": entry})
        with pytest.raises((ValueError, TypeError), match=error):
            MarduneAnalysis(io.BytesIO())._handle_execution_error("M")

    def test_real_map_is_read_with_get(self, mardune, monkeypatch):
        asked = []

        class Map:
            def get(self, message, default):
                asked.append((message, default))
                return default

        monkeypatch.setattr(mardune, "_dseries_exception_map", Map())
        MarduneAnalysis(io.BytesIO())._handle_execution_error("M")
        assert asked == [("M", ("", None))]


class TestOutputFile:
    def test_default_is_the_sld_file_as_a_byte_stream(self, finished):
        stream = finished.get_output_file()
        assert type(stream) is io.BytesIO
        assert stream.getvalue() == SLD_TEXT.encode()

    @pytest.mark.parametrize("as_file", [False, True])
    def test_missing_file_gives_none(self, finished, as_file):
        assert finished.get_output_file(".slo", as_file=as_file) is None

    def test_as_file_gives_a_file_with_the_same_bytes(self, finished):
        file = finished.get_output_file(".err", as_file=True)
        assert isinstance(file, File)
        assert file.getvalue_binary() == finished.get_output_file(".err").getvalue() == b"warnings: 0\n"

    def test_as_file_is_keyword_only(self, finished):
        with pytest.raises(TypeError):
            finished.get_output_file(".sld", True)

    def test_reads_the_reply_through_the_module_reader(self, finished, mardune, monkeypatch):
        seen = []
        monkeypatch.setattr(mardune, "_get_dseries_file_body",
                            lambda reply, extension: seen.append((reply, extension)) or io.BytesIO(b"x"))
        monkeypatch.setattr(mardune, "File", type("F", (), {"from_data": staticmethod(lambda data: ("F", data))}))
        assert finished.get_output_file(".slo", as_file=1) == ("F", b"x")
        assert seen == [(finished._get_result_content(), ".slo")]


class TestSldFile:
    def test_text_stream_at_its_start(self, finished):
        stream = finished.get_sld_file()
        assert type(stream) is io.StringIO
        assert stream.tell() == 0
        assert stream.read() == SLD_TEXT

    def test_as_file_gives_the_file(self, finished):
        file = finished.get_sld_file(as_file=True)
        assert isinstance(file, File)
        assert file.getvalue() == SLD_TEXT

    def test_missing_sld_file(self, worker):
        worker({"files": {".err": encoded(b"x")}})
        analysis = MarduneAnalysis(io.BytesIO())
        analysis.execute(1)
        for as_file in (False, True):
            with pytest.raises(ValueError, match=r"^sld file could not be obtained\.$"):
                analysis.get_sld_file(as_file=as_file)

    def test_empty_file_is_an_empty_stream(self, worker):
        worker({"files": {".sld": ""}})
        analysis = MarduneAnalysis(io.BytesIO())
        analysis.execute(1)
        assert analysis.get_sld_file().getvalue() == ""

    def test_invalid_utf8_fails_to_decode(self, worker):
        worker({"files": {".sld": encoded(b"\xff\xfe")}})
        analysis = MarduneAnalysis(io.BytesIO())
        analysis.execute(1)
        with pytest.raises(UnicodeDecodeError):
            analysis.get_sld_file()

    def test_asks_the_replaced_getter(self):
        calls = []
        file = File.from_data("x")

        class Double(MarduneAnalysis):
            def get_output_file(self, *args, **kwargs):
                calls.append((args, kwargs))
                return file if kwargs["as_file"] else io.BytesIO(b"text")

        double = Double(io.BytesIO())
        assert double.get_sld_file(as_file=True) is file
        assert double.get_sld_file().getvalue() == "text"
        assert calls == [((), {"extension": ".sld", "as_file": True}), ((), {"extension": ".sld", "as_file": False})]

    def test_false_value_from_the_getter_counts_as_missing(self):
        class Double(MarduneAnalysis):
            def get_output_file(self, *args, **kwargs):
                return ""

        with pytest.raises(ValueError, match="sld file could not be obtained"):
            Double(io.BytesIO()).get_sld_file()

    def test_stream_made_with_the_module_stringio_name(self, finished, mardune, monkeypatch):
        monkeypatch.setattr(mardune, "StringIO", lambda text: ("S", text))
        assert finished.get_sld_file() == ("S", SLD_TEXT)
