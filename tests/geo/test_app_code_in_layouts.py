"""The thin-layer filter and the merge of a 1D layout against the same steps
written in plain Python, on layouts where app code runs while they work:
layers that compare equal to others or move layers within the list while
their thickness is read, soils and minimums with their own comparisons,
property mappings with their own attribute access, finalisers that look at
the list, the layout given another list of layers or reading it through a
property, the module's names replaced, and the collector's object list
walked from app code. Each case is built twice, the native operation runs
on one and the plain-Python steps on the other, and both must leave the
same layout, raise the same error and make the same app calls in the same
order."""
import functools
import gc
import sys

import munch
import pytest

import ostrel.geo as geo
import ostrel.geometry as geometry
from ostrel.core import Color

NATIVE_REPLACEMENT = geo._get_replacement_dict_from_soil_layer_block
NATIVE_MERGE = geo.SoilLayout._merge_adjacent_same_soil_layers
MINIMUM = 100


# ---- the same steps in plain Python --------------------------------------------

def py_filter(layout, minimum, merge=False):
    if minimum is None:
        raise TypeError("'min_layer_thickness' must be a real number, not NoneType")
    replacements = []
    block = []
    block_at_top = False
    first_layer = True
    for layer in layout.layers:
        if block and abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= minimum:
            replacements.append(py_close(block, layout, minimum, replacements))
            block = []
        if layer.thickness < minimum:
            if not block:
                block_at_top = first_layer
            block.append(layer)
        elif block:
            replacements.append(py_close(block, layout, minimum, replacements))
            block = []
        first_layer = False
    # A layout of thin layers only that spans less than the minimum stays.
    if block and not (block_at_top and not abs(block[0].top_of_layer - block[-1].bottom_of_layer) >= minimum):
        replacements.append(py_close(block, layout, minimum, replacements))
    for replacement in reversed(replacements):
        del layout.layers[replacement["start_index"]:replacement["end_index"]]
        layout.layers.insert(replacement["start_index"], replacement["new_layer"])
    if merge is True:
        method = layout._merge_adjacent_same_soil_layers
        if getattr(method, "__func__", None) is NATIVE_MERGE:
            py_merge(layout)
        else:
            method()
    return layout


def py_close(block, layout, minimum, replacements):
    function = geo._get_replacement_dict_from_soil_layer_block
    if function is NATIVE_REPLACEMENT:
        function = py_replacement
    return function(block, layout.layers, minimum, replacements)


def py_replacement(block, layers, minimum, replacements_so_far):
    first, last = block[0], block[-1]
    start = layers.index(first)
    end = layers.index(last) + 1
    if abs(first.top_of_layer - last.bottom_of_layer) >= minimum:
        soil, properties = py_dominant(block)
        made = geo.SoilLayer(soil, first.top_of_layer, last.bottom_of_layer, properties)
    elif start == 0:
        below = layers[end]
        made = geo.SoilLayer(below.soil, first.top_of_layer, below.bottom_of_layer, below.properties)
        end = end + 1
    elif replacements_so_far and start == replacements_so_far[-1]["end_index"]:
        previous = replacements_so_far[-1]
        start = previous["start_index"]
        previous_layer = previous["new_layer"]
        made = geo.SoilLayer(previous_layer.soil, previous_layer.top_of_layer, last.bottom_of_layer,
                             previous_layer.properties)
        del replacements_so_far[-1]
    else:
        above = layers[start - 1]
        made = geo.SoilLayer(above.soil, above.top_of_layer, last.bottom_of_layer, above.properties)
        start = max(start - 1, 0)
    return {"start_index": start, "end_index": end, "new_layer": made}


def py_dominant(block):
    soils = geo.SoilLayout(block).filter_unique_soils()
    totals = {}
    for soil in soils:
        totals[soil.name] = 0.0
    for layer in block:
        name = layer.soil.name
        totals[name] = totals[name] + layer.thickness
    best_name = best_total = None
    for name, total in totals.items():
        if best_name is None or total > best_total:
            best_name, best_total = name, total
    for candidate in soils:
        if candidate.name == best_name:
            soil = candidate
            break
    else:
        raise IndexError("list index out of range")
    properties = None
    thickest = None
    for layer in block:
        if not layer.soil == soil:
            continue
        thickness = layer.thickness
        if thickest is None or thickness > thickest:
            thickest = thickness
            properties = layer.properties
    return soil, properties


