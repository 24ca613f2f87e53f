"""SpreadsheetCalculation: a workbook evaluated with named inputs by the
platform's evaluation service."""
import io

import pytest

from ostrel.core import File
from ostrel.errors import SpreadsheetError

WORKBOOK = b"PK\x03\x04 workbook bytes"
BODY_KEYS = ["download_url", "result_upload_url", "result_upload_fields", "result_download_url", "input",
             "include_filled_file"]


def unpack_error(items):
    """The message the interpreter gives for unpacking `items` into three names."""
    try:
        a, b, c = items
    except ValueError as error:
        return str(error)
    raise AssertionError("unpacked")


@pytest.fixture
def inputs(spreadsheet):
    return [spreadsheet.SpreadsheetCalculationInput("x", 1), spreadsheet.SpreadsheetCalculationInput("y", 2.5)]


@pytest.fixture
def calculation(spreadsheet, inputs):
    return spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), inputs)


class TestConstruction:
    def test_attributes(self, spreadsheet, inputs):
        workbook = File.from_data(WORKBOOK)
        calculation = spreadsheet.SpreadsheetCalculation(workbook, inputs)
        assert list(vars(calculation).items()) == [("_file", workbook), ("_inputs", inputs), ("_result", None)]
        assert calculation.file is workbook

    def test_file_at_a_url_is_replaced_by_its_copy(self, spreadsheet, platform, url_file):
        workbook = url_file(WORKBOOK)
        calculation = spreadsheet.SpreadsheetCalculation(workbook, [])
        [copy] = workbook.copies
        assert calculation.file is copy
        calculation.evaluate()
        assert platform.uploads == [WORKBOOK]

    def test_stream_file_is_a_new_file_of_the_whole_content_at_each_read(self, spreadsheet):
        stream = io.BytesIO(WORKBOOK)
        stream.seek(0, io.SEEK_END)
        calculation = spreadsheet.SpreadsheetCalculation(stream, [])
        first, second = calculation.file, calculation.file
        assert first is not second
        assert isinstance(first, File)
        assert first.getvalue_binary() == second.getvalue_binary() == WORKBOOK
        assert stream.tell() == len(WORKBOOK)

    @pytest.mark.parametrize("workbook", ["workbook.xlsx", [WORKBOOK]], ids=["text", "list"])
    def test_other_workbooks_are_refused_when_used(self, spreadsheet, platform, workbook):
        calculation = spreadsheet.SpreadsheetCalculation(workbook, [])
        with pytest.raises(NotImplementedError) as info:
            calculation.file
        assert str(info.value) == ""
        with pytest.raises(NotImplementedError) as info:
            calculation.evaluate()
        assert str(info.value) == ""
        assert platform.log == [("API",)]

    def test_from_path_makes_the_class_it_is_called_on(self, spreadsheet, monkeypatch, inputs):
        opened = []

        class PathFile(File):
            @classmethod
            def from_path(cls, path):
                opened.append(path)
                return cls()

        class Calculation(spreadsheet.SpreadsheetCalculation):
            def __init__(self, *, file, inputs):  # keywords only: from_path must pass them so
                super().__init__(file, inputs)

        monkeypatch.setattr(spreadsheet, "File", PathFile)
        made = Calculation.from_path("/no/such/workbook.xlsx", inputs)
        assert type(made) is Calculation
        assert opened == ["/no/such/workbook.xlsx"]
        assert type(made.file) is PathFile and made._inputs is inputs

    def test_from_path_reads_a_local_file(self, spreadsheet, tmp_path):
        path = tmp_path / "book.xlsx"
        path.write_bytes(WORKBOOK)
        made = spreadsheet.SpreadsheetCalculation.from_path(path, [])
        assert made.file.getvalue_binary() == WORKBOOK


