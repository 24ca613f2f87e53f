"""A CPT through parse, GEFData, classification and its large-qc labels,
against the same steps written in plain Python.

A GEF text of 10,000 rows goes to a fake parse service that answers
10,000 rows of 8 columns; the reply becomes a GEFData, which a fake
classification service answers with 200 layers; then the labels of qc
beyond 30 MPa are drawn on a fresh axes. Both sides get the same replies
and must give the same request bodies, layouts and labels. The ratio is
native time over plain-Python time (at most 1.0: what is ours adds nothing
to the work of pandas and matplotlib). The steps are also timed apart:
parse and GEFData, classify, labels.

    python benchmarks/cpt.py [--rows N] [--repeat N]
"""
import argparse
import base64

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from soil_layouts import SoilLayout  # noqa: E402

from ostrel.errors import GEFClassificationError, GEFParsingError  # noqa: E402

LAYERS = 200


# ---- the plain-Python version ---------------------------------------------------

class TableMethod:
    def __init__(self, qualification_table, ground_water_level):
        self.qualification_table = qualification_table
        self.ground_water_level = ground_water_level

    def get_method_params(self):
        return {"qualification_table": self.qualification_table, "ground_water_level": self.ground_water_level}


class GEFData:
    def __init__(self, gef_dict):
        self.classification_data = gef_dict
        self.name = gef_dict["headers"]["name"]
        self.Rf = gef_dict["measurement_data"]["Rf"]
        self.qc = gef_dict["measurement_data"]["qc"]
        self.elevation = gef_dict["measurement_data"]["elevation"]
        self.num_of_measurements = len(self.elevation)
        self.max_measurement_depth_wrt_reference = None
        self.ground_level_wrt_reference = None
        self.height_system = None
        for key, value in gef_dict["headers"].items():
            setattr(self, key, value)
        for key, value in gef_dict["measurement_data"].items():
            setattr(self, key, value)

    def serialize(self):
        return self.classification_data

    def classify(self, method, return_soil_layout_obj=True):
        if isinstance(method, TableMethod):
            name = "table"
        else:
            raise IOError("Unsupported classification method of type:", type(method))
        body = {"cpt_data": self.serialize(), "classification_method": name,
                "method_params": method.get_method_params()}
        error = GEFClassificationError
        reply = service.post("classifycpt/v2/jobs/", body, timeout=60,
                             error_mapping={"CPTClassificationError": error, "RobertsonProcessingException": error})
        layout = SoilLayout.from_dict({"layers": reply["soil_layers"]})
        return layout if return_soil_layout_obj is True else layout.serialize()

    def get_plotted_denotation_large_qc_values(self, axes, x_loc_text):
        frame = pd.DataFrame(self.classification_data["measurement_data"])
        if self.max_measurement_depth_wrt_reference is None:
            raise ValueError("GEFData object misses `max_measurement_depth_wrt_reference` header field")
        bottom = self.max_measurement_depth_wrt_reference / 1000
        depths_all = frame["elevation"] / 1000
        selected = (depths_all > bottom) & (frame["qc"] > 30)
        qc = frame["qc"][selected].to_numpy()
        depths = depths_all[selected].to_numpy()
        if len(qc) == 0:
            return
        ends = list(np.where(np.diff(depths) < -0.04)[0]) + [len(depths) - 1]
        first = 0
        for last in ends:
            value = np.max(qc[first:last + 1])
            height = np.average(depths[first:last + 1])
            axes.text(x_loc_text, height, str(np.round(value, 1)), horizontalalignment="left",
                      verticalalignment="center")
            first = last + 1


class GEFFile:
    def __init__(self, file_content):
        self.file_content = file_content

    def parse(self, additional_columns=None, verbose=True, return_gef_data_obj=True):
        if additional_columns is None:
            additional_columns = []
        wanted = set(["elevation", "qc", "Rf"] + additional_columns)
        body = {"file_content": base64.b64encode(self.file_content.encode()).decode()}
        reply = service.post("parsecptfile/v2/jobs/", body, timeout=60,
                             error_mapping={"NotImplementedError": NotImplementedError,
                                            "ParsingError": GEFParsingError})
        headers = reply["headers"]
        columns = {key: value for key, value in reply["measurement_data"].items() if key in wanted}
        gef = {"headers": headers, "measurement_data": columns}
        return GEFData(gef_dict=gef) if return_gef_data_obj is True else gef


# ---- the fake services and the input ---------------------------------------------------

