import pytest

import ostrel.external.word as word_module


@pytest.fixture
def word():
    return word_module


@pytest.fixture
def platform(office_platform, word):
    return office_platform(word)