def py_merge(layout):
    i = 0
    while i < len(layout.layers) - 1:
        upper, lower = layout.layers[i], layout.layers[i + 1]
        if upper.soil != lower.soil:
            i += 1
            continue
        upper_properties = upper.properties
        if upper_properties is not None:
            lower_properties = lower.properties
            upper_keys = upper_properties.keys()
            lower_keys = lower_properties.keys()
            if upper_keys != lower_keys:
                raise AttributeError(
                    "Cannot merge layers: layers do not share all properties. First layer properties: \n"
                    f"{list(upper_keys)}, \n second layer properties: \n{list(lower_keys)}")
            merged = []
            for key in upper_properties:
                upper_value = getattr(upper_properties, key)
                lower_value = getattr(lower_properties, key)
                if isinstance(upper_value, (bool, str)):
                    if upper_value != lower_value:
                        raise ValueError(f"Cannot merge layers: values for property '{key}' do not match "
                                         f"('{upper_value}' != '{lower_value}').")
                    value = upper_value
                elif isinstance(upper_value, (int, float)):
                    upper_thickness = upper.thickness
                    lower_thickness = lower.thickness
                    total = upper_thickness * upper_value + lower_thickness * lower_value
                    thickness = upper_thickness + lower_thickness
                    value = upper_value if thickness == 0 else total / thickness
                else:
                    raise NotImplementedError(f"Cannot merge layers: values of property '{key}' are of type "
                                              f"'{type(upper_value)}', which is not supported.")
                merged.append((key, value))
            for key, value in merged:
                setattr(upper_properties, key, value)
        upper.bottom_of_layer = lower.bottom_of_layer
        del layout.layers[i + 1]


# ---- the app code ------------------------------------------------------------------

class World:
    """What one run's app code sees: the layout and a log of what it did."""

    def __init__(self):
        self.log = []
        self.layout = None
        self.undo = []

    def patch(self, owner, name, value):
        self.undo.append((owner, name, owner.__dict__[name] if name in vars(owner) else None))
        setattr(owner, name, value)

    def restore(self):
        for owner, name, value in reversed(self.undo):
            if value is None:
                delattr(owner, name)
            else:
                setattr(owner, name, value)


class Hooked(geo.SoilLayer):
    """Its thickness, when read, is logged and runs its hook."""

    @property
    def thickness(self):
        self.world.log.append(("thickness", self.soil.name))
        if self.hook:
            self.hook()
        return abs(self.top_of_layer - self.bottom_of_layer)


class EqualToAll(geo.SoilLayer):
    def __eq__(self, other):
        self.world.log.append(("layer ==", self.soil.name, other.soil.name))
        return True


class Noted(geo.SoilLayer):
    """Logs the layout's layers when it is let go."""

    def __del__(self):
        self.world.log.append(("freed", self.soil.name, names(self.world.layout.layers)))


class Plain(geo.SoilLayer):
    pass


class HookedSoil(geo.Soil):
    def __eq__(self, other):
        self.world.log.append(("soil ==", self.name, getattr(other, "name", None)))
        if self.hook:
            self.hook()
        return geo.Soil.__eq__(self, other)


class Minimum(float):
    """A minimum whose comparisons with the thicknesses are logged."""

    def __gt__(self, other):
        self.world.log.append(("minimum >", other))
        return float.__gt__(self, other)

    def __le__(self, other):
        self.world.log.append(("minimum <=", other))
        return float.__le__(self, other)


class LoggedMunch(munch.Munch):
    def __getattr__(self, key):
        world = object.__getattribute__(self, "_world")
        world.log.append(("property", key))
        if world.hook:
            world.hook()
        return munch.Munch.__getattr__(self, key)


class LoggedLayout(geo.SoilLayout):
    """Its layers are a property whose reads are logged."""

    @property
    def layers(self):
        self.world.log.append(("layers read",))
        return self._layers

    @layers.setter
    def layers(self, value):
        self._layers = value


class LoggedLayers(list):
    def index(self, value, *args):
        self.world.log.append(("index", value.soil.name))
        return list.index(self, value, *args)


def once(action):
    done = []

    def hook():
        if not done:
            done.append(True)
            action()
    return hook


def names(layers):
    return [layer.soil.name for layer in layers]


def column(world, *given, layer_class=geo.SoilLayer, soil_class=geo.Soil, layers_class=list,
           layout_class=geo.SoilLayout):
    """Layers joined without gaps from level 0 down, each given as (name,
    thickness) or (name, thickness, properties), of the classes given; the
    layout is made on them, kept in the world, and returned."""
    layers = layers_class()
    top = 0
    for name, thickness, *rest in given:
        soil = soil_class(name, Color(1, 2, 3), {})
        if soil_class is HookedSoil:
            soil.world, soil.hook = world, None
        made = layer_class(soil, top, top - thickness, rest[0] if rest else {"cu": float(thickness)})
        if layer_class is not geo.SoilLayer:
            made.world, made.hook = world, None
        layers.append(made)
        top -= thickness
    if layers_class is not list:
        layers.world = world
    world.layout = layout_class(layers)
    if layout_class is not geo.SoilLayout:
        world.layout.world = world
    return world.layout


def snapshot(layout):
    return [(layer.soil.name, layer.top_of_layer, layer.bottom_of_layer,
             None if layer.properties is None else dict(layer.properties)) for layer in layout.layers]


def run(operation, world, *args):
    try:
        operation(world.layout, *args)
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        result = ("raised", type(error), str(error))
    else:
        result = ("returned",)
    gc.collect()
    try:
        return result, list(world.log), snapshot(world.layout)
    finally:
        world.restore()


def both_ways(build, native, python, *args):
    """The case built twice: the native operation on one, the Python steps
    on the other."""
    outcomes = []
    for operation in (native, python):
        world = World()
        extra = build(world)
        outcomes.append(run(operation, world, *(extra or args)))
    return outcomes


