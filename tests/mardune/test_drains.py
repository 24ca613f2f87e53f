"""DrainageSimpleMode and VerticalDrain: every check in its order with its
message, and the 17-key request form."""
import decimal

import pytest

from ostrel.errors import ModelError
from ostrel.external.mardune import DrainageSimpleMode, DrainGrid, DrainType, VerticalDrain

STRIP, COLUMN, SAND_WALL = DrainType.STRIP, DrainType.COLUMN, DrainType.SAND_WALL

# A strip drain that passes every check; each case changes a few options.
VALID = dict(drain_type=STRIP, range_from=0.0, range_to=100.0, bottom_position=0.0, center_to_center=1.0,
             width_diameter=0.1, thickness=0.003, grid=DrainGrid.TRIANGULAR, start_of_drainage=0.0,
             phreatic_level_in_drain=0.0)

KEYS = ["type", "range_from", "range_to", "bottom_position", "center_to_center", "width_diameter", "thickness",
        "position_drain", "grid", "schedule_type", "start_of_drainage", "phreatic_level", "begin_time", "end_time",
        "underpressure", "dewatering_head_or_pressure", "detailed_schedule"]

BOTH_SET = ("'start_of_drainage' and 'phreatic_level_in_drain' must be set if drainage schedule is not of type "
            "'List' (detailed input)")
FIRST = "First entry (time) of all entries in 'schedule' must be between 0 and 100000"
SECOND = "Second entry (underpressure) of all entries in 'schedule' must be between 0 and 100000"
THIRD_HEAD = "Third entry (water head) of all entries in 'schedule' must be between -100000 and 100000"
THIRD_TUBE = "Third entry (tube pressure) of all entries in 'schedule' must be between -10000 and 10000"


def drain(**changes):
    return VerticalDrain(**{**VALID, **changes})


def simple(begin=0.0, end=10.0, underpressure=5.0, head=1.0):
    return DrainageSimpleMode(begin, end, underpressure, head)


