"""A time-out fails its own test and the session goes on, also when it comes due while pytest builds a report."""
import subprocess
import sys

import pytest

from conftest import python_env

# pytest calls a callable `__tracebackhide__` while it builds the failure's
# report: here that outlasts the test's time-out.
INNER = """
import time, pytest

def slow_to_hide(excinfo):
    time.sleep(3)
    return False

@pytest.mark.timeout(1)
def test_fails_while_its_report_is_built():
    __tracebackhide__ = slow_to_hide
    raise ValueError("the test's own failure")

def test_after_it():
    pass
"""


@pytest.mark.timeout(60)
def test_a_time_out_due_while_a_report_is_built_fails_that_test_only(tmp_path):
    (tmp_path / "test_inner.py").write_text(INNER)
    # The suite's conftest as the inner session's plugin, with its hooks.
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "conftest", "-p", "no:cacheprovider", "-q",
                          "-o", "timeout_method=signal", "test_inner.py"],
                         cwd=tmp_path, env=python_env(), capture_output=True, text=True, timeout=50)
    assert "INTERNALERROR" not in run.stdout + run.stderr
    assert "ValueError: the test's own failure" in run.stdout
    assert run.stdout.splitlines()[-1].startswith("1 failed, 1 passed")