# ---- the filter ---------------------------------------------------------------------

THIN_BETWEEN_THICK = [("A", 1000), ("B", 10), ("C", 1000), ("D", 10), ("E", 1000), ("F", 10), ("G", 1000)]


def with_hook(layout, position, hook):
    layout.layers[position].hook = hook


def copy_to_front(position):
    """Puts the layer at `position` in front as well (the list keeps its
    length): list.index finds it there from then on."""
    def build(world):
        layout = column(world, *THIN_BETWEEN_THICK, layer_class=Hooked)
        layers = layout.layers
        moved = [False]

        def hook():
            if not moved[0]:
                moved[0] = True
                layers[0] = layers[position]
        with_hook(layout, 4, hook)
    return build


def equal_layer_to_front(world):
    layout = column(world, *THIN_BETWEEN_THICK, layer_class=Hooked)
    layers = layout.layers
    intruder = EqualToAll(geo.Soil("X", Color(1, 2, 3), {}), 0, -1000, {"cu": 1.0})
    intruder.world = world
    with_hook(layout, 4, lambda: layers.__setitem__(0, intruder) if layers[0] is not intruder else None)


def copy_on_soil_comparison(world):
    # A thick-enough block of two soils: finding its dominant soil compares
    # them, and the comparison puts the next block's layer in front too.
    layout = column(world, ("A", 1000), ("B", 60), ("C", 60), ("D", 1000), ("E", 10), ("F", 1000),
                    soil_class=HookedSoil)
    layers = layout.layers
    layers[2].soil.hook = once(lambda: layers.__setitem__(0, layers[4]))


def removed_while_walked(world):
    layout = column(world, *THIN_BETWEEN_THICK, layer_class=Hooked)
    layers = layout.layers
    with_hook(layout, 2, lambda: layers.remove(layers[5]) if len(layers) == 7 else None)


def twice_in_the_list(world):
    layout = column(world, ("A", 1000), ("B", 10), ("C", 1000), ("D", 1000))
    layout.layers.insert(3, layout.layers[1])


def finalisers(world):
    column(world, ("A", 1000), ("B", 10), ("C", 1000), ("D", 10), ("E", 1000), ("F", 1000), layer_class=Noted)


def wrapped_replacement(world):
    layout = column(world, *THIN_BETWEEN_THICK)
    layers = layout.layers

    def wrapped(block, layers_given, minimum, so_far):
        world.log.append(("replacement", names(block), len(so_far)))
        layers[0] = layers[-1]
        return NATIVE_REPLACEMENT(block, layers_given, minimum, so_far)
    world.patch(geo, "_get_replacement_dict_from_soil_layer_block", wrapped)


def layer_class_replaced(world):
    class Logged(geo.SoilLayer):
        def __init__(self, *args):
            world.log.append(("new layer", args[0].name))
            super().__init__(*args)
    column(world, *THIN_BETWEEN_THICK)
    world.patch(geo, "SoilLayer", Logged)


def minimum_of_its_own(world):
    column(world, *THIN_BETWEEN_THICK)
    minimum = Minimum(MINIMUM)
    minimum.world = world
    return (minimum,)


def key_of_its_own(world):
    # A key in a layer's __dict__ that meets every lookup of its levels.
    class Key:
        def __hash__(self):
            return hash("bottom_of_layer")

        def __eq__(self, other):
            world.log.append(("key ==", other))
            return False
    layout = column(world, *THIN_BETWEEN_THICK)
    vars(layout.layers[3])[Key()] = 1


def logged_positions(world):
    column(world, *THIN_BETWEEN_THICK, layers_class=LoggedLayers)


def walk_collector():
    for found in gc.get_objects():
        if type(found) in (list, tuple):
            len(list(found))


def collector_walked(world):
    layout = column(world, *THIN_BETWEEN_THICK, layer_class=Hooked)
    with_hook(layout, 2, walk_collector)
    with_hook(layout, 4, walk_collector)


def merged_afterwards(world):
    column(world, ("A", 1000), ("B", 10), ("A", 1000), ("C", 10), ("C", 1000), ("D", 1000), soil_class=HookedSoil)
    return (MINIMUM, True)


def rebind_layers(world):
    """The layout given a copy of its layers without the first one: later
    positions are one less, and what changes the copy leaves the list
    given."""
    world.layout.layers = list(world.layout.layers[1:])


def layers_rebound_by_thickness(world):
    layout = column(world, *THIN_BETWEEN_THICK, layer_class=Hooked)
    with_hook(layout, 4, once(lambda: rebind_layers(world)))


def layers_rebound_by_soil_comparison(world):
    # The thick-enough block's dominant soil is found by comparing soils.
    layout = column(world, ("A", 1000), ("B", 60), ("C", 60), ("D", 1000), ("E", 10), ("F", 1000),
                    soil_class=HookedSoil)
    layout.layers[2].soil.hook = once(lambda: rebind_layers(world))


