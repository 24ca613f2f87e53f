"""The qualification-table plot and the table method's way to it."""
import io

import matplotlib.figure
import matplotlib.pyplot as plt
import pytest

import ostrel.geo as geo

OPEN = dict.fromkeys(["rf_min", "rf_max", "qc_min", "qc_max", "qc_norm_min", "qc_norm_max"])


def row(name, color, **bounds):
    return {"name": name, "color": color, **OPEN, **bounds}


WORKED = [
    row("Peat", "166,42,42", rf_min=8, qc_min=0),
    row("Clay", "125,180,116", rf_min=1, rf_max=8, qc_max=2),
    row("Sand", "239,255,12", rf_min=0, rf_max=1, qc_norm_min=22),
]


def plot(table):
    return geo._QualificationTablePlot("kwalificatie_tabel_plot", table)


@pytest.fixture
def saved(monkeypatch):
    """The figures saved while the test runs, as they were at the save."""
    figures = []
    original = matplotlib.figure.Figure.savefig

    def record(self, stream, **kwargs):
        figures.append({
            "kwargs": kwargs,
            "axes": [{"position": [round(value, 3) for value in axes.get_position().bounds],
                      "xlim": axes.get_xlim(), "ylim": axes.get_ylim(), "xlabel": axes.get_xlabel(),
                      "ylabel": axes.get_ylabel(), "yticks": list(axes.get_yticks()),
                      "yticklabels": [label.get_text() for label in axes.get_yticklabels()],
                      "patches": [patch.get_label() for patch in axes.patches]}
                     for axes in self.axes],
            "legend": [text.get_text() for legend in self.legends for text in legend.get_texts()],
        })
        return original(self, stream, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", record)
    return figures


class TestBoundsAndTicks:
    @pytest.mark.parametrize("parameter, bounds, ticks, labels", [
        ("rf", (0, 16), [0, 1, 8, 16], [0, 1, 8, "\u221e"]),
        ("qc", (0, 4), [0, 2, 4], [0, 2, "\u221e"]),
        ("qc_norm", (22, 999), [22, 999], [22, "\u221e"]),
    ])
    def test_worked_example(self, parameter, bounds, ticks, labels):
        made = plot(WORKED)
        assert made._get_bounds_for_parameter(parameter) == bounds
        got_ticks, got_labels = made._get_ticks_and_labels(parameter, *bounds)
        # The distinct values come in set order; each keeps its own label.
        assert dict(zip(got_ticks, got_labels)) == dict(zip(ticks, labels))
        assert len(got_ticks) == len(ticks)
        if labels[-1] == "\u221e":
            assert (got_ticks[-1], got_labels[-1]) == (bounds[1], "\u221e")

    @pytest.mark.parametrize("table, parameter, bounds, first, last", [
        ([row("A", "1,1,1", rf_max=3, qc_min=1), row("B", "1,1,1", rf_max=5, qc_min=2)], "rf", (0, 5),
         (0, "0"), (5, 5)),
        ([row("A", "1,1,1", rf_min=1, qc_min=4), row("B", "1,1,1", rf_min=2, qc_min=7)], "qc", (4, 999),
         None, (999, "\u221e")),
        ([row("A", "1,1,1", rf_min=1, rf_max=2, qc_min=1, qc_max=3)], "qc", (1, 3), None, None),
    ], ids=["only-upper-bounds", "no-upper-bound", "closed"])
    def test_further_tables(self, table, parameter, bounds, first, last):
        made = plot(table)
        assert made._get_bounds_for_parameter(parameter) == bounds
        ticks, labels = made._get_ticks_and_labels(parameter, *bounds)
        marks = list(zip(ticks, labels))
        assert (marks[0] == first) if first else "0" not in labels
        assert (marks[-1] == last) if last else "\u221e" not in labels

    def test_values_keep_duplicates_in_table_order(self):
        table = [row("A", "1,1,1", rf_min=2), row("B", "1,1,1"), row("C", "1,1,1", rf_min=2), row("D", "1,1,1",
                                                                                                 rf_min=0)]
        assert plot(table)._get_values_column_parameter("rf", "min") == [2, 2, 0]

    @pytest.mark.parametrize("parameter", ["qc", "rf"])
    def test_no_bound_at_all(self, parameter):
        table = [row("A", "1,1,1", qc_min=1, rf_min=1)]
        table[0][f"{parameter}_min"] = None
        with pytest.raises(ValueError) as info:
            plot(table)._get_bounds_for_parameter(parameter)
        assert str(info.value) == f"Provide at least one upper- or lowerbound for parameter {parameter}"
        assert plot(table)._get_bounds_for_parameter("qc_norm") == (None, None)

    @pytest.mark.parametrize("low, high, expected", [
        (None, None, (0.0, 0.0)), (None, 5, (-1, 5)), (3, None, (3, 99)), (3, 5, (3, 5)),
    ])
    def test_plot_values_of_a_row(self, low, high, expected):
        entry = {"rf_min": low, "rf_max": high}
        assert geo._QualificationTablePlot._get_plot_values_parameter_in_row(entry, "rf", -1, 99) == expected

    def test_empty_text_is_an_open_bound(self):
        with_none = [row("A", "1,1,1", rf_min=2, qc_max=3), row("B", "1,1,1", rf_max=1, qc_min=1)]
        with_text = [{key: ("" if value is None else value) for key, value in entry.items()} for entry in with_none]
        for parameter in ("rf", "qc"):
            bounds = plot(with_text)._get_bounds_for_parameter(parameter)
            assert bounds == plot(with_none)._get_bounds_for_parameter(parameter)
            assert sorted(map(str, plot(with_text)._get_ticks_and_labels(parameter, *bounds)[1])) == \
                sorted(map(str, plot(with_none)._get_ticks_and_labels(parameter, *bounds)[1]))
        assert plot(with_text)._get_bounds_for_parameter("qc_norm") == (None, None)
        assert geo._QualificationTablePlot._get_plot_values_parameter_in_row(with_text[0], "rf", 0, 9) == (2, 9)
        assert isinstance(plot(with_text)._get_visualization("svg"), io.StringIO)


class TestRows:
    def test_worked_example(self):
        figure, axes = plt.subplots()
        made = plot(WORKED)
        made._plot_rf_qc_of_choice_classification_table("qc", axes, 0, 16, 0, 4)
        made._plot_rf_qc_of_choice_classification_table("qc_norm", axes, 0, 16, 22, 999)
        patches = [(p.get_xy(), p.get_width(), p.get_height(), p.get_zorder(), p.get_label(), p.get_alpha())
                   for p in axes.patches]
        texts = [(t.get_position(), t.get_text(), t.get_zorder(), t.get_horizontalalignment(),
                  t.get_verticalalignment()) for t in axes.texts]
        colours = [p.get_facecolor()[:3] for p in axes.patches]
        plt.close(figure)
        assert patches == [((8, 0), 8, 4, 2, "1: Peat", 0.8), ((1, 0), 7, 2, 1, "2: Clay", 0.8),
                           ((0, 22), 1, 977, 0, "3: Sand", 0.8)]
        assert texts == [((12.0, 2.0), "1", 2, "center", "center"), ((4.5, 1.0), "2", 1, "center", "center"),
                         ((0.5, 510.5), "3", 0, "center", "center")]
        assert colours[0] == pytest.approx((166 / 255, 42 / 255, 42 / 255))

    def test_colour_with_alpha_and_blanks(self):
        figure, axes = plt.subplots()
        plot([row(3, " 255, 0 ,0, 127.5", qc_min=1, rf_min=1)])._plot_rf_qc_of_choice_classification_table(
            "qc", axes, 0, 2, 0, 2)
        [patch] = axes.patches
        colour, label = patch.get_facecolor(), patch.get_label()
        plt.close(figure)
        # matplotlib applies the patch's own alpha over the colour's.
        assert colour[:3] == (1.0, 0.0, 0.0) and label == "1: 3"

    @pytest.mark.parametrize("entry, error", [
        (row("A", "red", qc_min=1, rf_min=1), ValueError),
        ({"name": "A", "color": "1,1,1", "qc_min": 1, "qc_max": None, "rf_min": 1}, KeyError),
        (row("A", "1,1,1", qc_min="1", rf_min=1), TypeError),
    ], ids=["colour", "missing-key", "text-bound"])
    def test_bad_row(self, entry, error):
        figure, axes = plt.subplots()
        try:
            with pytest.raises(error):
                plot([entry])._plot_rf_qc_of_choice_classification_table("qc", axes, 0, 2, 0, 2)
        finally:
            plt.close(figure)


class TestFigure:
    def test_worked_example(self, saved):
        stream = plot(WORKED)._get_visualization("png")
        assert isinstance(stream, io.BytesIO) and stream.tell() == len(stream.getvalue())
        assert stream.getvalue().startswith(b"\x89PNG")
        [figure] = saved
        assert figure["kwargs"] == {"format": "png"}
        norm, qc = figure["axes"]
        assert norm["position"] == [0.1, 0.55, 0.55, 0.4] and qc["position"] == [0.1, 0.075, 0.55, 0.4]
        assert norm["ylabel"] == "Qc genormeerd [MPa]" and norm["xlabel"] == ""
        assert (qc["xlabel"], qc["ylabel"]) == ("Rf [%]", "Qc [MPa]")
        assert qc["xlim"] == (0, 16) and qc["ylim"] == (0, 4) and norm["ylim"] == (0, 999)
        assert dict(zip(qc["yticks"], qc["yticklabels"])) == {0: "0", 2: "2", 4: "\u221e"}
        assert qc["patches"] == ["1: Peat", "2: Clay"] and norm["patches"] == ["3: Sand"]
        assert sorted(figure["legend"]) == ["1: Peat", "2: Clay", "3: Sand"]

    def test_without_qc_norm_one_axes(self, saved):
        table = [row("A", "1,1,1", rf_min=1, rf_max=2, qc_min=1, qc_max=3)]
        stream = plot(table)._get_visualization("svg")
        assert isinstance(stream, io.StringIO) and stream.tell() == len(stream.getvalue())
        assert "<svg" in stream.getvalue()
        [figure] = saved
        [qc] = figure["axes"]
        assert qc["position"] == [0.1, 0.1, 0.65, 0.8] and qc["ylabel"] == "Qc [MPa]"

    def test_row_in_both_planes_listed_twice(self, saved):
        table = [row("A", "1,1,1", rf_min=1, rf_max=2, qc_min=1, qc_max=3, qc_norm_min=5)]
        plot(table)._get_visualization("pdf")
        assert saved[0]["legend"] == ["1: A", "1: A"]

    @pytest.mark.parametrize("fileformat, shown", [("PDF", "PDF"), (None, "None"), ("jpg", "jpg"), (b"pdf", "b'pdf'")])
    def test_unknown_format(self, saved, fileformat, shown):
        with pytest.raises(TypeError) as info:
            plot(WORKED)._get_visualization(fileformat)
        assert str(info.value) == (f"Unknown fileformat specified for qualification table plot: {shown}. "
                                   "Choose either pdf/png/svg")
        assert saved == []

    def test_empty_table(self, saved):
        with pytest.raises(ValueError, match="parameter qc$"):
            plot([])._get_visualization("pdf")
        with pytest.raises(ValueError, match="parameter qc$"):
            plot([]).body

    def test_reads_the_table_at_each_call(self, saved):
        table = [row("A", "1,1,1", rf_min=1, qc_min=1)]
        made = plot(table)
        made._get_visualization("svg")
        table.append(row("B", "2,2,2", rf_min=2, qc_min=2))
        made._get_visualization("svg")
        assert [entry["axes"][0]["patches"] for entry in saved] == [["1: A"], ["1: A", "2: B"]]

    def test_body_is_a_pdf(self, saved):
        data = plot(WORKED).body
        assert isinstance(data, bytes) and data.startswith(b"%PDF")
        assert saved[0]["kwargs"] == {"format": "pdf"}


class TestFigureClosed:
    """The plot closes the figure it made, on every path, and only that one."""

    @pytest.mark.parametrize("use", [lambda made: made._get_visualization("png"), lambda made: made.body],
                             ids=["visualization", "body"])
    @pytest.mark.parametrize("table, error", [
        (WORKED, None),
        ([row("A", "red", qc_min=1, rf_min=1)], ValueError),
        ([{"name": "A", "color": "1,1,1", "qc_min": 1, "qc_max": None, "rf_min": 1, "rf_max": None,
           "qc_norm_min": None, "qc_norm_max": None}, {"color": "1,1,1", **OPEN, "qc_min": 1, "rf_min": 1}],
         KeyError),
    ], ids=["success", "bad-colour", "row-without-name"])
    def test_only_own_figure_closed(self, use, table, error):
        other = plt.figure()
        try:
            if error is None:
                use(plot(table))
            else:
                with pytest.raises(error):
                    use(plot(table))
            assert plt.get_fignums() == [other.number]
        finally:
            plt.close(other)

    def test_failing_save(self, monkeypatch):
        def refuse(self, *args, **kwargs):
            raise OSError("disk full")

        monkeypatch.setattr(matplotlib.figure.Figure, "savefig", refuse)
        with pytest.raises(OSError, match="disk full"):
            plot(WORKED)._get_visualization("svg")
        assert plt.get_fignums() == []


class TestTableMethod:
    def test_plot_of_own_table(self, monkeypatch):
        made = []

        class Recorder:
            def __init__(self, filename, qualification_table):
                made.append((filename, qualification_table))

            def _get_visualization(self, fileformat):
                return ("stream", fileformat)

        table = [row("A", "1,1,1", qc_min=1, rf_min=1)]
        monkeypatch.setattr(geo, "_QualificationTablePlot", Recorder)
        assert geo.TableMethod(table, 0).get_qualification_table_plot(fileformat="svg") == ("stream", "svg")
        assert made == [("kwalificatie_tabel_plot", table)] and made[0][1] is table

    def test_real_plot(self):
        stream = geo.TableMethod(WORKED, -1).get_qualification_table_plot("pdf")
        assert stream.getvalue().startswith(b"%PDF")
