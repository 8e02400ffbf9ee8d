"""`pip install` builds and installs the same modules as the CMake tree."""
import subprocess
import sys

import pytest

from conftest import ROOT


@pytest.mark.timeout(900)
def test_pip_install_into_a_venv_imports_every_module(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run(
        [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet", str(ROOT)],
        check=True,
        cwd=tmp_path,
        capture_output=True,
    )
    built = sorted(
        p.relative_to(ROOT / "build" / "python").with_suffix("").with_suffix("")
        for p in (ROOT / "build" / "python").rglob("*.so")
    )
    names = [".".join(p.parts) for p in built]
    assert names, "the CMake tree holds no module"
    code = "import importlib, sys\nfor n in sys.argv[1:]: print(importlib.import_module(n).__file__)"
    run = subprocess.run(
        [str(python), "-c", code, *names],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        env={"PYTHONPATH": str(ROOT / "stand_ins"), "PATH": "/usr/bin:/bin"},
    )
    assert run.returncode == 0, run.stderr
    assert all(str(venv) in line for line in run.stdout.splitlines())
