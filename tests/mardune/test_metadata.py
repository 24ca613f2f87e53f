"""Metadata: the identification data of the input file and its request form."""
import datetime

import pytest

from ostrel.errors import ModelError
from ostrel.external.mardune import Metadata

KEYS = ["date", "time", "file_name", "company", "created_by", "title_1", "title_2", "title_3"]


class Clock:
    """Stands in for the module's datetime class: counts the readings."""

    def __init__(self, *moments):
        self.moments = list(moments)
        self.readings = 0

    def now(self):
        self.readings += 1
        return self.moments.pop(0)


@pytest.fixture
def clock(mardune, monkeypatch):
    def install(*moments):
        fake = Clock(*moments)
        monkeypatch.setattr(mardune, "datetime", fake)
        return fake
    return install


class TestConstruction:
    def test_defaults(self):
        form = Metadata()._serialize()
        assert list(form) == KEYS
        assert form == {"date": "01/01/1900", "time": "00:00:00", "file_name": "-", "company": "-",
                        "created_by": "-", "title_1": "-", "title_2": "-", "title_3": "-"}

    def test_values_stored_unchanged_in_parameter_order(self):
        metadata = Metadata("f.sli", "Co", "me", "", "t2", "t3", 1, 0)
        assert [(name, value) for name, value in vars(metadata).items()] == [
            ("_file_name", "f.sli"), ("_company", "Co"), ("_created_by", "me"), ("_title_1", ""),
            ("_title_2", "t2"), ("_title_3", "t3"), ("_write_date", 1), ("_write_time", 0)]

    @pytest.mark.parametrize("titles, length", [
        ({"title_1": "x" * 51}, 51),
        ({"title_2": "y" * 60}, 60),
        ({"title_1": "x" * 51, "title_3": "z" * 80}, 51),
        ({"title_2": "é" * 51}, 51),
    ])
    def test_long_title_refused_naming_the_first_length(self, titles, length):
        with pytest.raises(ModelError) as raised:
            Metadata(**titles)
        assert str(raised.value) == f"Max amount of character of identification title is 50: {length} present."

    def test_fifty_characters_and_other_fields_unlimited(self):
        metadata = Metadata(file_name="f" * 500, company="c" * 500, title_1="x" * 50, title_2="", title_3="z" * 50)
        assert metadata._serialize()["title_1"] == "x" * 50

    def test_title_without_length(self):
        with pytest.raises(TypeError):
            Metadata(title_2=None)

    def test_error_class_is_read_from_the_module(self, mardune, monkeypatch):
        class Other(Exception):
            pass
        monkeypatch.setattr(mardune, "ModelError", Other)
        with pytest.raises(Other):
            Metadata(title_3="x" * 51)


class TestSerialize:
    def test_date_only(self, clock):
        clock(datetime.datetime(2026, 3, 5, 14, 7, 9))
        form = Metadata(write_date=True)._serialize()
        assert (form["date"], form["time"]) == ("05/03/2026", "00:00:00")

    def test_time_only(self, clock):
        clock(datetime.datetime(2026, 3, 5, 4, 7, 9))
        form = Metadata(write_time="yes")._serialize()
        assert (form["date"], form["time"]) == ("01/01/1900", "04:07:09")

    def test_clock_read_once_per_call_even_without_flags(self, clock):
        fake = clock(datetime.datetime(2001, 1, 1), datetime.datetime(2002, 2, 2))
        Metadata()._serialize()
        assert fake.readings == 1
        assert Metadata(write_date=True)._serialize()["date"] == "02/02/2002"

    def test_time_read_anew_at_each_call(self, clock):
        clock(datetime.datetime(2020, 1, 1, 1, 2, 3), datetime.datetime(2020, 1, 1, 23, 59, 58))
        metadata = Metadata(write_time=True, write_date=True)
        first, second = metadata._serialize(), metadata._serialize()
        assert (first["time"], second["time"]) == ("01:02:03", "23:59:58")
        assert first is not second

    def test_real_clock(self):
        before = datetime.datetime.now()
        form = Metadata(write_date=True, write_time=True)._serialize()
        after = datetime.datetime.now()
        stamped = datetime.datetime.strptime(form["date"] + " " + form["time"], "%d/%m/%Y %H:%M:%S")
        assert before.replace(microsecond=0) <= stamped <= after

    def test_fields_go_out_as_given(self):
        form = Metadata("a", "b", "c", "1", "2", "3")._serialize()
        assert [form[key] for key in KEYS[2:]] == ["a", "b", "c", "1", "2", "3"]