class Service:
    """Answers the parse and classify jobs with ready replies, and keeps the
    bodies it was sent."""

    def __init__(self, parse_reply, classify_reply):
        self.replies = {"parsecptfile/v2/jobs/": parse_reply, "classifycpt/v2/jobs/": classify_reply}
        self.bodies = []

    def post(self, path, body, *, timeout, error_mapping=None):
        self.bodies.append(body)
        return self.replies[path]


service = None


def inputs(rows):
    elevation = [500.0 - 20.0 * row - (300.0 if row % 97 == 0 else 0.0) for row in range(rows)]
    qc = [float(10 + (row * 7919) % 37) for row in range(rows)]
    columns = {"penetration_length": [float(row * 20) for row in range(rows)], "elevation": elevation, "qc": qc,
               "fs": [value / 100 for value in qc], "Rf": [0.01 + (row % 5) / 1000 for row in range(rows)],
               "u2": [0.05] * rows, "corrected_depth": [-value for value in elevation],
               "inclination": [0.5] * rows}
    headers = {"name": "CPT-1", "max_measurement_depth_wrt_reference": elevation[-1] - 10,
               "ground_level_wrt_reference": 500, "height_system": "NAP", "project_name": "Dijk"}
    text = "#GEFID= 1, 1, 0\n#EOH=\n" + "".join(
        f"{row * 0.02:.2f};{value:.3f};{value / 100:.4f};0.05;\u00e9\n" for row, value in enumerate(qc))
    step = (elevation[0] - elevation[-1]) / LAYERS
    layers = [{"soil": {"name": ("Clay", "Sand", "Peat")[index % 3], "color": [index % 256, 100, 50],
                        "properties": {"gamma": 18.0}},
               "top_of_layer": elevation[0] - index * step, "bottom_of_layer": elevation[0] - (index + 1) * step,
               "properties": {"qc": float(index)}} for index in range(LAYERS)]
    return text, {"headers": headers, "measurement_data": columns}, {"soil_layers": layers}


TABLE = [{"name": "Clay", "color": "0,120,0", "qc_min": None, "qc_max": 2, "rf_min": 1, "rf_max": None}]


def steps(file_class, table_class, text):
    parsed = file_class(text).parse(["fs", "u2", "corrected_depth", "penetration_length"])
    layout = parsed.classify(table_class(TABLE, -1.0))
    figure, axes = plt.subplots()
    parsed.get_plotted_denotation_large_qc_values(axes, 30)
    labels = [(text.get_position(), text.get_text()) for text in axes.texts]
    plt.close(figure)
    return parsed.serialize(), layout.serialize(), labels


def main():
    global service
    import ostrel.geo as geo
    from _timing import best_time

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=7)
    arguments = parser.parse_args()

    text, parse_reply, classify_reply = inputs(arguments.rows)
    native_service, python_service = Service(parse_reply, classify_reply), Service(parse_reply, classify_reply)
    geo._post_on_addon_endpoint = native_service.post
    service = python_service

    native_time, _, native = best_time(lambda given: steps(geo.GEFFile, geo.TableMethod, given), text,
                                       arguments.repeat)
    python_time, _, expected = best_time(lambda given: steps(GEFFile, TableMethod, given), text, arguments.repeat)
    assert native == expected, "the two outputs differ"
    assert native_service.bodies[:2] == python_service.bodies[:2], "the two sent different bodies"
    print(f"{arguments.rows:,} rows, {LAYERS} layers, {len(native[2])} labels:  native {native_time * 1000:.1f} ms   "
          f"plain Python {python_time * 1000:.1f} ms   ratio {native_time / python_time:.3f}")

    # The steps apart, on the same data.
    native_data = geo.GEFFile(text).parse(["fs", "u2"])
    python_data = GEFFile(text).parse(["fs", "u2"])
    figure, axes = plt.subplots()
    parts = [
        ("parse and GEFData", lambda: geo.GEFFile(text).parse(["fs", "u2"]), lambda: GEFFile(text).parse(["fs", "u2"])),
        ("classify", lambda: native_data.classify(geo.TableMethod(TABLE, -1.0)),
         lambda: python_data.classify(TableMethod(TABLE, -1.0))),
        ("labels", lambda: native_data.get_plotted_denotation_large_qc_values(axes, 30),
         lambda: python_data.get_plotted_denotation_large_qc_values(axes, 30)),
    ]
    for name, native_step, python_step in parts:
        native_part, _, _ = best_time(lambda _: native_step(), None, arguments.repeat)
        python_part, _, _ = best_time(lambda _: python_step(), None, arguments.repeat)
        print(f"  {name:<18} native {native_part * 1000:8.2f} ms   plain Python {python_part * 1000:8.2f} ms   "
              f"ratio {native_part / python_part:.3f}")
    plt.close(figure)


if __name__ == "__main__":
    main()