def layers_rebound_by_replacement(world):
    layout = column(world, *THIN_BETWEEN_THICK)

    def wrapped(block, layers_given, minimum, so_far):
        world.log.append(("replacement", names(block), len(layers_given)))
        made = NATIVE_REPLACEMENT(block, layers_given, minimum, so_far)
        if layout.layers is layers_given:
            rebind_layers(world)
        return made
    world.patch(geo, "_get_replacement_dict_from_soil_layer_block", wrapped)


def layers_through_a_property(merge):
    def build(world):
        column(world, *THIN_BETWEEN_THICK, ("G", 1000), layout_class=LoggedLayout)
        return (MINIMUM, merge)
    return build


FILTER_CASES = {
    "plain layers": lambda world: column(world, *THIN_BETWEEN_THICK) and None,
    "layers of a subclass with nothing of its own": lambda world: column(world, *THIN_BETWEEN_THICK,
                                                                         layer_class=Plain) and None,
    "a block's first layer copied to the front": copy_to_front(3),
    "a block's last layer copied to the front": copy_to_front(5),
    "a layer equal to all put in front": equal_layer_to_front,
    "a layer copied to the front by a soil comparison": copy_on_soil_comparison,
    "a layer removed while the layers are walked": removed_while_walked,
    "a layer twice in the list": twice_in_the_list,
    "layers let go with a finaliser": finalisers,
    "the replacement function wrapped": wrapped_replacement,
    "the layer class replaced": layer_class_replaced,
    "a minimum with comparisons of its own": minimum_of_its_own,
    "a key of its own in a layer's dict": key_of_its_own,
    "a list that logs its searches": logged_positions,
    "the collector's objects walked from app code": collector_walked,
    "soils merged afterwards": merged_afterwards,
    "the layout's layers rebound by a layer's thickness": layers_rebound_by_thickness,
    "the layout's layers rebound by a soil comparison": layers_rebound_by_soil_comparison,
    "the layout's layers rebound by the replacement function": layers_rebound_by_replacement,
    "layers read through a property": layers_through_a_property(False),
    "layers read through a property, merged afterwards": layers_through_a_property(True),
}


@pytest.mark.parametrize("build", FILTER_CASES.values(), ids=FILTER_CASES.keys())
def test_filter_is_the_python_steps(build):
    native, python = both_ways(build, geo.SoilLayout.filter_layers_on_thickness, py_filter, MINIMUM)
    assert native == python


# ---- the merge ----------------------------------------------------------------------

RUN_OF_CLAY = [("A", 100), ("A", 200), ("B", 300), ("B", 100), ("B", 50), ("C", 10), ("C", 20)]
# The layers that are the upper one of a pair at some step, whose soil's
# comparison runs: the first of each run.
UPPERS = {"A": 0, "B": 2, "C": 5}


def soil_hook_at(position, make_hook, **column_options):
    def build(world):
        layout = column(world, *RUN_OF_CLAY, soil_class=HookedSoil, **column_options)
        layout.layers[position].soil.hook = make_hook(layout.layers)
    return build


def logged_properties(hook_of=None):
    def build(world):
        layout = column(world, *RUN_OF_CLAY)
        world.hook = None
        for layer in layout.layers:
            properties = LoggedMunch(layer.properties)
            object.__setattr__(properties, "_world", world)
            object.__setattr__(layer, "properties", properties)
        if hook_of:
            world.hook = once(hook_of(layout.layers))
    return build


def property_named_after_a_method(world):
    column(world, ("A", 100, {"copy": 1.0}), ("A", 200, {"copy": 2.0}))


def property_shadowed(world):
    layout = column(world, *RUN_OF_CLAY)
    object.__setattr__(layout.layers[1].properties, "cu", 99.0)


def plain_dict_properties(world):
    layout = column(world, *RUN_OF_CLAY)
    object.__setattr__(layout.layers[1], "properties", {"cu": 1.0})


def munch_attribute_access_replaced(world):
    column(world, *RUN_OF_CLAY)
    original = munch.Munch.__getattr__

    def logged(self, key):
        world.log.append(("munch attribute", key))
        return original(self, key)
    world.patch(munch.Munch, "__getattr__", logged)


def munch_code_replaced(world):
    # The same function object, running other code: it reads its names in
    # munch's module, where the log is put for the run.
    column(world, *RUN_OF_CLAY)
    function = munch.Munch.__getattr__

    def logged(self, k):
        _logged_reads.append(("munch code", k))  # noqa: F821 - a name of munch's module for the run
        try:
            return object.__getattribute__(self, k)
        except AttributeError:
            return self[k]
    world.patch(sys.modules["munch"], "_logged_reads", world.log)
    world.undo.append((function, "__code__", function.__code__))
    function.__code__ = logged.__code__


def lower_let_go_with_a_finaliser(world):
    # Python lets the merged A go when it reads the next pair, before the
    # two B are merged.
    column(world, ("A", 100), ("A", 200), ("B", 300), ("B", 10), ("C", 10), layer_class=Noted)


