"""A 1D soil layout through merge, thin-layer filter and its dict form and
back, against the same steps written in plain Python.

The layout has 10,000 layers (then twice that) of a few soils, mostly
alternating, with runs of one soil to merge and thin layers to filter. Each
side gets its own copy of the layout made from the same dict form; the
steps are: read the dict form, merge neighbouring layers of one soil,
filter layers thinner than the minimum, write the dict form. The two
outputs must be equal. The ratio is native time over plain-Python time
(below 1.0: the native module is faster); the growth is the time at twice
the layers over the time at the first size (2.0: linear).

The plain-Python classes below follow the module's documented behaviour
step for step, written as an app developer would write them; the tests use
them as an independent model of that behaviour.

    python benchmarks/soil_layouts.py [--layers N] [--repeat N]
"""
import argparse
import math
import random

from munch import munchify, unmunchify

from ostrel.core import ISCLOSE_ATOL, ISCLOSE_RTOL, Color
from ostrel.errors import GEFParsingError

MIN_THICKNESS = 500


# ---- the plain-Python version ---------------------------------------------------

class Soil:
    def __init__(self, name, color, properties=None):
        self.name = name
        self._color = color
        self.properties = munchify({}) if properties is None else munchify(properties)

    @classmethod
    def from_dict(cls, d):
        return cls(d["name"], Color(*d["color"]), d.get("properties", None))

    def __eq__(self, other):
        name = self.name
        try:
            other_name = other.name
        except AttributeError:
            return NotImplemented
        return name == other_name

    __hash__ = None

    @property
    def color(self):
        return self._color

    def serialize(self):
        return {"name": self.name, "color": self.color.rgb, "properties": unmunchify(self.properties)}


class SoilLayer:
    def __init__(self, soil, top_of_layer, bottom_of_layer, properties=None):
        self.soil = soil
        self.top_of_layer = top_of_layer
        self.bottom_of_layer = bottom_of_layer
        self.properties = munchify({}) if properties is None else munchify(properties)

    @classmethod
    def from_dict(cls, soil_layer_dict):
        soil = Soil.from_dict(soil_layer_dict["soil"])
        return cls(soil, soil_layer_dict["top_of_layer"], soil_layer_dict["bottom_of_layer"],
                   soil_layer_dict["properties"])

    @property
    def thickness(self):
        return abs(self.top_of_layer - self.bottom_of_layer)

    def serialize(self):
        return {"soil": self.soil.serialize(), "top_of_layer": self.top_of_layer,
                "bottom_of_layer": self.bottom_of_layer, "properties": unmunchify(self.properties)}


class SoilLayout:
    def __init__(self, soil_layers):
        self.layers = soil_layers

    @classmethod
    def from_dict(cls, soil_layout_dict):
        return cls([SoilLayer.from_dict(layer) for layer in soil_layout_dict["layers"]])

    def serialize(self):
        return {"layers": [layer.serialize() for layer in self.layers]}

    def update_layers(self):
        self._merge_adjacent_same_soil_layers()
        self._update_bottom_depth()

    def _update_bottom_depth(self):
        for i in range(len(self.layers) - 1):
            if not math.isclose(self.layers[i].bottom_of_layer, self.layers[i + 1].top_of_layer,
                                rel_tol=ISCLOSE_RTOL, abs_tol=ISCLOSE_ATOL):
                self.layers[i].bottom_of_layer = self.layers[i + 1].top_of_layer

    def _merge_adjacent_same_soil_layers(self):
        i = 0
        while i < len(self.layers) - 1:
            upper, lower = self.layers[i], self.layers[i + 1]
            if upper.soil != lower.soil:
                i += 1
                continue
            if upper.properties is not None:
                if upper.properties.keys() != lower.properties.keys():
                    raise AttributeError(
                        "Cannot merge layers: layers do not share all properties. First layer properties: \n"
                        f"{list(upper.properties.keys())}, \n second layer properties: \n"
                        f"{list(lower.properties.keys())}")
                merged = {}
                for key in upper.properties:
                    upper_value = getattr(upper.properties, key)
                    lower_value = getattr(lower.properties, key)
                    if isinstance(upper_value, (bool, str)):
                        if upper_value != lower_value:
                            raise ValueError(f"Cannot merge layers: values for property '{key}' do not match "
                                             f"('{upper_value}' != '{lower_value}').")
                        merged[key] = upper_value
                    elif isinstance(upper_value, (int, float)):
                        total = upper.thickness * upper_value + lower.thickness * lower_value
                        thickness = upper.thickness + lower.thickness
                        merged[key] = upper_value if thickness == 0 else total / thickness
                    else:
                        raise NotImplementedError(f"Cannot merge layers: values of property '{key}' are of type "
                                                  f"'{type(upper_value)}', which is not supported.")
                for key, value in merged.items():
                    setattr(upper.properties, key, value)
            upper.bottom_of_layer = lower.bottom_of_layer
            del self.layers[i + 1]

    def append(self, layer):
        if not isinstance(layer, SoilLayer):
            raise GEFParsingError("SoilClassification.append: Appended object should be an instance of "
                                  f"SoilLayer but is {layer.__class__.__name__}")
        self.layers.append(layer)

    def filter_layers_on_thickness(self, min_layer_thickness, merge_adjacent_same_soil_layers=False):
        if min_layer_thickness is None:
            raise TypeError("'min_layer_thickness' must be a real number, not NoneType")
        replacements = []
        block = []
        for layer in self.layers:
            if block and abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness:
                replacements.append(_replacement(block, self.layers, min_layer_thickness, replacements))
                block = []
            if layer.thickness < min_layer_thickness:
                block.append(layer)
            elif block:
                replacements.append(_replacement(block, self.layers, min_layer_thickness, replacements))
                block = []
        if block:
            # A layout of thin layers only that spans less than the minimum
            # has no neighbour to take it in: it stays as it is.
            spans_less = abs(block[0].top_of_layer - block[-1].bottom_of_layer) < min_layer_thickness
            if not (spans_less and block[0] is self.layers[0] and block[-1] is self.layers[-1]):
                replacements.append(_replacement(block, self.layers, min_layer_thickness, replacements))
        for replacement in reversed(replacements):
            del self.layers[replacement["start_index"]:replacement["end_index"]]
            self.layers.insert(replacement["start_index"], replacement["new_layer"])
        if merge_adjacent_same_soil_layers is True:
            self._merge_adjacent_same_soil_layers()
        return self

    def filter_unique_soils(self):
        unique = []
        for layer in self.layers:
            if layer.soil not in unique:
                unique.append(layer.soil)
        return unique


