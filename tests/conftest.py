import concurrent.futures
import contextlib
import os
import signal
import subprocess
import sys
import sysconfig
import threading
from pathlib import Path

import pytest

# The modules whose fixtures the tests share, registered here once: a test
# names a fixture and gets it from here, and a session-wide fixture is made
# once per session, not once per test module that imports it. Each fixture
# name is taken once across them (the last one registered would win).
pytest_plugins = [
    "cumulet_harness",
    "keyterm_harness",
    "pellora_harness",
    "peers.dictation_service",
    "peers.http_service",
]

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
    return subprocess.run(
        [sys.executable, "-c", code], env=python_env(**env), capture_output=True, text=True, timeout=timeout
    )


# The compilers our C++ is checked with: the build's, and clang with libc++ as on the host's platform.
COMPILERS = {"g++": ["c++"], "clang++/libc++": ["clang++", "-stdlib=libc++"]}


def syntax_check(compiler, arguments, source_text=None):
    """A syntax-only compile as the build compiles (C++17, warnings on, our headers and Python's) by `compiler` of
    COMPILERS, of the files or options in `arguments`; (return code, errors)."""
    command = COMPILERS[compiler] + [
        "-std=c++17",
        "-fsyntax-only",
        "-Wall",
        "-Wextra",
        f"-I{ROOT / 'src'}",
        f"-I{sysconfig.get_paths()['include']}",
        *arguments,
    ]
    run = subprocess.run(command, input=source_text, capture_output=True, text=True)
    return run.returncode, run.stderr


def run_python_repeatedly(code, runs, timeout=60, workers=4):
    """Runs `code` in `runs` fresh interpreters, a few at a time; returns the completed processes."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda _: run_python(code, timeout=timeout), range(runs)))


def in_thread(target, *args):
    """Runs target(*args) on a thread of its own, for 5 s at most: {"value": what it returned} or
    {"error": what it raised}; a failure when it hangs."""
    result = {}

    def body():
        try:
            result["value"] = target(*args)
        except BaseException as error:  # noqa: B036 - handed back to the test
            result["error"] = error

    thread = threading.Thread(target=body, daemon=True)
    thread.start()
    thread.join(5)
    assert not thread.is_alive(), f"{getattr(target, '__name__', target)} hangs"
    return result


def end_session(process):
    """Kills a process started with `start_new_session=True` and all that it
    started (its session: a dialog, a window's helpers), then reaps it."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # the session is over already
    process.communicate()


HOME_FOLDERS = {
    "HOME": ".",
    "XDG_CACHE_HOME": ".cache",
    "XDG_CONFIG_HOME": ".config",
    "XDG_DATA_HOME": ".local/share",
    "XDG_STATE_HOME": ".local/state",
}


@pytest.fixture
def private_home(tmp_path, monkeypatch):
    """A home folder in the test's temporary directory, for the test and the
    processes it starts: a web view keeps its cache and data there, not in
    the real home."""
    home = tmp_path / "home"
    for name, folder in HOME_FOLDERS.items():
        (home / folder).mkdir(parents=True, exist_ok=True)
        monkeypatch.setenv(name, str((home / folder).resolve()))
    return home


@contextlib.contextmanager
def _alarm_stopped(when):
    """Stops pytest-timeout's alarm (the signal method) for the block; after a
    setup or call phase it runs on with the time it had left. After the
    teardown no test code runs any more: it stays stopped."""
    remaining, _ = signal.setitimer(signal.ITIMER_REAL, 0)
    try:
        yield
    finally:
        if remaining and when != "teardown":
            signal.setitimer(signal.ITIMER_REAL, remaining)


# The time-out's alarm runs from a test's setup to its teardown. Had it gone
# off while pytest itself builds or writes a report, the failure would land
# in pytest's own code and end the whole session with INTERNALERROR; its
# clock stands still there instead.
@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    with _alarm_stopped(call.when):
        yield


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_logreport(report):
    with _alarm_stopped(report.when):
        yield
