"""Annotations are kept as their source texts, quotes included where the
source quotes a name: each listed text is the one the signature is written
with (only the parameters listed are checked)."""
import pytest

import ostrel.geo as module

EXPECTED = {
    'Soil.__eq__': {'return': 'bool'},
    'Soil.__init__': {'name': 'str', 'color': 'Color', 'properties': 'Union[dict, Munch]'},
    'Soil.__repr__': {'return': 'str'},
    'Soil.from_dict': {'d': 'Union[dict, Munch]', 'return': 'Soil'},
    'Soil.serialize': {'return': 'dict'},
    'Soil.update_properties': {'properties': 'Union[dict, Munch]', 'return': 'None'},
    'SoilLayer.__init__': {
        'soil': 'Soil',
        'top_of_layer': 'float',
        'bottom_of_layer': 'float',
        'properties': 'Union[dict, Munch]',
    },
    'SoilLayer.__repr__': {'return': 'str'},
    'SoilLayer.from_dict': {'soil_layer_dict': 'Union[dict, Munch]', 'return': 'SoilLayer'},
    'SoilLayer.serialize': {'return': 'dict'},
    'SoilLayer.update_properties': {'properties': 'Union[dict, Munch]', 'return': 'None'},
    'SoilLayer.update_soil_properties': {'properties': 'Union[dict, Munch]', 'return': 'None'},
    'SoilLayout.__init__': {'soil_layers': 'List[SoilLayer]'},
    'SoilLayout.__repr__': {'return': 'str'},
    'SoilLayout._merge_adjacent_same_soil_layers': {'return': 'None'},
    'SoilLayout._update_bottom_depth': {'return': 'None'},
    'SoilLayout.append': {'layer': 'SoilLayer', 'return': 'None'},
    'SoilLayout.filter_layers_on_thickness': {
        'min_layer_thickness': 'float',
        'merge_adjacent_same_soil_layers': 'bool',
        'return': "'SoilLayout'",
    },
    'SoilLayout.filter_unique_soils': {'return': 'List[Soil]'},
    'SoilLayout.from_dict': {'soil_layout_dict': 'Union[Dict[str, List], Munch]', 'return': 'SoilLayout'},
    'SoilLayout.serialize': {'return': 'dict'},
    'SoilLayout.update_layers': {'return': 'None'},
    'SoilLayout.update_soil_properties': {'df': 'pd.DataFrame', 'return': 'None'},
    'SoilLayout2D._combine_top_bottom_layouts': {
        'top_soil_layout': "'SoilLayout2D'",
        'bottom_soil_layout': "'SoilLayout2D'",
    },
    'SoilLayout2D.combine_soil_layouts_2d': {'soil_layouts_2d': "'SoilLayout2D'", 'return': "'SoilLayout2D'"},
    'SoilLayout2D.get_left_boundary_polyline': {'return': 'Polyline'},
    'SoilLayout2D.get_right_boundary_polyline': {'return': 'Polyline'},
    '_follow_left_portion_of_bottom_profile': {
        'top_left_boundary': 'Polyline',
        'bottom_soil_layout': 'SoilLayout2D',
        'layer': 'SoilLayer2D',
        'seem': 'Polyline',
        'return': 'Tuple[Polyline, Polyline]',
    },
    '_follow_left_portion_of_top_profile': {
        'bottom_left_boundary': 'Polyline',
        'top_soil_layout': 'SoilLayout2D',
        'layer': 'SoilLayer2D',
        'seem': 'Polyline',
        'return': 'Tuple[Polyline, Polyline]',
    },
    '_follow_old_layer_profiles': {'layer': 'SoilLayer2D', 'seem': 'Polyline', 'return': 'Tuple[Polyline, Polyline]'},
    '_follow_right_portion_of_bottom_profile': {
        'top_right_boundary': 'Polyline',
        'bottom_soil_layout': 'SoilLayout2D',
        'layer': 'SoilLayer2D',
        'seem': 'Polyline',
        'return': 'Tuple[Polyline, Polyline]',
    },
    '_follow_right_portion_of_top_profile': {
        'bottom_right_boundary': 'Polyline',
        'top_soil_layout': 'SoilLayout2D',
        'layer': 'SoilLayer2D',
        'seem': 'Polyline',
        'return': 'Tuple[Polyline, Polyline]',
    },
    '_get_replacement_dict_from_soil_layer_block': {
        'block': 'List[SoilLayer]',
        'layers': 'List[SoilLayer]',
        'min_layer_thickness': 'float',
        'replacements_so_far': 'List[dict]',
        'return': 'dict',
    },
    '_loop_through_bottom_layout': {
        'bottom_soil_layout': 'SoilLayout2D',
        'top_soil_layout': 'SoilLayout2D',
        'seem': 'Polyline',
        'return': 'List[SoilLayer2D]',
    },
    '_loop_through_top_layout': {
        'bottom_soil_layout': 'SoilLayout2D',
        'top_soil_layout': 'SoilLayout2D',
        'seem': 'Polyline',
        'return': 'List[SoilLayer2D]',
    },
    'gef_visualization': {
        'gef_data': "'GEFData'",
        'soil_layout_original': "'SoilLayout'",
        'soil_layout_user': "'SoilLayout'",
        'as_file': 'bool',
        'return': 'Union[str, File]',
    },
}



@pytest.mark.parametrize("dotted", sorted(EXPECTED))
def test_annotation_texts(annotations_of, dotted):
    annotations = annotations_of(module, dotted)
    assert {key: annotations.get(key) for key in EXPECTED[dotted]} == EXPECTED[dotted]
