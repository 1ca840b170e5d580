import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import Bench, CELLULARD, UBUSD  # noqa: E402


@pytest.fixture
def bench(tmp_path):
    if not (os.path.exists(CELLULARD) and os.path.exists(UBUSD)):
        pytest.skip("cellulard or ubusd not built")
    made = []

    def make(modems, marker=True, bus=True):
        b = Bench(tmp_path / f"b{len(made)}", modems, marker, bus)
        made.append(b)
        return b

    for i in range(8):
        (tmp_path / f"b{i}").mkdir()
    yield make
    for b in made:
        b.close()
