import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("VAMO_SOURCE", os.path.join(
    os.path.dirname(__file__), *[".."] * 5)), "tests", "lib"))