def class_left_out_of_its_mro(world):
    # A class that its metaclass leaves out of its MRO (and that has no
    # descriptors of its own) holds no reference to itself: the merged A's
    # soil holds the last one, so Python frees the class, and runs its
    # metaclass's finaliser, where it lets that layer go.
    class LeftOut(type):
        leave = False

        def mro(cls):
            return [object] if cls.leave else type.mro(cls)

        def __del__(cls):
            world.log.append(("class freed", names(world.layout.layers)))
            del world.layout.layers[-1]
    layout = column(world, *RUN_OF_CLAY)
    made = LeftOut("Unlisted", (), {"__slots__": ()})
    made.leave = True
    made.__bases__ = (object,)  # the MRO made anew, without the class
    layout.layers[1].soil.kind = made


def failing_after_app_code(world):
    layout = column(world, ("A", 100, {"kind": "x"}), ("A", 200, {"kind": "x"}), ("B", 10, {"kind": "y"}),
                    ("B", 20, {"kind": "z"}), soil_class=HookedSoil)
    layers = layout.layers
    layers[2].soil.hook = once(lambda: layers.append(layers[0]))


def merge_layers_rebound(world):
    layout = column(world, *RUN_OF_CLAY, soil_class=HookedSoil)
    layout.layers[UPPERS["B"]].soil.hook = once(lambda: rebind_layers(world))


def merge_collector_walked(world):
    layout = column(world, *RUN_OF_CLAY, soil_class=HookedSoil)
    layout.layers[2].soil.hook = walk_collector


MERGE_CASES = {
    "plain layers": lambda world: column(world, *RUN_OF_CLAY) and None,
    "layers of a subclass with nothing of its own": lambda world: column(world, *RUN_OF_CLAY,
                                                                         layer_class=Plain) and None,
    "a soil comparison that removes a later layer": soil_hook_at(
        UPPERS["B"], lambda layers: once(lambda: layers.remove(layers[5]))),
    "a soil comparison that swaps two later layers": soil_hook_at(
        UPPERS["B"], lambda layers: once(lambda: layers.__setitem__(slice(3, 5), [layers[4], layers[3]]))),
    "a soil comparison that copies a layer forward": soil_hook_at(
        UPPERS["B"], lambda layers: once(lambda: layers.__setitem__(4, layers[2]))),
    "a soil comparison that empties the list": soil_hook_at(UPPERS["C"], lambda layers: once(layers.clear)),
    "property mappings that log their reads": logged_properties(),
    "a property read that moves the layers": logged_properties(
        lambda layers: lambda: layers.insert(0, layers.pop())),
    "a property named after a mapping method": property_named_after_a_method,
    "a property shadowed by an attribute of the mapping": property_shadowed,
    "properties of a plain dict": plain_dict_properties,
    "the mappings' attribute access replaced": munch_attribute_access_replaced,
    "the code of the mappings' attribute access replaced": munch_code_replaced,
    "a merged layer let go with a finaliser": lower_let_go_with_a_finaliser,
    "a merged layer the last holder of a class left out of its MRO": class_left_out_of_its_mro,
    "a merge that fails after app code ran": failing_after_app_code,
    "the collector's objects walked from app code": merge_collector_walked,
    "a soil comparison that rebinds the layout's layers": merge_layers_rebound,
    "layers read through a property": lambda world: column(world, *RUN_OF_CLAY, layout_class=LoggedLayout) and None,
}


@pytest.mark.parametrize("build", MERGE_CASES.values(), ids=MERGE_CASES.keys())
def test_merge_is_the_python_steps(build):
    native, python = both_ways(build, NATIVE_MERGE, py_merge)
    assert native == python


# ---- the property mappings: munchify and unmunchify -----------------------------------

class LoggedKey:
    """A key of the app's: its hash and comparisons are logged."""

    def __init__(self, world, text):
        self.world, self.text = world, text

    def __hash__(self):
        self.world.log.append(("hash", self.text))
        return hash(self.text)

    def __eq__(self, other):
        self.world.log.append(("key ==", self.text))
        return isinstance(other, LoggedKey) and other.text == self.text

    def __repr__(self):
        return f"LoggedKey({self.text!r})"


def munch_method_logged(name):
    def build(world):
        original = getattr(munch.Munch, name)

        def logged(self, *args, **kwargs):
            world.log.append(("munch", name))
            return original(self, *args, **kwargs)
        world.patch(munch.Munch, name, logged)
        return {"cu": 1.0, "wet": True}
    return build


def munchify_code_replaced(world):
    original = munch.munchify

    def logged(x, factory=munch.Munch):
        _logged_reads.append(("munchify code",))  # noqa: F821 - a name of munch's module for the run
        return factory(x)
    world.patch(sys.modules["munch"], "_logged_reads", world.log)
    world.undo.append((original, "__code__", original.__code__))
    original.__code__ = logged.__code__
    return {"cu": 1.0}


CONVERSION_CASES = {
    "texts and numbers": lambda world: {"cu": 1.0, "kind": "clay", "wet": True, "n": None},
    "a key of the app's": lambda world: {"cu": 1.0, LoggedKey(world, "phi"): 30.0},
    "a key of a str subclass": lambda world: {type("Text", (str,), {})("cu"): 1.0},
    "the mapping class's update replaced": munch_method_logged("update"),
    "the mapping class's __init__ replaced": munch_method_logged("__init__"),
    "munchify's code replaced": munchify_code_replaced,
}


