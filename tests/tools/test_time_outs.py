"""A time-out fails its own test and the session goes on, also when it comes due while pytest builds a report
or while Tk waits for a key-term editor window."""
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


# The editor stays open, so the time-out's signal comes due while Tk waits
# and is handled as Tk enters the next Python callback, the watchdog's.
INNER_TK = """
import pytest

@pytest.mark.timeout(1)
def test_fails_while_tk_waits(keyterm_harness, monkeypatch):
    monkeypatch.setattr("keyterm_harness.WATCHDOG_MS", 3000)
    keyterm_harness.open(keyterm_harness.make(), close=False)

def test_after_it():
    pass
"""


@pytest.mark.timeout(60)
@pytest.mark.parametrize(
    "inner, failure",
    [(INNER, "ValueError: the test's own failure"), (INNER_TK, "Failed: Timeout")],
    ids=["report", "tk-wait"],
)
def test_a_time_out_fails_that_test_only(tmp_path, inner, failure):
    (tmp_path / "test_inner.py").write_text(inner)
    # The suite's conftest as the inner session's plugin, with its hooks and shared fixtures.
    run = subprocess.run(
        [
            sys.executable,
            "-m",
            "pytest",
            "-p",
            "conftest",
            "-p",
            "no:cacheprovider",
            "-q",
            "-o",
            "timeout_method=signal",
            "test_inner.py",
        ],
        cwd=tmp_path,
        env=python_env(),
        capture_output=True,
        text=True,
        timeout=50,
    )
    assert "INTERNALERROR" not in run.stdout + run.stderr
    assert failure in run.stdout
    assert run.stdout.splitlines()[-1].startswith("1 failed, 1 passed")
