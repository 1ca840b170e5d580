import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from minroot import MiniRoot  # noqa: E402


@pytest.fixture
def root(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root for a mount namespace")
    if not os.path.exists(os.path.join(os.environ["VAMO_ROOTFS"], "sbin", "uci")):
        pytest.skip("the uci command is not installed in VAMO_ROOTFS")
    return MiniRoot(tmp_path)
