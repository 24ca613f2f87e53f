"""SpreadsheetResult: the values and the filled file that the services hand back."""
import pytest

from ostrel.core import File
from ostrel.errors import SpreadsheetError


class TestMissingParts:
    def test_empty_result(self, spreadsheet):
        result = spreadsheet.SpreadsheetResult()
        with pytest.raises(ValueError, match="^This result does not contain values$"):
            result.values
        for prop in ("file", "file_content"):
            with pytest.raises(ValueError, match="^This result does not have a file$"):
                getattr(result, prop)
        with pytest.raises(SpreadsheetError) as info:
            result.get_value("x")
        assert str(info.value) == "Run evaluate spreadsheet first before trying to get results."

    @pytest.mark.parametrize("args", [({"a": 1},), ({"a": 1}, File())])
    def test_parts_are_keyword_only(self, spreadsheet, args):
        with pytest.raises(TypeError):
            spreadsheet.SpreadsheetResult(*args)


class TestValues:
    def test_values_are_the_very_dict(self, spreadsheet):
        values = {"a": 1}
        result = spreadsheet.SpreadsheetResult(values=values)
        assert result.values is values
        values["b"] = 2
        assert result.get_value("b") == 2

    def test_empty_dict_counts_as_values(self, spreadsheet):
        result = spreadsheet.SpreadsheetResult(values={})
        assert result.values == {}
        with pytest.raises(SpreadsheetError) as info:
            result.get_value("missing")
        assert str(info.value) == "Unknown cell: missing"

    def test_unknown_name_is_chained_to_the_key_error(self, spreadsheet):
        result = spreadsheet.SpreadsheetResult(values={"a": 1})
        with pytest.raises(SpreadsheetError) as info:
            result.get_value(3)
        assert str(info.value) == "Unknown cell: 3"
        assert isinstance(info.value.__cause__, KeyError)
        assert info.value.__cause__.args == (3,)

    def test_stored_none_is_a_value(self, spreadsheet):
        assert spreadsheet.SpreadsheetResult(values={"a": None}).get_value("a") is None

    def test_other_lookup_errors_pass_unchanged(self, spreadsheet):
        result = spreadsheet.SpreadsheetResult(values={"a": 1})
        with pytest.raises(TypeError):
            result.get_value(["unhashable"])

    def test_any_mapping_is_taken_as_values(self, spreadsheet):
        class Lookup:
            def __getitem__(self, key):
                if key == "x":
                    return 42
                raise KeyError(key)

        result = spreadsheet.SpreadsheetResult(values=Lookup())
        assert result.get_value("x") == 42
        with pytest.raises(SpreadsheetError, match="^Unknown cell: y$"):
            result.get_value("y")

    def test_values_are_tested_themselves_not_through_the_property(self, spreadsheet):
        class Result(spreadsheet.SpreadsheetResult):
            values = property(lambda self: {"x": 1})

        with pytest.raises(SpreadsheetError, match="Run evaluate spreadsheet first"):
            Result().get_value("x")


class TestFile:
    def test_file_at_a_url_is_replaced_by_its_copy(self, spreadsheet, url_file):
        given = url_file(b"content")
        result = spreadsheet.SpreadsheetResult(file=given)
        [copy] = given.copies
        assert result.file is copy
        assert result.file_content == b"content"

    @pytest.mark.parametrize("make", [lambda: File.from_data(b"data"), File], ids=["data", "empty"])
    def test_other_files_are_kept(self, spreadsheet, make):
        given = make()
        result = spreadsheet.SpreadsheetResult(file=given)
        assert result.file is given
        assert result.file_content == given.getvalue_binary()

    def test_file_content_is_read_at_each_access(self, spreadsheet):
        class Counting(File):
            reads = 0

            def getvalue_binary(self):
                Counting.reads += 1
                return b"x" * Counting.reads

        result = spreadsheet.SpreadsheetResult(file=Counting())
        assert (result.file_content, result.file_content) == (b"x", b"xx")

    def test_file_content_is_read_through_the_file_property(self, spreadsheet):
        class Result(spreadsheet.SpreadsheetResult):
            file = property(lambda self: File.from_data(b"other"))

        assert Result(file=File.from_data(b"kept")).file_content == b"other"

    def test_false_file_is_not_asked_for_its_source(self, spreadsheet):
        class Empty:
            def __bool__(self):
                return False

            @property
            def source_type(self):
                raise AssertionError("looked at")

        given = Empty()
        assert spreadsheet.SpreadsheetResult(file=given).file is given

    def test_failed_copy_leaves_no_result(self, spreadsheet, url_file):
        class Broken(url_file):
            def copy(self):
                raise OSError("gone")

        with pytest.raises(OSError, match="gone"):
            spreadsheet.SpreadsheetResult(file=Broken())
