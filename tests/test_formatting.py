"""The sources are formatted with the repository's settings."""
import subprocess
import sys

import pytest

from conftest import ROOT

FORMAT = [sys.executable, str(ROOT / "scripts" / "format"), "--check"]


def test_the_tree_is_formatted():
    run = subprocess.run(FORMAT, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"{run.stdout}{run.stderr}"


@pytest.mark.parametrize(
    "name, text, formatted",
    [
        ("unit.cpp", "int  twice(int x){return 2*x;}\n", False),
        ("unit.cpp", "int twice(int x) { return 2 * x; }\n", True),
        ("script", "#!/usr/bin/python3\nx = ( 1 )\n", False),
        ("script", "#!/usr/bin/python3\nx = 1\n", True),
        ("module.py", "def f( ):\n  return {'a':1}\n", False),
    ],
    ids=["c++", "c++-formatted", "python-script", "python-script-formatted", "python-module"],
)
def test_the_check_names_each_file_that_is_not_formatted(tmp_path, name, text, formatted):
    (tmp_path / name).write_text(text)
    run = subprocess.run([*FORMAT, str(tmp_path / name)], capture_output=True, text=True, timeout=60)
    assert (run.returncode == 0) == formatted, run.stdout + run.stderr
    if not formatted:
        assert name in run.stdout + run.stderr
        assert run.stderr.rstrip().endswith("not formatted: run scripts/format")
