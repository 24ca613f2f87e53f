"""The bar plot of a 1D layout on the caller's matplotlib axes."""
import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import ostrel.geo as geo  # noqa: E402
from ostrel.core import Color  # noqa: E402


class RecordingAxes:
    """Records the calls the plot makes, in order."""

    def __init__(self, fail_on_bar=None):
        self.calls = []
        self.fail_on_bar = fail_on_bar
        axes = self

        class YAxis:
            def tick_right(self):
                axes.calls.append(("yaxis.tick_right", (), {}))
        self.yaxis = YAxis()

    def __getattr__(self, name):
        def record(*args, **kwargs):
            if name == "bar" and self.fail_on_bar is not None and len(self.bars()) == self.fail_on_bar:
                raise ValueError("refused colour")
            self.calls.append((name, args, kwargs))
        return record

    def bars(self):
        return [call for call in self.calls if call[0] == "bar"]

    def named(self, name):
        [call] = [call for call in self.calls if call[0] == name]
        return call


@pytest.fixture
def two_layers(layer, soil):
    return geo.SoilLayout([layer(soil("Clay", Color(0, 128, 0)), 0, -2000),
                           layer(soil("Sand", Color(255, 0, 0)), -2000, -5000)])


@pytest.fixture
def axes():
    figure, made = plt.subplots()
    yield made
    plt.close(figure)


class TestCalls:
    def test_two_layers(self, two_layers):
        recorder = RecordingAxes()
        assert two_layers.get_visualization(recorder) is None
        names = [call[0] for call in recorder.calls]
        assert names == ["bar", "bar", "set_xticklabels", "set_xlim", "set_xticks", "set_xlabel", "set_ylim",
                         "set_yticks", "yaxis.tick_right"]
        first, second = recorder.bars()
        assert first[1] == (0.5, 2.0)
        assert first[2] == {"width": 1, "bottom": -2.0, "color": "#008000", "label": "Clay", "edgecolor": "none"}
        assert list(first[2]) == ["width", "bottom", "color", "label", "edgecolor"]
        assert second[1] == (0.5, 3.0) and second[2]["bottom"] == -5.0 and second[2]["label"] == "Sand"
        assert recorder.named("set_xticklabels")[1] == ([],)
        assert recorder.named("set_xlim")[1] == (0, 1)
        assert recorder.named("set_xticks")[1] == ([0, 1],)
        assert recorder.named("set_xlabel")[1] == ("Soil Layout",)
        assert recorder.named("set_ylim")[1] == (-5.0, 0.25)
        ticks = recorder.named("set_yticks")[1][0]
        assert isinstance(ticks, np.ndarray) and ticks.tolist() == [-5.0, -4.0, -3.0, -2.0, -1.0, 0.0]

    @pytest.mark.parametrize("bottom, top, lowest_tick, highest_tick", [
        (-10500, 0, -10.0, 0.0),   # round(-10.5) is -10: half to even
        (-3000, 2250, -3.0, 3.0),  # ymax 2.5, round(3.5) is 4
    ])
    def test_ticks_round_half_to_even(self, layer, bottom, top, lowest_tick, highest_tick):
        recorder = RecordingAxes()
        geo.SoilLayout([layer("Clay", top, bottom)]).get_visualization(axes=recorder)
        ticks = recorder.named("set_yticks")[1][0].tolist()
        assert (ticks[0], ticks[-1]) == (lowest_tick, highest_tick)

    def test_integer_and_float_depths_draw_the_same(self, layer, soil):
        clay = soil("Clay")
        calls = []
        for top, bottom in ((0, -1500), (0.0, -1500.0)):
            recorder = RecordingAxes()
            geo.SoilLayout([layer(clay, top, bottom)]).get_visualization(recorder)
            calls.append(recorder.calls[:-2] + [("set_yticks", tuple(a.tolist() for a in
                                                                     recorder.calls[-2][1]), {})])
        assert calls[0] == calls[1]

    def test_layer_upside_down_rises_from_its_bottom(self, layer):
        recorder = RecordingAxes()
        geo.SoilLayout([layer("Clay", -3000, -1000)]).get_visualization(recorder)
        [bar] = recorder.bars()
        assert bar[1] == (0.5, 2.0) and bar[2]["bottom"] == -1.0
        assert recorder.named("set_ylim")[1] == (-1.0, -2.75)

    def test_nothing_is_changed(self, two_layers):
        before = two_layers.serialize()
        two_layers.get_visualization(RecordingAxes())
        assert two_layers.serialize() == before

    def test_numpy_is_the_module_name_at_call_time(self, two_layers, monkeypatch):
        class FakeNumpy:
            round = staticmethod(lambda value: value)

            @staticmethod
            def arange(start, stop, step):
                return ("range", start, stop, step)
        monkeypatch.setattr(geo, "np", FakeNumpy)
        recorder = RecordingAxes()
        two_layers.get_visualization(recorder)
        assert recorder.named("set_yticks")[1] == (("range", -5.0, 1.25, 1.0),)


class TestFailures:
    def test_empty_layout_draws_nothing(self):
        recorder = RecordingAxes()
        with pytest.raises(IndexError):
            geo.SoilLayout([]).get_visualization(recorder)
        assert recorder.calls == []

    def test_level_that_is_not_a_number(self, layer):
        with pytest.raises(TypeError):
            geo.SoilLayout([layer("Clay", "0", -1000)]).get_visualization(RecordingAxes())

    def test_axes_error_leaves_earlier_bars(self, two_layers):
        recorder = RecordingAxes(fail_on_bar=1)
        with pytest.raises(ValueError, match="refused colour"):
            two_layers.get_visualization(recorder)
        assert [call[0] for call in recorder.calls] == ["bar"]

    def test_axes_is_required(self, two_layers):
        with pytest.raises(TypeError, match="axes"):
            two_layers.get_visualization()


class TestOnMatplotlibAxes:
    def test_bars_limits_and_ticks(self, two_layers, axes):
        two_layers.get_visualization(axes)
        bars = axes.patches
        assert [(bar.get_y(), bar.get_height(), bar.get_x(), bar.get_width()) for bar in bars] == [
            (-2.0, 2.0, 0.0, 1.0), (-5.0, 3.0, 0.0, 1.0)]
        assert [container.get_label() for container in axes.containers] == ["Clay", "Sand"]
        assert axes.get_legend_handles_labels()[1] == ["Clay", "Sand"]
        assert [matplotlib.colors.to_hex(bar.get_facecolor()) for bar in bars] == ["#008000", "#ff0000"]
        assert axes.get_ylim() == (-5.0, 0.25)
        assert axes.get_xlim() == (0.0, 1.0)
        assert axes.get_xlabel() == "Soil Layout"
        assert axes.get_yticks().tolist() == [-5.0, -4.0, -3.0, -2.0, -1.0, 0.0]
        assert axes.yaxis.get_ticks_position() == "right"

    def test_second_layout_draws_over_the_first(self, two_layers, layer, axes):
        two_layers.get_visualization(axes)
        geo.SoilLayout([layer("Peat", 1000, -1000)]).get_visualization(axes)
        assert len(axes.patches) == 3
        assert axes.get_ylim() == (-1.0, 1.25)

    def test_colour_matplotlib_refuses(self, soil, axes):
        class Odd:
            hex = "not a colour"
        odd = soil("Odd")
        odd._color = Odd()
        with pytest.raises(ValueError):
            geo.SoilLayout([geo.SoilLayer(odd, 0, -1000)]).get_visualization(axes)
