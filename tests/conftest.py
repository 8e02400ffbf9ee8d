import concurrent.futures
import os
import subprocess
import sys
from pathlib import Path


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


def run_python_repeatedly(code, runs, timeout=60, workers=4):
    """Runs `code` in `runs` fresh interpreters, a few at a time; returns the completed processes."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda _: run_python(code, timeout=timeout), range(runs)))