REFUSED = [
    # the strip's thickness
    (dict(thickness=None), "'thickness' must be set for vertical drain of type 'DrainType.STRIP'"),
    (dict(thickness=0), "'thickness' must be set for vertical drain of type 'DrainType.STRIP'"),
    (dict(thickness=0.0), "'thickness' must be set for vertical drain of type 'DrainType.STRIP'"),
    (dict(thickness=0.0009), "'thickness' must be between 0.001 and 1000 (0.0009)"),
    (dict(thickness=1000.5), "'thickness' must be between 0.001 and 1000 (1000.5)"),
    (dict(thickness=-1), "'thickness' must be between 0.001 and 1000 (-1)"),
    (dict(thickness=decimal.Decimal("2000")), "'thickness' must be between 0.001 and 1000 (2000)"),
    (dict(thickness=None, center_to_center=0), "'thickness' must be set for vertical drain of type 'DrainType.STRIP'"),
    # the grid, or the sand wall's drain position
    (dict(drain_type=COLUMN, grid=None), "'grid' must be set for vertical drain of type 'DrainType.COLUMN'"),
    (dict(grid=0), "'grid' must be set for vertical drain of type 'DrainType.STRIP'"),
    (dict(drain_type=SAND_WALL, schedule=simple()),
     "'position_drain' must be set for vertical drain of type 'DrainType.SAND_WALL' with schedule"),
    (dict(drain_type=SAND_WALL, schedule=[(1, 1, 1)]),
     "'position_drain' must be set for vertical drain of type 'DrainType.SAND_WALL' with schedule"),
    # a detailed schedule, pass by pass
    (dict(schedule=[(0, 0, 0), (-1, 0, 0)]), FIRST),
    (dict(schedule=[(100000.5, 0, 0)]), FIRST),
    (dict(schedule=[(0, -0.1, 0)]), SECOND),
    (dict(schedule=[(0, 100001, 0)]), SECOND),
    (dict(schedule=[(0, 0, 100001)]), THIRD_HEAD),
    (dict(drain_type=COLUMN, schedule=[(0, 0, -100000.5)]), THIRD_HEAD),
    (dict(drain_type=SAND_WALL, position_drain=1.0, schedule=[(10.0, 5.0, -10001)]), THIRD_TUBE),
    (dict(schedule=[(0, 0, 10**9), (0, -1, 0), (-1, 0, 0)]), FIRST),
    (dict(schedule=[(0, 0, 10**9), (0, -1, 0)]), SECOND),
    # the start of drainage, without a detailed schedule
    (dict(start_of_drainage=None), BOTH_SET),
    (dict(phreatic_level_in_drain=None), BOTH_SET),
    (dict(phreatic_level_in_drain=None, schedule=simple()), BOTH_SET),
    (dict(start_of_drainage=100000.5), "'start_of_drainage' must be between 0 and 100000 (100000.5)"),
    (dict(start_of_drainage=-1), "'start_of_drainage' must be between 0 and 100000 (-1)"),
    # a simple schedule
    (dict(schedule=simple(begin=-1)), "'schedule.begin_time' must be between 0 and 100000 (-1)"),
    (dict(schedule=simple(end=100001)), "'schedule.end_time' must be between 0 and 100000 (100001)"),
    (dict(schedule=simple(underpressure=-5.0)), "'schedule.underpressure' must be between 0 and 100000 (-5.0)"),
    (dict(schedule=simple(head=100000.5)),
     "'schedule.dewatering_head_or_pressure' must be between -100000 and 100000 (100000.5)"),
    (dict(drain_type=SAND_WALL, position_drain=0.0, schedule=simple(head=10001)),
     "'schedule.dewatering_head_or_pressure' must be between -10000 and 10000 (10001)"),
    (dict(schedule=simple(begin=-1, head=10**9)), "'schedule.begin_time' must be between 0 and 100000 (-1)"),
    # sizes
    (dict(center_to_center=0), "'center_to_center' must be between 0.001 and 1000 (0)"),
    (dict(center_to_center=1000.0001), "'center_to_center' must be between 0.001 and 1000 (1000.0001)"),
    (dict(width_diameter=1001), "'width_diameter' must be between 0.001 and 1000 (1001)"),
    (dict(width_diameter=0.0), "'width_diameter' must be between 0.001 and 1000 (0.0)"),
    (dict(center_to_center=0, width_diameter=0), "'center_to_center' must be between 0.001 and 1000 (0)"),
]

ACCEPTED = [
    dict(thickness=0.001),
    dict(thickness=1000),
    dict(drain_type=COLUMN, thickness=None),
    dict(drain_type=COLUMN, thickness=-5),
    dict(drain_type=SAND_WALL, grid=None),
    dict(drain_type=SAND_WALL, grid=None, schedule=[]),
    dict(drain_type=SAND_WALL, position_drain=0.0, schedule=simple(head=-10000)),
    dict(drain_type=SAND_WALL, position_drain=2.0, schedule=[(10.0, 5.0, -10000)]),
    dict(schedule=[(10.0, 5.0, -10001)]),
    dict(schedule=[(0, 0, -100000), (100000, 100000, 100000)]),
    dict(schedule=[], start_of_drainage=None, phreatic_level_in_drain=None),
    dict(schedule=[(1, 2, 3)], start_of_drainage=-5, phreatic_level_in_drain=None),
    dict(schedule=simple(begin=50.0, end=10.0)),
    dict(start_of_drainage=100000),
    dict(phreatic_level_in_drain=-1e9),
    dict(center_to_center=0.001, width_diameter=1000),
    dict(range_from=500.0, range_to=-3.0, bottom_position="anything"),
]


