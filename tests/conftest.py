import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
IMPORT_PATH = [ROOT / "build" / "python", ROOT / "build" / "tests_python", ROOT / "stand_ins", ROOT / "tests"]


def python_env(**overrides):
    """The environment of a child interpreter that imports what the tests import."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(str(p) for p in IMPORT_PATH)
    env.update(overrides)
    return env


def run_python(code, timeout=60, **env):
    """Runs `code` in a fresh interpreter; returns the completed process."""
    return subprocess.run([sys.executable, "-c", code], env=python_env(**env), capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture
def python_child():
    return run_python