def shape(mapping):
    return type(mapping), sorted(mapping.items(), key=repr)


@pytest.mark.parametrize("build", CONVERSION_CASES.values(), ids=CONVERSION_CASES.keys())
def test_properties_convert_as_munch_converts_them(build):
    """Made into the soil's Munch and back into the dict of its form, as
    munchify and unmunchify do."""
    def native(given):
        soil = geo.Soil("A", Color(1, 2, 3), given)
        return soil.properties, soil.serialize()["properties"]

    def python(given):
        made = munch.munchify(given)
        return made, munch.unmunchify(made)

    outcomes = []
    for convert in (native, python):
        world = World()
        try:
            made, back = convert(build(world))
            outcomes.append((shape(made), shape(back), list(world.log)))
        finally:
            world.restore()
    native, python = outcomes
    assert native == python


# ---- a 2D layout built from positional layouts -------------------------------------------

def py_from_positional(cls, positional, top_profile, piezo_lines=None):
    geo._check_soil_layouts(positional)
    if not top_profile.is_monotonic_ascending_x(False):
        raise ValueError("X values of top profile points are not ascending")
    layers = []
    first_layers = positional[0].layers
    last = len(first_layers) - 1
    for i, layer in enumerate(first_layers):
        tops, bottoms = [], []
        for layout in positional:
            tops.append(geo.Point(layout.x, layout.layers[i].top_of_layer))
            bottoms.append(geo.Point(layout.x, layout.layers[i].bottom_of_layer))
        if i == last:
            top = top_profile
        else:
            top = geo.Polyline.get_lowest_or_highest_profile_x(geo.Polyline(tops), top_profile, lowest=True)
        bottom = geo.Polyline.get_lowest_or_highest_profile_x(geo.Polyline(bottoms), top_profile, lowest=True)
        layers.append(geo.SoilLayer2D(layer.soil, top, bottom, layer.properties))
    return cls(layers, piezo_lines)


def positional_columns(world):
    """Two positional layouts of three layers, from the bottom up, under a
    flat top; the world keeps them and the count of points made."""
    def column_at(x, levels):
        return geo.PositionalSoilLayout(x, [geo.SoilLayer(geo.Soil(f"S{i}", Color(1, 2, 3), {}), top, bottom)
                                            for i, (bottom, top) in enumerate(zip(levels, levels[1:]))])
    world.columns = [column_at(0, [0, 2, 4, 6]), column_at(10, [1, 3, 5, 7])]
    world.column_at = column_at
    world.points = 0
    return world.columns, geo.Polyline([geo.Point(0, 20), geo.Point(10, 20)])


def on_point(number, action):
    """Points made through the module's name are counted; making the given
    one runs the action first."""
    def build(world):
        made = positional_columns(world)
        original = geo.Point

        def point(*args):
            world.points += 1
            world.log.append(("point", args))
            if world.points == number:
                action(world)
            return original(*args)
        world.patch(geo, "Point", point)
        return made
    return build


def logged_layer_class(world):
    """A SoilLayer2D subclass that logs each layer it makes."""
    class Logged(geo.SoilLayer2D):
        def __init__(self, soil, *args):
            world.log.append(("2D layer", soil.name))
            super().__init__(soil, *args)
    return Logged


def layer_class_rebound(world):
    world.patch(geo, "SoilLayer2D", logged_layer_class(world))


def logged_polylines(world):
    """The module's Polyline made an app class whose envelopes are logged;
    the first polyline made through it rebinds the name to another such
    class, so each envelope shows which binding it was looked up by."""
    def logging(tag, then=None):
        class Logged(geo.Polyline):
            def __init__(self, points):
                world.log.append(("polyline", tag))
                if then is not None and geo.Polyline is Logged:
                    world.patch(geo, "Polyline", then)
                super().__init__(points)

            @staticmethod
            def get_lowest_or_highest_profile_x(first, second, lowest=True):
                world.log.append(("envelope", tag, lowest))
                return geometry.Polyline.get_lowest_or_highest_profile_x(first, second, lowest=lowest)
        return Logged
    world.patch(geo, "Polyline", logging("first", then=logging("second")))


POSITIONAL_CASES = {
    "plain layouts": positional_columns,
    "points made through the module's name": on_point(0, None),
    "a layout moved while its points are made": on_point(3, lambda world: setattr(world.columns[1], "x", 12)),
    "a layout given other layers while its points are made": on_point(
        3, lambda world: setattr(world.columns[1], "layers", world.column_at(10, [2, 4, 6, 8]).layers)),
    "a layout added while the points are made": on_point(
        2, lambda world: world.columns.append(world.column_at(10, [1, 4, 6, 7]))),
    "the 2D layer class rebound while the points are made": on_point(4, layer_class_rebound),
    "the module's Polyline rebound by the polyline made for an envelope": on_point(1, logged_polylines),
}


def courses(layout):
    return [(layer.soil.name, [(p.x, p.y) for p in layer.bottom_profile.points],
             [(p.x, p.y) for p in layer.top_profile.points]) for layer in layout.layers]


