"""How far does a road embankment settle on soft soil?

An app's work, start to end: a soil profile from a borehole, a 1D settlement
model of it, the settlement program's results read back, and two views of
them as the platform would show them. Run it with `bash scripts/example.sh`.

The hosted platform is not here. Where the app would call on it, stand-ins
answer, as said at each step: the add-on service that writes the program's
input file, and the worker that runs the program.
"""
import json
from io import StringIO
from unittest import mock

from munch import Munch

from ostrel.core import Color, OstrelController
from ostrel.external import mardune
from ostrel.external.mardune import (
    CalculationModel, ConsolidationModel, MarduneAnalysis, Metadata, Model1D, OutputFileParser,
)
from ostrel.geo import Soil, SoilLayer, SoilLayout
from ostrel.testing import mock_MarduneAnalysis
from ostrel.views import DataGroup, DataItem, DataResult, DataStatus, DataView, TableResult, TableView

CLAY = Soil("Clay", Color(150, 110, 70), {"gamma_dry": 15.0, "gamma_wet": 16.5})
PEAT = Soil("Peat", Color(90, 60, 30), {"gamma_dry": 10.5, "gamma_wet": 11.0})
SAND = Soil("Sand", Color(230, 200, 120), {"gamma_dry": 18.0, "gamma_wet": 20.0})
ALLOWED_RESIDUAL_SETTLEMENT = 0.10  # m, after the road opens


def soil_profile():
    """The borehole's layers (levels in m); a sand lens too thin to model
    on its own is taken into the clay around it."""
    layout = SoilLayout([
        SoilLayer(CLAY, 0.0, -1.5),
        SoilLayer(SAND, -1.5, -1.6),
        SoilLayer(CLAY, -1.6, -3.0),
        SoilLayer(PEAT, -3.0, -5.5),
        SoilLayer(SAND, -5.5, -12.0),
    ])
    return layout.filter_layers_on_thickness(0.5, merge_adjacent_same_soil_layers=True)


def settlement_model(layout, embankment_height):
    model = Model1D(CalculationModel.NEN_KOPPEJAN, ConsolidationModel.TERZAGHI, create_default_materials=False)
    for soil in layout.filter_unique_soils():
        model.create_material(soil.name, soil.properties.gamma_dry, soil.properties.gamma_wet, soil.color)
    model.update_geometry(layout.bottom, [(layer.top_of_layer, layer.soil.name) for layer in layout.layers],
                          phreatic_level=-0.8)
    model.create_uniform_load("embankment", 0, 19.0, embankment_height, layout.top)
    model.set_calculation_times(100, 1000, 10000)  # days
    return model


def run_settlement_analysis(model):
    """On the platform: the add-on service writes the input file and a worker
    runs the program on it (execute waits for it)."""
    analysis = MarduneAnalysis(model.generate_input_file(Metadata("embankment.sli"), as_file=True))
    analysis.execute(timeout=300)
    return OutputFileParser(analysis.get_sld_file())


class EmbankmentController(OstrelController):
    @DataView("Settlement", duration_guess=30)
    def settlement_view(self, params, **kwargs):
        results = run_settlement_analysis(settlement_model(soil_profile(), params.height))
        residual = results.residual_times[1]
        final = results.vertical_results[1]["time_settlement_per_load"]["load_1"][-1]
        items = [DataItem("Final settlement", -final, suffix="m", number_of_decimals=2)]
        for days, settlement in zip(residual["Time"], residual["Settlement"]):
            too_much = -settlement > ALLOWED_RESIDUAL_SETTLEMENT
            items.append(DataItem(f"Residual after {days:.0f} days", -settlement, suffix="m", number_of_decimals=2,
                                  status=DataStatus.ERROR if too_much else DataStatus.SUCCESS))
        return DataResult(DataGroup(*items))

    @TableView("Soil profile")
    def profile_view(self, params, **kwargs):
        rows = [[layer.soil.name, layer.top_of_layer, layer.bottom_of_layer, round(layer.thickness, 2)]
                for layer in soil_profile().layers]
        return TableResult(rows, column_headers=["Soil", "Top [m]", "Bottom [m]", "Thickness [m]"])


def result_file():
    """A small result file of the settlement program, made up for this
    example: one vertical, its settlement in time, and the residual
    settlements (the program writes much more, which the parser skips)."""
    lines = [
        "FILENAME   : embankment.sli",
        "[Results]",
        "[Vertical]",
        "         0.000  =  X co-ordinate", "         0.000  =  Z co-ordinate",
        "[Time-Settlement per Load]",
        "      4  =  Time step count ", "      1  =  Load step count ",
        "     10.0000     -0.1210", "    100.0000     -0.2870",
        "   1000.0000     -0.4020", "  10000.0000     -0.4410",
        "[End of Time-Settlement per Load]",
        "[End of Vertical]",
        "[RESIDUAL SETTLEMENTS]",
        "[Column Indication]", "Vertical", "Time", "Settlement", "Part of final settlement",
        "[End of Column Indication]",
        "[DATA COUNT]", "      3 = Data count", "[END OF DATA COUNT]",
        "[RESIDUAL SETTLEMENT DATA]",
        "     1    100.0000     -0.1540      0.3492",
        "     1   1000.0000     -0.0390      0.0884",
        "     1  10000.0000     -0.0050      0.0113",
        "[END OF RESIDUAL SETTLEMENT DATA]",
        "[End of Results]",
    ]
    return "".join(line + "\r\n" for line in lines)


def show(title, payload):
    """A heading, then the payload as JSON: a line for each key, and a line
    for each entry of a list of lists or objects."""
    print(f"\n== {title}")
    for key, value in payload.items():
        if isinstance(value, list) and isinstance(value[0], (list, dict)):
            print(f"{json.dumps(key)}: [", *(f"  {json.dumps(entry)}" for entry in value), "]", sep="\n")
        else:
            print(f"{json.dumps(key)}: {json.dumps(value)}")


if __name__ == "__main__":
    params = Munch(height=2.5)  # what the user entered in the app's form
    layout = soil_profile()
    print("== Soil profile (the 10 cm sand lens at -1.5 m is taken into the clay)")
    for layer in layout.layers:
        print(f"{layer.soil.name:5} {layer.top_of_layer:6.1f} to {layer.bottom_of_layer:6.1f} m")

    # Outside the platform the add-on service refuses every job: a stand-in
    # records the request the model sends it and answers with a dummy file.
    requests = []

    def add_on_service(path, body, **kwargs):
        requests.append(body["input"])
        return {"input_file": "(the input file the service writes)"}

    with mock.patch.object(mardune, "_post_on_addon_endpoint", add_on_service):
        settlement_model(layout, params.height).generate_input_file(Metadata("embankment.sli"))
        request = requests[0]
        show(f"Request for the input file ({len(request)} settings; some of them)",
             {key: request[key] for key in ("calculation_model", "geometry", "other_loads", "residual_times")})

        # The worker is not here either: the package's test double for the
        # analysis hands over the result file above, and execute is skipped.
        # The views are called as the platform calls them.
        controller = EmbankmentController()
        analysis_double = mock_MarduneAnalysis(get_sld_file=StringIO(result_file()))
        with mock.patch.object(MarduneAnalysis, "execute"):
            data = analysis_double(EmbankmentController.settlement_view)(controller, params=params)
    table = EmbankmentController.profile_view(controller, params=params)

    # What the platform sends to the browser for each view.
    show("Data view payload", data._serialize())
    show('Table view payload (all under "table")', table._serialize()["table"])
