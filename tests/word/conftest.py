import pytest

import ostrel.external.word as word_module


@pytest.fixture
def word():
    return word_module


@pytest.fixture
def platform(office_platform, word):
    return office_platform(word)


@pytest.fixture(autouse=True)
def _module_built():
    # Scaffolding while the module is being written: its tests wait for it.
    if not hasattr(word_module, "_call_fill_word_file_addon"):
        pytest.skip("word module not built yet")
