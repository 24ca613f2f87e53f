"""The CPT page: cone, friction and two soil layouts on one vertical scale."""
import matplotlib
import matplotlib.axes
import matplotlib.figure
import matplotlib.pyplot as plt
import pytest

import ostrel.core
import ostrel.geo as geo
from ostrel.core import Color

pytestmark = pytest.mark.usefixtures("own_rc")

CLAY, PEAT, SAND = Color(0, 128, 0), Color(120, 60, 0), Color(230, 200, 0)


def layout(*layers):
    """layout(("Sand", 500, -2000), ...): top first, levels in millimetres."""
    colours = {"Clay": CLAY, "Peat": PEAT, "Sand": SAND}
    return geo.SoilLayout([geo.SoilLayer(geo.Soil(name, colours[name]), top, bottom) for name, top, bottom in layers])


@pytest.fixture
def cpt(gef_dict):
    return geo.GEFData(gef_dict(max_measurement_depth_wrt_reference=-20000, ground_level_wrt_reference=500))


class Drawn:
    """Stands in for the CPT and the layouts: draws a line and leaves the
    axes with the given y-limits."""

    def __init__(self, *limits):
        self.limits = list(limits)

    def _draw(self, axes):
        axes.plot([0, 1], [0, -1])
        axes.set_ylim(*self.limits.pop(0))

    get_cone_visualization = get_resistance_visualization = get_visualization = _draw


@pytest.fixture
def limits_set(monkeypatch):
    """The last set_ylim call of each axes, in order of first use."""
    calls = {}
    original = matplotlib.axes.Axes.set_ylim

    def record(self, *args, **kwargs):
        calls[id(self)] = args
        return original(self, *args, **kwargs)

    monkeypatch.setattr(matplotlib.axes.Axes, "set_ylim", record)
    return calls


