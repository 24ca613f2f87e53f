"""The views members that the native code serves by fast paths, written as
plain Python from their documented steps, and `route()`, in which these stand
in for the native ones. A scenario run natively and again on this route must
give the same payload (or error) and make the same calls into app code, in
the same order. Module-level names (TableCell, TableHeader, copy, ...) are
read from the views module at each use, as its own members read them."""
import warnings
from contextlib import contextmanager

import ostrel.views as views

# ---- data items and groups ------------------------------------------------------------


def item_serialize(self):
    return {"label": self.label, "value": self.value, "display_value": self._display_value, "prefix": self.prefix,
            "suffix": self.suffix, "children": self._subgroup._serialize(), "status": self.status.value,
            "status_message": self.status_message, "explanation_label": self.explanation_label}


def group_serialize(self):
    if len(self) > 100:
        raise ValueError("Too many DataItems in DataGroup, maximum is 100")
    result = []
    for key, item in self.items():
        form = item._serialize()
        if "key" in form:
            raise KeyError('Not allowed to have a key named "key" in the serialized DataItem')
        form["key"] = key
        result.append(form)
    return result


def data_depth(data_group, current_depth=1, max_depth=1):
    max_depth = max(current_depth, max_depth)
    for item in data_group.values():
        if len(item.subgroup) != 0:
            max_depth = views._DataSubResult._get_maximum_data_depth(item.subgroup, current_depth + 1, max_depth)
    return max_depth


# ---- table cells, headers and the table -----------------------------------------------


def cell_inferred_type(self):
    value = self.value
    if value is None:
        return None
    if isinstance(value, bool):
        return views.TableHeader._TYPE.BOOLEAN
    if isinstance(value, str):
        return views.TableHeader._TYPE.STRING
    if isinstance(value, (int, float)):
        return views.TableHeader._TYPE.NUMBER
    if isinstance(value, views.datetime.date):
        return views.TableHeader._TYPE.DATE
    raise ValueError(f"value {value!r} is of unsupported type {type(value)}")


def cell_serialize(self):
    value = self.value
    dates = (views.datetime.datetime, views.datetime.date)
    form = {"value": value.isoformat() if isinstance(value, dates) else value}
    if self.text_color:
        form["text_color"] = self.text_color.hex
    if self.background_color:
        form["background_color"] = self.background_color.hex
    if self._text_style:
        form["text_style"] = self._text_style
    return form


def header_serialize(self, *, column_index):
    data_type = self._data_type
    form = {"data_type": data_type.value if data_type else views.TableHeader._TYPE.MIXED.value}
    title = self.title
    if column_index is not None:
        key = str(column_index) + (str(title) if title else "")
        form["id"] = views.hashlib.md5(key.encode("utf-8"), usedforsecurity=False).hexdigest()
    if title:
        form["title"] = title
    align = self._align
    if align:
        form["align"] = align
    num_decimals = self._num_decimals
    if num_decimals is not None:
        form["num_decimals"] = num_decimals
    return form


def convert_headers(explicit_headers, nr_of_data):
    if explicit_headers is None:
        return [views.TableHeader("") for _ in range(nr_of_data)]
    return [views.copy.copy(header) if isinstance(header, views.TableHeader) else views.TableHeader(header)
            for header in explicit_headers]


def takes_another_type(header, cell):
    """The cell's type given to a header that has none yet; whether the cell
    has a type other than the header's."""
    inferred = cell._get_inferred_type()
    if inferred is None:
        return False
    if header._data_type is None:
        header._data_type = inferred
        return False
    return header._data_type != inferred