def _replacement(block, layers, min_layer_thickness, replacements_so_far):
    replacement = {"start_index": layers.index(block[0]), "end_index": layers.index(block[-1]) + 1}
    if abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= min_layer_thickness:
        soils = SoilLayout(block).filter_unique_soils()
        totals = {soil.name: 0.0 for soil in soils}
        for layer in block:
            totals[layer.soil.name] += layer.thickness
        name = max(totals, key=totals.get)
        soil = next(soil for soil in soils if soil.name == name)
        thickest = None
        for layer in block:
            if layer.soil == soil and (thickest is None or layer.thickness > thickest.thickness):
                thickest = layer
        replacement["new_layer"] = SoilLayer(soil, block[0].top_of_layer, block[-1].bottom_of_layer,
                                             thickest.properties)
    elif replacement["start_index"] == 0:
        below = layers[replacement["end_index"]]
        replacement["new_layer"] = SoilLayer(below.soil, block[0].top_of_layer, below.bottom_of_layer,
                                             below.properties)
        replacement["end_index"] += 1
    elif replacements_so_far and replacement["start_index"] == replacements_so_far[-1]["end_index"]:
        previous = replacements_so_far[-1]
        replacement["start_index"] = previous["start_index"]
        replacement["new_layer"] = SoilLayer(previous["new_layer"].soil, previous["new_layer"].top_of_layer,
                                             block[-1].bottom_of_layer, previous["new_layer"].properties)
        del replacements_so_far[-1]
    else:
        above = layers[replacement["start_index"] - 1]
        replacement["new_layer"] = SoilLayer(above.soil, above.top_of_layer, block[-1].bottom_of_layer,
                                             above.properties)
        replacement["start_index"] = max(replacement["start_index"] - 1, 0)
    return replacement


# ---- the workload --------------------------------------------------------------

SOILS = [("Clay", (0, 128, 0)), ("Sand", (230, 200, 80)), ("Peat", (90, 60, 30)), ("Silt", (150, 150, 150))]


def layout_form(count, seed=1):
    """The dict form of a layout of `count` layers joined without gaps: the
    soils mostly alternate, one layer in five repeats the soil above it, and
    about one in three is thinner than the minimum."""
    rng = random.Random(seed)
    layers = []
    top = 0
    previous = None
    for i in range(count):
        if previous is not None and rng.random() < 0.2:
            name, color = previous
        else:
            name, color = SOILS[i % len(SOILS)]
        thickness = rng.choice([100, 200, 300]) if rng.random() < 0.35 else rng.choice([600, 1000, 2500])
        layers.append({
            "soil": {"name": name, "color": color, "properties": {"gamma": 18.0, "kind": name}},
            "top_of_layer": top,
            "bottom_of_layer": top - thickness,
            "properties": {"cu": float(rng.randint(5, 80)), "wet": True},
        })
        previous = (name, color)
        top -= thickness
    return {"layers": layers}


def steps(layout_class, form):
    layout = layout_class.from_dict(form)
    layout._merge_adjacent_same_soil_layers()
    layout.filter_layers_on_thickness(MIN_THICKNESS, True)
    return layout_class.from_dict(layout.serialize()).serialize()


def main():
    import ostrel.geo as geo
    from _timing import best_time

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layers", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    arguments = parser.parse_args()

    times = {}
    for count in (arguments.layers, 2 * arguments.layers):
        form = layout_form(count)
        native_time, _, native = best_time(lambda layout_form: steps(geo.SoilLayout, layout_form), form,
                                           arguments.repeat)
        python_time, _, expected = best_time(lambda layout_form: steps(SoilLayout, layout_form), form,
                                             arguments.repeat)
        assert native == expected, "the two outputs differ"
        times[count] = (native_time, python_time)
        print(f"{count:>7,} layers ({len(native['layers']):,} after):  native {native_time:.3f} s   "
              f"plain Python {python_time:.3f} s   ratio {native_time / python_time:.3f}")
    (small, (native_small, python_small)), (large, (native_large, python_large)) = times.items()
    print(f"growth at {large:,} layers over {small:,}:  native {native_large / native_small:.2f}   "
          f"plain Python {python_large / python_small:.2f}")


if __name__ == "__main__":
    main()