@pytest.mark.parametrize("build", POSITIONAL_CASES.values(), ids=POSITIONAL_CASES.keys())
def test_building_from_positional_layouts_is_the_python_steps(build):
    outcomes = []
    for make in (geo.SoilLayout2D.from_positional_soil_layouts,
                 lambda *args: py_from_positional(geo.SoilLayout2D, *args)):
        world = World()
        try:
            try:
                result = ("built", courses(make(*build(world))))
            except ValueError as error:
                result = ("raised", str(error))
            outcomes.append((result, list(world.log)))
        finally:
            world.restore()
    native, python = outcomes
    assert native == python


def flat_layout(levels, left=0, right=10):
    """A 2D layout of flat layers between consecutive levels, bottom up."""
    def line(y):
        return geo.Polyline([geo.Point(left, y), geo.Point(right, y)])
    return geo.SoilLayout2D([geo.SoilLayer2D(geo.Soil(f"S{i}", Color(1, 2, 3), {}), line(top), line(bottom))
                             for i, (bottom, top) in enumerate(zip(levels, levels[1:]))])


def py_split_into_top_and_bottom(layout, polyline):
    if not polyline.is_monotonic_ascending_x(False):
        raise ValueError("A SoilLayout2D can only be split by a polyline that is monotonic ascending in x direction")
    polyline_class = geo.Polyline
    outline_parts = [layout.bottom_profile, layout.get_right_boundary_polyline(),
                     layout.top_profile.get_reversed_polyline(),
                     layout.get_left_boundary_polyline().get_reversed_polyline()]
    own_boundary = functools.reduce(polyline_class._concatenate, outline_parts)
    for end in (polyline.start_point, polyline.end_point):
        y = end.y
        below = 0
        for crossing in own_boundary.intersections_with_x_location(end.x):
            if crossing.y < y:
                below += 1
        if below % 2 == 1:
            raise ValueError("Start point or end point of split line lies within the soil_layout to split")
    meetings = polyline.intersections_with_polyline(own_boundary)
    if len(meetings) < 2:
        raise ValueError("A SoilLayout2D can only be split by a polyline that has at least 2 intersections with its "
                         f"boundary; {len(meetings)} intersections found.")
    split_line = polyline.get_polyline_between(meetings[0], meetings[-1], True)
    top_extended = bottom_extended = split_line
    start, end = split_line.start_point, split_line.end_point
    top, bottom = layout.top_profile, layout.bottom_profile
    left, right = layout.left_boundary, layout.right_boundary

    def on_left(point):
        return layout.get_left_boundary_polyline().point_is_on_polyline(point)

    def on_right(point):
        return layout.get_right_boundary_polyline().point_is_on_polyline(point)

    if (top.point_is_on_polyline(start) or on_left(start)) and (bottom.point_is_on_polyline(end) or on_right(end)):
        if start.x > left:
            top_extended = top.split(start)[0].combine_with(split_line)
        if end.x < right:
            bottom_extended = split_line.combine_with(bottom.split(end)[1])
    elif (top.point_is_on_polyline(end) or on_right(end)) and (bottom.point_is_on_polyline(start) or on_left(start)):
        if end.x < right:
            top_extended = split_line.combine_with(top.split(end)[1])
        if start.x > left:
            bottom_extended = bottom.split(start)[0].combine_with(split_line)
    elif top.point_is_on_polyline(start) and top.point_is_on_polyline(end):
        top_extended = top.split(start)[0].combine_with(split_line).combine_with(top.split(end)[1])
    else:
        bottom_extended = bottom.split(start)[0].combine_with(split_line).combine_with(bottom.split(end)[1])
    upper_layers, lower_layers = [], []
    for layer in layout.layers:
        layer_bottom, layer_top = layer.bottom_profile, layer.top_profile
        upper_bottom = geo.Polyline.get_lowest_or_highest_profile_x(
            geo.Polyline.get_lowest_or_highest_profile_x(layer_bottom, bottom_extended, lowest=False), top, lowest=True)
        upper_top = geo.Polyline.get_lowest_or_highest_profile_x(
            geo.Polyline.get_lowest_or_highest_profile_x(layer_top, bottom_extended, lowest=False), top, lowest=True)
        lower_bottom = geo.Polyline.get_lowest_or_highest_profile_x(
            geo.Polyline.get_lowest_or_highest_profile_x(layer_bottom, top_extended, lowest=True), bottom, lowest=False)
        lower_top = geo.Polyline.get_lowest_or_highest_profile_x(
            geo.Polyline.get_lowest_or_highest_profile_x(layer_top, top_extended, lowest=True), bottom, lowest=False)
        soil, properties = layer.soil, layer.properties
        piezo_top, piezo_bottom = layer.piezo_line_top, layer.piezo_line_bottom
        if not lower_bottom.is_equal_to(lower_top):
            lower_layers.append(geo.SoilLayer2D(soil, lower_top, lower_bottom, properties, piezo_top, piezo_bottom))
        if not upper_bottom.is_equal_to(upper_top):
            upper_layers.append(geo.SoilLayer2D(soil, upper_top, upper_bottom, properties, piezo_top, piezo_bottom))
    layout_class = geo.SoilLayout2D
    return layout_class(lower_layers), layout_class(upper_layers)