def table_serialize(sub):
    switch = sub.enable_sorting_and_filtering
    if switch is None:
        switch = True
    # A table without rows serialises as an empty one with the headers given.
    columns = max((len(row) for row in sub.data), default=0)
    rows = [list(row) + [None] * (columns - len(row)) for row in sub.data]
    cells = [[entry if isinstance(entry, views.TableCell) else views.TableCell(entry) for entry in row] for row in rows]
    row_headers = convert_headers(sub.row_headers, len(rows))
    column_headers = convert_headers(sub.column_headers, columns)
    if rows and columns != len(column_headers):
        raise ValueError(f"{len(column_headers)} column headers provided, but data has {columns} columns")
    if len(rows) != len(row_headers):
        raise ValueError(f"{len(row_headers)} row headers provided, but data has {len(rows)} rows")
    for name, field in views.TableHeader._conflicting_props.items():
        for header in row_headers:
            mine = getattr(header, field)
            if any(mine and getattr(column, field) and mine != getattr(column, field) for column in column_headers):
                views.warnings.warn(f"Property {name} in row header {header.title!r} is conflicting with {name} in "
                                    "one or more column headers. Styling of row header will be ignored")
                setattr(header, field, None)
    for row in cells:
        for header, cell in zip(column_headers, row):
            if takes_another_type(header, cell):
                if sub.enable_sorting_and_filtering:
                    raise ValueError(
                        f"value {cell.value!r} is of type {type(cell.value)}, whereas the column is of type "
                        f"{header._data_type.value!r}. Mixed-type columns are not allowed with "
                        "enable_sorting_and_filtering=True")
                header._data_type = views.TableHeader._TYPE.MIXED
                switch = False
    for header, row in zip(row_headers, cells):
        for cell in row:
            if takes_another_type(header, cell):
                header._data_type = views.TableHeader._TYPE.MIXED
    return {"data": [[cell._serialize() for cell in row] for row in cells],
            "column_headers": [header._serialize(column_index=index) for index, header in enumerate(column_headers)],
            "row_headers": [header._serialize(column_index=None) for header in row_headers],
            "enable_sorting_and_filtering": switch}


# ---- map features ---------------------------------------------------------------------


def geojson(self):
    properties = {}
    if self._title:
        properties["title"] = self._title
    if self._description:
        properties["description"] = self._description
    if self._entity_links:
        properties["entity-links"] = [link._serialize() for link in self._entity_links]
    feature = {"type": "Feature"}
    feature["properties"] = {**properties, **self._geojson_properties}
    feature["geometry"] = self._geojson_geometry
    if self._identifier:
        feature["id"] = self._identifier
    return feature


def ring(points):
    return [[point.lon, point.lat] for point in list(points) + [points[0]]]


def features_to_geojson(features):
    return {"type": "FeatureCollection", "features": [feature._geojson for feature in features]}


# ---- 3D labels ------------------------------------------------------------------------


def label_serialize(self):
    texts = self._text
    if any("</" in text for text in texts):
        warnings.warn("Label text seems to be HTML code, will be shown as a plain string.")
    point = self._point
    return {"x": point.x, "y": point.y, "z": point.z, "text": texts, "html": ", ".join(texts),
            "size_factor": self.size_factor, "color": self.color.hex}


MEMBERS = [
    ("DataItem", "_serialize", item_serialize),
    ("DataGroup", "_serialize", group_serialize),
    ("_DataSubResult", "_get_maximum_data_depth", staticmethod(data_depth)),
    ("TableCell", "_get_inferred_type", cell_inferred_type),
    ("TableCell", "_serialize", cell_serialize),
    ("TableHeader", "_serialize", header_serialize),
    ("_TableSubResult", "_serialize", table_serialize),
    ("MapFeature", "_geojson", property(geojson)),
    ("MapPoint", "lat", property(lambda self: self._lat)),
    ("MapPoint", "lon", property(lambda self: self._lon)),
    ("MapPoint", "_geojson_properties",
     property(lambda self: {"marker-color": self._color.hex, "marker-size": self._size, "icon": self._icon})),
    ("MapPoint", "_geojson_geometry", property(lambda self: {"type": "Point", "coordinates": [self.lon, self.lat]})),
    ("MapPolyline", "_geojson_properties", property(lambda self: {"stroke": self._color.hex})),
    ("MapPolyline", "_geojson_geometry", property(
        lambda self: {"type": "LineString", "coordinates": [[point.lon, point.lat] for point in self._points]})),
    ("MapPolygon", "_geojson_properties", property(lambda self: {"stroke": self._color.hex, "fill": self._color.hex})),
    ("MapPolygon", "_geojson_geometry", property(lambda self: {
        "type": "Polygon", "coordinates": [ring(self._points)] + [ring(hole._points) for hole in self._holes]})),
    ("MapCircle", "_geojson_properties", property(lambda self: {"stroke": self._color.hex, "fill": self._color.hex})),
    ("MapResult", "_features_to_geojson", staticmethod(features_to_geojson)),
    ("Label", "serialize", label_serialize),
]


@contextmanager
def route():
    """The native members replaced by their plain-Python steps."""
    native = [(getattr(views, owner), name, vars(getattr(views, owner))[name]) for owner, name, _ in MEMBERS]
    for owner, name, member in MEMBERS:
        setattr(getattr(views, owner), name, member)
    try:
        yield
    finally:
        for cls, name, member in native:
            setattr(cls, name, member)