class TestSimpleMode:
    def test_keeps_its_values_in_order(self):
        mode = DrainageSimpleMode(1, 2.0, "3", None)
        assert vars(mode) == {"begin_time": 1, "end_time": 2.0, "underpressure": "3",
                              "dewatering_head_or_pressure": None}
        assert list(vars(mode)) == ["begin_time", "end_time", "underpressure", "dewatering_head_or_pressure"]

    def test_all_four_required(self):
        with pytest.raises(TypeError):
            DrainageSimpleMode(1, 2, 3)


class TestChecks:
    @pytest.mark.parametrize("changes, message", REFUSED)
    def test_refused(self, changes, message):
        with pytest.raises(ModelError) as raised:
            drain(**changes)
        assert raised.value.args == (message,)

    @pytest.mark.parametrize("changes", ACCEPTED)
    def test_accepted(self, changes):
        made = drain(**changes)
        assert made.range_from == changes.get("range_from", 0.0)
        assert made._serialize()

    @pytest.mark.parametrize("changes, error", [
        (dict(thickness="thick"), TypeError),
        (dict(start_of_drainage="soon"), TypeError),
        (dict(center_to_center=None), TypeError),
        (dict(schedule=[(1, 2)]), IndexError),
        (dict(schedule=[5]), TypeError),
    ])
    def test_values_of_the_wrong_kind_give_python_errors(self, changes, error):
        with pytest.raises(error):
            drain(**changes)

    def test_error_class_read_from_the_module(self, mardune, monkeypatch):
        class Other(Exception):
            pass
        monkeypatch.setattr(mardune, "ModelError", Other)
        with pytest.raises(Other):
            drain(width_diameter=0)

    def test_position_drain_property(self):
        assert drain().position_drain is None
        assert drain(position_drain=3.5).position_drain == 3.5
        with pytest.raises(AttributeError):
            drain().position_drain = 1.0

    def test_at_least_six_at_most_twelve_arguments(self):
        with pytest.raises(TypeError):
            VerticalDrain(STRIP, 0.0, 1.0, 0.0, 1.0)
        args = [STRIP, 0.0, 1.0, 0.0, 1.0, 0.1, 0.003, None, DrainGrid.TRIANGULAR, 0.0, 0.0, None]
        assert VerticalDrain(*args).position_drain is None
        with pytest.raises(TypeError):
            VerticalDrain(*args, None)