def line(*points):
    return geo.Polyline([geo.Point(x, y) for x, y in points])


# Lines across flat_layout([0, 5, 10]): through both sides, and in through
# the left side and out through the top (so the top's part beyond the line
# is joined on).
ACROSS = ((-1, 2.5), (11, 2.5))
LEFT_TO_TOP = ((-1, 2), (5, 12))


def envelope_rebinds_polyline(world):
    """The module's Polyline an app class; its first envelope rebinds the
    name to another app class. Each logs its envelopes."""
    def logging(tag):
        class Logged(geo.Polyline):
            @staticmethod
            def get_lowest_or_highest_profile_x(first, second, lowest=True):
                world.log.append(("envelope", tag, lowest))
                if geo.Polyline is first_class:
                    world.patch(geo, "Polyline", logging("second"))
                return geometry.Polyline.get_lowest_or_highest_profile_x(first, second, lowest=lowest)
        return Logged
    first_class = logging("first")
    made = flat_layout([0, 5, 10]), line(*ACROSS)
    world.patch(geo, "Polyline", first_class)
    return made


def envelope_rebinds_layer_class(world):
    Logged = logged_layer_class(world)

    class Rebinding(geo.Polyline):
        @staticmethod
        def get_lowest_or_highest_profile_x(first, second, lowest=True):
            if geo.SoilLayer2D is not Logged:
                world.patch(geo, "SoilLayer2D", Logged)
            return geometry.Polyline.get_lowest_or_highest_profile_x(first, second, lowest=lowest)
    made = flat_layout([0, 5, 10]), line(*ACROSS)
    world.patch(geo, "Polyline", Rebinding)
    return made


def split_replaces_combine_with(world):
    """The layout's top an app polyline whose split replaces the geometry's
    combine_with with a logged one: the join looked up before the part is
    cut off is the geometry's own."""
    original = geometry.Polyline.combine_with

    def logged(first, second):
        world.log.append(("combine_with",))
        return original(first, second)

    class Cutting(geo.Polyline):
        def split(self, point):
            world.log.append(("split",))
            if geometry.Polyline.combine_with is original:
                world.patch(geometry.Polyline, "combine_with", logged)
            return geometry.Polyline.split(self, point)
    layout = flat_layout([0, 5, 10])
    upper = layout.layers[-1]
    top = Cutting([geo.Point(p.x, p.y) for p in upper.top_profile.points])
    layers = layout.layers[:-1] + [geo.SoilLayer2D(upper.soil, top, upper.bottom_profile)]
    return geo.SoilLayout2D(layers), line(*LEFT_TO_TOP)


SPLIT_CASES = {
    "a line across the layout": lambda world: (flat_layout([0, 5, 10]), line(*ACROSS)),
    "a line in through a side and out through the top": lambda world: (flat_layout([0, 5, 10]), line(*LEFT_TO_TOP)),
    "the module's Polyline rebound by an envelope": envelope_rebinds_polyline,
    "the 2D layer class rebound by an envelope": envelope_rebinds_layer_class,
    "the join replaced while the top is cut": split_replaces_combine_with,
}


@pytest.mark.parametrize("build", SPLIT_CASES.values(), ids=SPLIT_CASES.keys())
def test_split_is_the_python_steps(build):
    outcomes = []
    for split in (geo.SoilLayout2D._split_into_top_and_bottom, py_split_into_top_and_bottom):
        world = World()
        try:
            try:
                result = ("split", [courses(piece) for piece in split(*build(world))])
            except ValueError as error:
                result = ("raised", str(error))
            outcomes.append((result, list(world.log)))
        finally:
            world.restore()
    native, python = outcomes
    assert native == python


def split_ready():
    layout, line = flat_layout([0, 5, 10]), geo.Polyline([geo.Point(-1, 2.5), geo.Point(11, 2.5)])
    return lambda: layout.split(line)


def combination_ready():
    lower, upper = flat_layout([0, 2, 5]), flat_layout([5, 7, 10])
    return lambda: geo.SoilLayout2D.combine_soil_layouts_2d(lower, upper)


# Each makes its layouts, and returns the operation to run on them.
CUTS_AND_JOINS = {"split": split_ready, "combined": combination_ready}


@pytest.mark.parametrize("operation", CUTS_AND_JOINS.values(), ids=CUTS_AND_JOINS.keys())
def test_each_2d_layer_is_made_by_the_class_bound_then(operation, monkeypatch):
    # Python reads SoilLayer2D where each layer is made: the first one
    # made rebinds the name, and every later one is of the new class.
    made = []

    class Second(geo.SoilLayer2D):
        def __init__(self, *args):
            made.append("second")
            super().__init__(*args)

    class First(geo.SoilLayer2D):
        def __init__(self, *args):
            made.append("first")
            monkeypatch.setattr(geo, "SoilLayer2D", Second)
            super().__init__(*args)

    run = operation()
    monkeypatch.setattr(geo, "SoilLayer2D", First)
    run()
    assert len(made) > 1 and made == ["first"] + ["second"] * (len(made) - 1)
