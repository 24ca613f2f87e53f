"""The CPT plots on the caller's axes: cone resistance, friction ratio and
the labels of qc beyond the cone plot's edge."""
import matplotlib.colors as mcolors
import matplotlib.pyplot as plt
import numpy as np
import pytest

import ostrel.geo as geo

QC, U2, RF = "#005DAB", "#008017", "#DE1D1F"


@pytest.fixture
def axes():
    figure, made = plt.subplots()
    yield made
    plt.close(figure)


def same_colour(actual, expected):
    return mcolors.to_hex(actual) == mcolors.to_hex(expected)


def labels_of(axes):
    return [(text.get_position(), text.get_text(), text.get_horizontalalignment(), text.get_verticalalignment())
            for text in axes.texts]


class TestCone:
    def test_plot(self, axes, gef_dict):
        geo.GEFData(gef_dict()).get_cone_visualization(axes)
        [line] = axes.get_lines()
        assert list(line.get_xdata()) == [1.5, 12.0, 35.0, 8.0]
        assert list(line.get_ydata()) == [-1.0, -2.0, -3.0, -4.0]
        assert same_colour(line.get_color(), QC)
        assert axes.get_xlabel() == "Qc [MPa] (Conusweerstand)"
        assert axes.get_ylabel() == "Diepte [m] tov NAP"
        # The whole-metre ticks reach past the top, and matplotlib widens the
        # limits to them.
        assert axes.get_ylim() == (-25.3, 1.0)
        assert list(axes.get_yticks()) == list(range(-25, 2))
        assert axes.get_xlim() == (0, 30.0)
        assert list(axes.get_xticks()) == [0, 5, 10, 15, 20, 25]
        assert same_colour(axes.spines["bottom"].get_edgecolor(), QC)
        assert same_colour(axes.xaxis.label.get_color(), QC)
        assert axes.spines["right"].get_linewidth() == 2.5
        assert len(axes.figure.axes) == 1

    def test_pore_pressure_on_a_twin(self, axes, gef_dict):
        columns = {"elevation": [-1000, -2000], "qc": [1.0, 2.0], "Rf": [0.01, 0.02], "u2": [0.05, 0.12]}
        data = geo.GEFData(gef_dict(columns, height_system=31))
        data.get_cone_visualization(axes)
        data.get_cone_visualization(axes)
        assert len(axes.figure.axes) == 3
        twin = axes.figure.axes[1]
        [line] = twin.get_lines()
        assert list(line.get_xdata()) == [0.05, 0.12] and same_colour(line.get_color(), U2)
        assert twin.get_xlim() == pytest.approx((0, 0.3))
        assert twin.get_xlabel() == "u2 [MPa] (Waterspanning)"
        np.testing.assert_allclose(twin.get_xticks(), np.arange(0, 0.31, 0.05))
        assert same_colour(twin.spines["top"].get_edgecolor(), U2)
        assert same_colour(twin.xaxis.label.get_color(), U2)
        assert axes.get_ylabel() == "Diepte [m] tov 31"

    def test_qc_beyond_the_edge_keeps_the_limits(self, axes, gef_dict):
        columns = {"elevation": [-1000, -2000], "qc": [45.0, 60.0], "Rf": [0.01, 0.02]}
        geo.GEFData(gef_dict(columns)).get_cone_visualization(axes)
        assert axes.get_xlim() == (0, 30.0)


class TestResistance:
    def test_plot(self, axes, gef_dict):
        geo.GEFData(gef_dict()).get_resistance_visualization(axes)
        [line] = axes.get_lines()
        assert list(line.get_xdata()) == [2.0, 1.0, 0.5, 3.0]
        assert same_colour(line.get_color(), RF)
        assert axes.get_xlabel() == "Rf [%] \n (Wrijvingsgetal)"
        assert same_colour(axes.xaxis.label.get_color(), RF)
        assert same_colour(axes.spines["bottom"].get_edgecolor(), RF)
        assert axes.get_xlim() == (10, 0)
        assert list(axes.get_xticks()) == [0, 5, 10]
        assert axes.get_ylim() == (-25.3, 1.0)
        assert list(axes.get_yticks()) == list(range(-25, 2))
        assert not any(label.get_visible() for label in axes.get_yticklabels())