class TestSequenceSchedules:
    """A detailed schedule may be any sequence of rows, not only a list."""

    def test_tuple_of_rows_is_a_detailed_schedule(self):
        rows = ((1.0, 2.0, 3.0), (4.0, 5.0, 6.0))
        made = drain(schedule=rows, start_of_drainage=None, phreatic_level_in_drain=None)
        form = made._serialize()
        assert form["schedule_type"] == 2
        assert type(form["detailed_schedule"]) is list
        assert form["detailed_schedule"] == list(rows)
        assert (form["start_of_drainage"], form["phreatic_level"]) == (0.0, 0.0)

    @pytest.mark.parametrize("rows, message", [
        (((0, 0, 0), (-1, 0, 0)), FIRST),
        (((0, 100001, 0),), SECOND),
        (((0, 0, 100001),), THIRD_HEAD),
    ])
    def test_tuple_rows_are_checked(self, rows, message):
        with pytest.raises(ModelError, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
            drain(schedule=rows)

    def test_tuple_schedule_of_a_sand_wall_needs_the_drain_position(self):
        with pytest.raises(ModelError, match="'position_drain' must be set"):
            drain(drain_type=SAND_WALL, schedule=((1, 1, 1),))

    def test_rows_read_at_serialisation(self):
        rows = [(1, 2, 3)]
        made = drain(schedule=tuple(rows))
        assert made._serialize()["detailed_schedule"] == rows

    @pytest.mark.parametrize("schedule", ["text", b"bytes", {"a": 1}, 5])
    def test_other_objects_are_no_detailed_schedule(self, schedule):
        with pytest.raises(ModelError, match="must be set if drainage schedule"):
            drain(schedule=schedule, start_of_drainage=None)
        form = drain(schedule=schedule)._serialize()
        assert (form["schedule_type"], form["detailed_schedule"]) == (2, [(0.0, 40.0, 0.0)])


class TestSerialize:
    def test_default_drain_form(self):
        form = VerticalDrain(STRIP, 0.0, 100.0, 0.0, 1.0, 0.1, 0.003, grid=DrainGrid.TRIANGULAR,
                             start_of_drainage=0.0, phreatic_level_in_drain=0.0)._serialize()
        assert list(form) == KEYS
        assert form == {
            "type": 0, "range_from": 0.0, "range_to": 100.0, "bottom_position": 0.0, "center_to_center": 1.0,
            "width_diameter": 0.1, "thickness": 0.003, "position_drain": 0.0, "grid": 0, "schedule_type": 0,
            "start_of_drainage": 0.0, "phreatic_level": 0.0, "begin_time": 0.0, "end_time": 0.0,
            "underpressure": 0.0, "dewatering_head_or_pressure": 0.0, "detailed_schedule": [(0.0, 40.0, 0.0)],
        }
        assert type(form["detailed_schedule"][0]) is tuple

    def test_simple_schedule_form(self):
        mode = simple(begin=1.0, end=2.0, underpressure=3.0, head=-4.0)
        form = drain(drain_type=SAND_WALL, grid=None, thickness=None, position_drain=7.5, schedule=mode,
                     start_of_drainage=5.0, phreatic_level_in_drain=-1.0)._serialize()
        assert form == {
            "type": 2, "range_from": 0.0, "range_to": 100.0, "bottom_position": 0.0, "center_to_center": 1.0,
            "width_diameter": 0.1, "thickness": 0.001, "position_drain": 7.5, "grid": 0, "schedule_type": 1,
            "start_of_drainage": 5.0, "phreatic_level": -1.0, "begin_time": 1.0, "end_time": 2.0,
            "underpressure": 3.0, "dewatering_head_or_pressure": -4.0, "detailed_schedule": [(0.0, 40.0, 0.0)],
        }

    def test_detailed_list_is_the_list_itself(self):
        rows = [[1, 2, 3]]
        form = drain(drain_type=COLUMN, grid=DrainGrid.UNDETERMINED, schedule=rows)._serialize()
        assert form["detailed_schedule"] is rows
        assert (form["type"], form["grid"], form["schedule_type"]) == (1, 2, 2)

    def test_zero_values_go_out_unchanged(self):
        form = drain(position_drain=0, start_of_drainage=0, phreatic_level_in_drain=0)._serialize()
        assert [type(form[key]) for key in ("position_drain", "start_of_drainage", "phreatic_level")] == [int] * 3

    def test_later_changes_are_sent_unchecked(self):
        rows = [(1, 1, 1)]
        mode = simple()
        made = drain(schedule=rows)
        made.range_to = -5
        made.center_to_center = 0
        rows.append((-1, -1, -1))
        assert made._serialize()["range_to"] == -5
        assert made._serialize()["center_to_center"] == 0
        assert made._serialize()["detailed_schedule"][-1] == (-1, -1, -1)
        other = drain(schedule=mode)
        mode.begin_time = -9
        assert other._serialize()["begin_time"] == -9

    def test_plain_integer_grid_fails_at_serialisation(self):
        made = drain(grid=1)
        with pytest.raises(AttributeError):
            made._serialize()

    def test_simple_schedule_subclass(self):
        class Mine(DrainageSimpleMode):
            pass
        assert drain(schedule=Mine(0, 0, 0, 0))._serialize()["schedule_type"] == 1

    def test_simple_schedule_class_read_from_the_module(self, mardune, monkeypatch):
        mode = simple()
        monkeypatch.setattr(mardune, "DrainageSimpleMode", type("Other", (), {}))
        form = drain(schedule=mode)._serialize()
        assert (form["schedule_type"], form["begin_time"]) == (2, 0.0)
