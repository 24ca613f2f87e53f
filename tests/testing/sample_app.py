"""A small app under test, written as an app developer writes one: its
controller reads entities through the platform API and files through the
storage, and has a view the platform runs."""
from ostrel.api_v1 import API
from ostrel.core import File, OstrelController, Storage


class BridgeController(OstrelController):
    def span_names(self, bridge_id):
        bridge = API().get_entity(bridge_id)
        return [span.name for span in API().get_entity_children(bridge.id, entity_type_names=["Span"])]

    def rename(self, entity_id, name):
        return API().rename_entity(entity_id, name).name

    def archive(self, key, text):
        Storage().set(key, File.from_data(text), scope="workspace")
        return Storage().get(key, scope="workspace").getvalue()

    def stored_text(self, key):
        return Storage().get(key, scope="entity").getvalue()

    def listing(self):
        return sorted(Storage().list(scope="entity"))

    def summary_view(self, params, **kwargs):
        return {"count": params.count}