@pytest.mark.parametrize("method, missing", [
    ("get_cone_visualization", {"max_measurement_depth_wrt_reference": None, "height_system": None}),
    ("get_cone_visualization", {"ground_level_wrt_reference": None, "height_system": None}),
    ("get_cone_visualization", {"height_system": None}),
    ("get_resistance_visualization", {"max_measurement_depth_wrt_reference": None,
                                      "ground_level_wrt_reference": None}),
    ("get_resistance_visualization", {"ground_level_wrt_reference": None}),
    ("get_plotted_denotation_large_qc_values", {"max_measurement_depth_wrt_reference": None,
                                                "ground_level_wrt_reference": None}),
])
def test_missing_header_field(axes, gef_dict, method, missing):
    first = next(iter(missing))
    with pytest.raises(ValueError) as info:
        getattr(geo.GEFData(gef_dict(**missing)), method)(axes, *([30] if "large" in method else []))
    assert str(info.value) == f"GEFData object misses `{first}` header field"
    assert len(axes.get_lines()) == 0 and len(axes.texts) == 0


@pytest.mark.parametrize("method", ["get_cone_visualization", "get_resistance_visualization",
                                    "get_plotted_denotation_large_qc_values"])
def test_missing_column(axes, gef_dict, method):
    data = geo.GEFData(gef_dict())
    del data.classification_data["measurement_data"]["qc" if "resistance" not in method else "Rf"]
    with pytest.raises(KeyError):
        getattr(data, method)(axes, *([30] if "large" in method else []))


# ---- labels of qc beyond 30 MPa ------------------------------------------------------

def large_qc_cpt(gef_dict, depths, qc, bottom=-25300):
    columns = {"elevation": [depth * 1000 for depth in depths], "qc": qc, "Rf": [0.01] * len(qc)}
    return geo.GEFData(gef_dict(columns, max_measurement_depth_wrt_reference=bottom))


class TestLargeQcLabels:
    @pytest.mark.parametrize("depths, qc, expected", [
        ([-1.00, -1.02, -1.04, -1.50, -1.52, -2.00], [31.2, 35.4, 33.0, 40.1, 38.0, 45.0],
         [(-1.02, "35.4"), (-1.51, "40.1"), (-2.0, "45.0")]),
        ([-1.00, -1.50, -1.52], [31.0, 50.0, 60.0], [(-1.0, "31.0"), (-1.51, "60.0")]),
        ([-1.0, -1.02, -1.04], [31.0, 31.04, 31.06], [(-1.02, "31.1")]),
        ([-3.0], [30.5], [(-3.0, "30.5")]),
        ([-1.0, -1.5, -2.0, -2.5], [10.0, 40.0, 40.0, 12.0], [(-1.5, "40.0"), (-2.0, "40.0")]),
    ], ids=["worked", "last-run", "single-run", "one-measurement", "runs-between-small"])
    def test_every_run_labelled(self, axes, gef_dict, depths, qc, expected):
        large_qc_cpt(gef_dict, depths, qc).get_plotted_denotation_large_qc_values(axes, 30)
        found = labels_of(axes)
        assert [(text, h, v) for _, text, h, v in found] == [(label, "left", "center") for _, label in expected]
        for ((x, y), _, _, _), (height, _) in zip(found, expected):
            assert x == 30 and y == pytest.approx(height)

    def test_one_run_without_gaps(self, axes, gef_dict):
        depths = [round(-1.0 - 0.02 * step, 2) for step in range(101)]
        large_qc_cpt(gef_dict, depths, [31.0 + step / 100 for step in range(101)]).\
            get_plotted_denotation_large_qc_values(axes, 29.5)
        [((x, y), text, _, _)] = labels_of(axes)
        assert (x, text) == (29.5, "32.0") and y == pytest.approx(-2.0)

    @pytest.mark.parametrize("depths, qc, bottom", [
        ([-1.0, -2.0], [30.0, 12.0], -25300),
        ([-1.0, -2.0], [10.0, 29.9], -25300),
        ([-1.0, -2.0], [10.0, 45.0], -2000),
    ], ids=["exactly-30", "below-30", "at-maximum-depth"])
    def test_nothing_selected_draws_nothing(self, axes, gef_dict, depths, qc, bottom):
        large_qc_cpt(gef_dict, depths, qc, bottom).get_plotted_denotation_large_qc_values(axes, 30)
        assert len(axes.texts) == 0

    def test_integer_qc_as_numpy_gives_it(self, axes, gef_dict):
        large_qc_cpt(gef_dict, [-1.0, -1.02, -2.0], [31, 35, 40]).get_plotted_denotation_large_qc_values(axes, 30)
        assert [text for _, text, _, _ in labels_of(axes)] == ["35", "40"]

    def test_frame_built_before_the_check(self, axes, gef_dict):
        data = geo.GEFData(gef_dict(max_measurement_depth_wrt_reference=None))
        data.classification_data["measurement_data"]["qc"] = [1.0]
        with pytest.raises(ValueError):
            data.get_plotted_denotation_large_qc_values(axes, 30)