class TestEvaluate:
    def test_one_evaluation(self, spreadsheet, platform, calculation):
        platform.replies = [{"output": {"z": 3.5}, "other": 1}]
        result = calculation.evaluate()
        assert platform.log == [("API",), ("upload", 1, 0), ("urls",), ("post", "evaluatespreadsheet/v3/jobs/")]
        [(path, body, keywords)] = platform.posts
        assert list(body) == BODY_KEYS
        assert body == {
            "download_url": "https://temporary.example/upload/1",
            "result_upload_url": "https://temporary.example/result-upload/1",
            "result_upload_fields": {"key": "result-1"},
            "result_download_url": "https://temporary.example/result/1",
            "input": {"x": 1, "y": 2.5},
            "include_filled_file": False,
        }
        assert keywords == {"timeout": 60, "error_mapping": {"SpreadsheetEvaluatorError": SpreadsheetError}}
        assert type(keywords["timeout"]) is int
        assert platform.uploads == [WORKBOOK]
        assert isinstance(result, spreadsheet.SpreadsheetResult)
        assert result.values == {"z": 3.5}
        assert calculation.result is result
        with pytest.raises(ValueError, match="does not have a file"):
            result.file

    def test_values_are_the_replys_output_itself(self, platform, calculation):
        output = {"z": 1}
        platform.replies = [{"output": output}]
        assert calculation.evaluate().values is output

    def test_filled_workbook_on_request(self, platform, calculation):
        platform.result_content = b"filled workbook"
        result = calculation.evaluate(True)
        assert platform.body["include_filled_file"] is True
        assert platform.log[-2:] == [("from_url", "https://temporary.example/result/1"),
                                     ("download", "https://temporary.example/result/1")]
        assert result.file_content == b"filled workbook"
        assert result.file.source_type != File.SourceType.URL

    def test_flag_is_sent_as_given_and_used_by_its_truth(self, platform, calculation):
        result = calculation.evaluate(include_filled_file=1)
        assert platform.body["include_filled_file"] == 1 and type(platform.body["include_filled_file"]) is int
        assert result.file_content == platform.result_content

    def test_values_go_unconverted_and_as_they_are_now(self, spreadsheet, platform):
        cell = spreadsheet.SpreadsheetCalculationInput("x", 1.5)
        cell.value = [1, 2]
        spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), [cell]).evaluate()
        assert platform.body["input"] == {"x": [1, 2]}

    def test_no_inputs(self, spreadsheet, platform):
        spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), []).evaluate()
        assert platform.body["input"] == {}

    def test_inputs_are_read_anew_and_may_be_any_objects_with_name_and_value(self, spreadsheet, platform):
        class Plain:
            def __init__(self, name, value):
                self.name, self.value = name, value

        inputs = [Plain("a", 1)]
        calculation = spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), inputs)
        calculation.evaluate()
        inputs.append(Plain("b", 2))
        calculation.evaluate()
        assert [body["input"] for _, body, _ in platform.posts] == [{"a": 1}, {"a": 1, "b": 2}]

    def test_duplicate_names_are_refused_before_anything_is_made(self, spreadsheet, platform):
        inputs = [spreadsheet.SpreadsheetCalculationInput(name, 1) for name in ("x", "y", "x")]
        with pytest.raises(SpreadsheetError) as info:
            spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), inputs).evaluate()
        assert str(info.value) == "There are two equal named cell input names for name: x"
        assert platform.log == []

    @pytest.mark.parametrize("names, text", [((7, 7), "7"), ((1, 1.0), "1.0"), ((True, 1), "1")])
    def test_duplicate_names_are_equal_values(self, spreadsheet, platform, names, text):
        inputs = [spreadsheet.SpreadsheetCalculationInput(name, 0) for name in names]
        with pytest.raises(SpreadsheetError) as info:
            spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), inputs).evaluate()
        assert str(info.value) == "There are two equal named cell input names for name: " + text

    def test_names_differing_in_case_are_different(self, spreadsheet, platform):
        inputs = [spreadsheet.SpreadsheetCalculationInput(name, n) for n, name in enumerate(("X", "x"))]
        spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), inputs).evaluate()
        assert platform.body["input"] == {"X": 0, "x": 1}

    def test_unhashable_name_is_the_interpreters_error(self, spreadsheet, platform):
        inputs = [spreadsheet.SpreadsheetCalculationInput(["x"], 0)]
        with pytest.raises(TypeError):
            spreadsheet.SpreadsheetCalculation(File.from_data(WORKBOOK), inputs).evaluate()
        assert platform.log == []

    def test_file_workbook_is_uploaded_through_an_open_stream_closed_afterwards(self, platform, calculation):
        calculation.evaluate()
        [stream] = platform.uploaded_streams
        assert stream.closed

    def test_stream_workbook_is_uploaded_whole_and_left_where_it_was(self, spreadsheet, platform):
        stream = io.BytesIO(WORKBOOK)
        stream.seek(5)
        spreadsheet.SpreadsheetCalculation(stream, []).evaluate()
        assert platform.uploads == [WORKBOOK]
        assert platform.uploaded_streams == [stream]
        assert stream.tell() == 5

    def test_stream_written_by_the_app_is_uploaded_whole(self, spreadsheet, platform):
        stream = io.BytesIO()
        stream.write(WORKBOOK)
        spreadsheet.SpreadsheetCalculation(stream, []).evaluate()
        assert platform.uploads == [WORKBOOK]
        assert stream.tell() == len(WORKBOOK)

    def test_stream_position_comes_back_when_the_upload_fails(self, spreadsheet, platform):
        platform.upload_error = ConnectionError("upload refused")
        stream = io.BytesIO(WORKBOOK)
        stream.seek(3)
        with pytest.raises(ConnectionError):
            spreadsheet.SpreadsheetCalculation(stream, []).evaluate()
        assert stream.tell() == 3

    @pytest.mark.parametrize("make", [
        lambda: ("a", "b"), lambda: ("a", "b", "c", "d"), lambda: ["a"], lambda: iter(("a", "b", "c", "d")),
        lambda: iter(()),
    ], ids=["two", "four", "list-of-one", "iterator-of-four", "empty-iterator"])
    def test_url_items_other_than_three(self, platform, calculation, make):
        platform.url_items = make()
        with pytest.raises(ValueError) as info:
            calculation.evaluate()
        assert str(info.value) == unpack_error(make())
        assert [entry[0] for entry in platform.log] == ["API", "upload", "urls"]

    def test_url_items_that_cannot_be_unpacked(self, platform, calculation):
        platform.url_items = 5
        with pytest.raises(TypeError) as info:
            calculation.evaluate()
        assert str(info.value) == "cannot unpack non-iterable int object"

    def test_url_items_may_be_any_iterable_of_three(self, platform, calculation):
        platform.url_items = iter(["up", {"f": 1}, "down"])
        calculation.evaluate()
        assert [platform.body[key] for key in BODY_KEYS[1:4]] == ["up", {"f": 1}, "down"]

    def test_error_mapping_uses_the_module_error_class_of_the_moment(self, spreadsheet, platform, calculation,
                                                                     monkeypatch):
        class Other(Exception):
            pass

        monkeypatch.setattr(spreadsheet, "SpreadsheetError", Other)
        calculation.evaluate()
        calculation.evaluate()
        first, second = (keywords["error_mapping"] for _, _, keywords in platform.posts)
        assert first == {"SpreadsheetEvaluatorError": Other} and first is not second

    def test_reply_without_output(self, platform, calculation):
        platform.replies = [{}]
        with pytest.raises(KeyError):
            calculation.evaluate()
        assert [entry[0] for entry in platform.log][-1] == "post"

    def test_failures_keep_the_last_result(self, platform, calculation):
        platform.replies = [{"output": {"a": 1}}, SpreadsheetError("evaluation failed"), {}]
        first = calculation.evaluate()
        with pytest.raises(SpreadsheetError, match="evaluation failed"):
            calculation.evaluate()
        with pytest.raises(KeyError):
            calculation.evaluate()
        assert calculation.result is first

    def test_every_evaluation_is_new(self, platform, calculation):
        platform.replies = [{"output": {"a": 1}}, {"output": {"a": 2}}]
        calculation.evaluate()
        second = calculation.evaluate()
        assert len(platform.uploads) == 2 and len(platform.posts) == 2
        assert calculation.result is second and second.get_value("a") == 2
        assert platform.posts[1][1]["result_download_url"] == "https://temporary.example/result/2"

    def test_result_before_evaluation(self, spreadsheet, platform, calculation):
        platform.replies = [RuntimeError("service down")]
        with pytest.raises(SpreadsheetError) as info:
            calculation.result
        assert str(info.value) == "Run evaluate spreadsheet first before trying to get results."
        with pytest.raises(RuntimeError):
            calculation.evaluate()
        with pytest.raises(SpreadsheetError, match="Run evaluate spreadsheet first"):
            calculation.result

    def test_body_is_built_by_the_objects_own_method(self, spreadsheet, platform, inputs):
        class Calculation(spreadsheet.SpreadsheetCalculation):
            def _create_request_body(self, *args, **kwargs):
                self.seen = (args, kwargs)
                return {"result_download_url": "https://elsewhere.example/r"}

        calculation = Calculation(File.from_data(WORKBOOK), inputs)
        result = calculation.evaluate(True)
        assert calculation.seen == ((inputs, True), {})
        assert platform.body == {"result_download_url": "https://elsewhere.example/r"}
        assert platform.log[-1] == ("download", "https://elsewhere.example/r")
        assert result.file_content == platform.result_content

    def test_request_body_alone_leaves_the_result_alone(self, platform, calculation, inputs):
        body = calculation._create_request_body(inputs, "yes")
        assert list(body) == BODY_KEYS and body["include_filled_file"] == "yes"
        assert calculation._result is None
        assert platform.posts == []

    @pytest.mark.parametrize("name", ["API", "_post_on_addon_endpoint", "SpreadsheetResult"])
    def test_module_names_are_looked_up_at_each_call(self, spreadsheet, platform, calculation, monkeypatch, name):
        used = []
        original = getattr(spreadsheet, name)

        def recording(*args, **kwargs):
            used.append(name)
            return original(*args, **kwargs)

        monkeypatch.setattr(spreadsheet, name, recording)
        calculation.evaluate(True)
        assert used == [name]

    def test_file_class_is_looked_up_at_each_call(self, spreadsheet, platform, monkeypatch):
        used = []

        class Recording(File):
            @classmethod
            def from_url(cls, url):
                used.append(url)
                return File.from_url(url)

        monkeypatch.setattr(spreadsheet, "File", Recording)
        calculation = spreadsheet.SpreadsheetCalculation(Recording.from_data(WORKBOOK), [])
        assert calculation.file.getvalue_binary() == WORKBOOK
        calculation.evaluate(True)
        assert used == ["https://temporary.example/result/1"]
        monkeypatch.setattr(spreadsheet, "File", File)
        with pytest.raises(NotImplementedError):
            spreadsheet.SpreadsheetCalculation(io.StringIO("text"), []).file