@pytest.fixture
def saved(monkeypatch):
    """The page at its save: (figure, save keywords, facts of its axes)."""
    pages = []
    original = matplotlib.figure.Figure.savefig

    def record(self, stream, **kwargs):
        pages.append({
            "kwargs": kwargs,
            "size": tuple(self.get_size_inches()),
            "axes": [{"position": [round(value, 3) for value in axes.get_position().bounds],
                      "xlabel": axes.get_xlabel(), "yticks": list(axes.get_yticks()),
                      "labels_shown": any(label.get_visible() for label in axes.get_yticklabels()),
                      "legend": ([text.get_text() for text in axes.get_legend().get_texts()]
                                 if axes.get_legend() else None)}
                     for axes in self.axes],
        })
        return original(self, stream, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", record)
    return pages


class TestResult:
    def test_text_and_file(self, cpt, monkeypatch):
        files = []

        class Recorded(ostrel.core.File):
            def __init__(self):
                super().__init__()
                files.append(self)

        monkeypatch.setattr(geo, "File", Recorded)
        both = layout(("Clay", 500, -5000), ("Sand", -5000, -20000))
        text = geo.gef_visualization(cpt, both, both)
        assert isinstance(text, str) and text.startswith("<?xml") and "<svg" in text
        assert text == files[0].getvalue()
        made = geo.gef_visualization(cpt, both, both, as_file=True)
        assert made is files[1] and "<svg" in made.getvalue()

    def test_as_file_is_keyword_only(self, cpt):
        both = layout(("Clay", 500, -5000))
        with pytest.raises(TypeError):
            geo.gef_visualization(cpt, both, both, True)
        assert plt.get_fignums() == []

    def test_page(self, cpt, saved):
        geo.gef_visualization(cpt, layout(("Clay", 500, -5000), ("Sand", -5000, -20000)),
                              layout(("Sand", 500, -20000)))
        [page] = saved
        assert page["kwargs"] == {"format": "svg", "bbox_inches": "tight", "pad_inches": 0.8}
        assert page["size"] == (8.27, 11.69)
        cone, friction, original, user = page["axes"]
        assert [entry["position"] for entry in page["axes"]] == [
            [0.1, 0.1, 0.4, 0.9], [0.5, 0.1, 0.2, 0.9], [0.7, 0.1, 0.1, 0.9], [0.9, 0.1, 0.1, 0.9]]
        assert cone["xlabel"] == "Qc [MPa] (Conusweerstand)"
        assert original["xlabel"] == "Originele \n bodemopbouw" and original["labels_shown"]
        assert user["xlabel"] == "Geinterpreteerde \n bodemopbouw" and not user["labels_shown"]
        assert user["legend"] == ["Clay", "Sand"] and original["legend"] is None

    def test_legend_once_per_soil_in_sorted_order(self, saved):
        original = layout(("Sand", 0, -1000), ("Peat", -1000, -2000), ("Clay", -2000, -3000))
        user = layout(("Clay", 0, -1500), ("Sand", -1500, -3000))
        geo.gef_visualization(Drawn((-3, 0.25), (-3, 0.25)), original, user)
        assert saved[0]["axes"][3]["legend"] == ["Clay", "Peat", "Sand"]


class TestScale:
    def test_worked_example(self, limits_set, saved):
        drawn = Drawn((-20.0, 0.75), (-20.0, 0.75), (-18.0, 0.25), (-19.5, 0.5))
        geo.gef_visualization(drawn, drawn, drawn)
        assert list(limits_set.values())[-4:] == [(-20.0, 0.75)] * 4
        for entry in saved[0]["axes"]:
            assert entry["yticks"] == list(range(-20, 2))

    @pytest.mark.parametrize("top, highest", [(1.5, 1), (0.5, 1), (0.49, 0), (2.6, 3)])
    def test_half_rounds_to_even(self, saved, top, highest):
        drawn = Drawn((-2.0, top), (-2.0, 0.0), (-2.0, 0.0), (-2.0, 0.0))
        geo.gef_visualization(drawn, drawn, drawn)
        assert saved[0]["axes"][0]["yticks"][-1] == highest


def test_style_and_font_size_stay_for_the_process(cpt):
    both = layout(("Clay", 500, -20000))
    geo.gef_visualization(cpt, both, both)
    assert matplotlib.rcParams["font.size"] == 11
    whitegrid = matplotlib.style.library["seaborn-v0_8-whitegrid"]
    for key, value in whitegrid.items():
        assert matplotlib.rcParams[key] == value, key


class TestFigureClosed:
    """The page is closed on every path, and no other figure is."""

    def fails_in_file(self, monkeypatch):
        monkeypatch.setattr(geo, "File", lambda: (_ for _ in ()).throw(RuntimeError("no file")))

    def fails_in_save(self, monkeypatch):
        def refuse(self, *args, **kwargs):
            raise OSError("disk full")
        monkeypatch.setattr(matplotlib.figure.Figure, "savefig", refuse)

    @pytest.mark.parametrize("arguments, breaks, error", [
        (lambda cpt, both: (cpt, both, both), None, None),
        (lambda cpt, both: (object(), both, both), None, AttributeError),
        (lambda cpt, both: (cpt, both, geo.SoilLayout([])), None, IndexError),
        (lambda cpt, both: (cpt, both, both), "fails_in_file", RuntimeError),
        (lambda cpt, both: (cpt, both, both), "fails_in_save", OSError),
    ], ids=["success", "not-a-cpt", "empty-layout", "file", "save"])
    def test_only_the_page_closed(self, cpt, monkeypatch, arguments, breaks, error):
        if breaks:
            getattr(self, breaks)(monkeypatch)
        both = layout(("Clay", 500, -20000))
        other = plt.figure()
        try:
            if error is None:
                geo.gef_visualization(*arguments(cpt, both))
            else:
                with pytest.raises(error):
                    geo.gef_visualization(*arguments(cpt, both))
            assert plt.get_fignums() == [other.number]
        finally:
            plt.close(other)

    def test_missing_header_field_of_the_cpt(self, gef_dict):
        both = layout(("Clay", 500, -20000))
        with pytest.raises(ValueError, match="height_system"):
            geo.gef_visualization(geo.GEFData(gef_dict(height_system=None)), both, both)
        assert plt.get_fignums() == []
