"""`login` end to end: a real login window (pywebview under the test
display) in a child process, the local HTTP service as the login page, the
status service and the login server, and the real error dialog."""
import json
import os
import socket
import subprocess
import sys

import pytest

from conftest import end_session, python_env
from gatelet_harness import credential
from gatelet_child_harness import digest
from peers.http_service import Reply
from tools.x_windows import close_window

TOKEN = credential()
WINDOW_TITLE, DIALOG_TITLE = "Sign in", "Login unavailable"


def page(token):
    return (
        "<!doctype html><html><head><title>Sign in</title></head><body><p>Scan the code to sign in.</p>"
        f"<script>window.loginCredential = {json.dumps(token)};</script></body></html>"
    )


@pytest.fixture
def site(http_service, tmp_path):
    """The login page yields TOKEN; the status service answers `status(...)`."""

    class Site:
        data = tmp_path / "data"
        env = {
            "ORVANE_LOGIN_SERVER_ADDRESS": http_service.url("/"),
            "ORVANE_LOGIN_PAGE_URL": http_service.route("/login", Reply(body=page(TOKEN))),
            "ORVANE_LOGIN_STATUS_URL": http_service.url("/login/status/"),
            "ORVANE_DATA_DIR": str(tmp_path / "data"),
        }

        @staticmethod
        def status(*replies):
            http_service.route("/login/status/", *replies)

        @staticmethod
        def page_loads():
            return len(http_service.requests_to("/login?")) + len(
                [r for r in http_service.requests if r.path == "/login"]
            )

    Site.status(Reply(body={"status": 201}), Reply(body={"status": 200}))
    return Site


@pytest.fixture
def gatelet_child(private_home):
    """Starts child interpreters that run `gatelet_child_harness.<call>`; each is
    ended with every process it started (the login window, the dialog, the
    web view's helpers) when the test ends, however it ends."""
    started = []

    def start(call, env, without=()):
        environment = python_env(**env)
        for name in without:
            environment.pop(name, None)
        code = f"import gatelet_child_harness; gatelet_child_harness.{call}"
        process = subprocess.Popen(
            [sys.executable, "-c", code],
            env=environment,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            start_new_session=True,
        )
        started.append(process)
        return process

    yield start
    for process in started:
        end_session(process)


def finish(process, timeout=40):
    """The child's exit status, result lines, output and error output; a
    child that has not ended within `timeout` seconds is ended and fails the test."""
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        end_session(process)
        pytest.fail(f"the child did not end within {timeout} s")
    assert TOKEN not in out and TOKEN not in err
    return process.returncode, [json.loads(line) for line in out.splitlines() if line.startswith("{")], out, err


def login_result(value, first_run, reachability_tests):
    return {
        "value": digest(value),
        "marker": value == "LOGIN_FAILED",
        "first_run": first_run,
        "reachability_tests": reachability_tests,
    }


@pytest.mark.timeout(60)
@pytest.mark.parametrize("start_method", [None, "spawn"], ids=["default", "spawn"])
def test_a_login_is_confirmed_cached_and_then_reused(site, http_service, gatelet_child, start_method):
    code, results, _, err = finish(gatelet_child(f"login(calls=2, start_method={start_method!r})", site.env))
    assert code == 0, err
    assert results == [login_result(TOKEN, True, 1), login_result(TOKEN, False, 0), {"stored": digest(TOKEN)}]
    assert [r.path for r in http_service.requests] == ["/login", "/login/status/" + TOKEN, "/login/status/" + TOKEN]
    if start_method is None:  # the login process logs to the same console
        assert "LOG DEBUG root login status: pending" in err and "LOG INFO root login page: credential read" in err
    assert "RecursionError" not in err


@pytest.mark.timeout(60)
def test_closing_the_window_gives_the_failure_marker_and_caches_it(site, http_service, gatelet_child):
    site.status(Reply(body={"status": 201}))
    process = gatelet_child("login()", site.env)
    try:
        http_service.wait_requests(1, "/login/status/", timeout=30)
        assert close_window(WINDOW_TITLE, process.pid)
    finally:
        code, results, _, err = finish(process)
    assert code == 0, err
    assert results == [login_result("LOGIN_FAILED", True, 1), {"stored": digest("LOGIN_FAILED")}]
    assert "RecursionError" not in err and err.count("LOG DEBUG root login status: done") == 0


@pytest.mark.timeout(60)
def test_without_a_display_the_login_gives_the_failure_marker(site, http_service, gatelet_child):
    code, results, _, err = finish(gatelet_child("login()", site.env, without=("DISPLAY", "WAYLAND_DISPLAY")))
    assert code == 0, err
    assert results == [login_result("LOGIN_FAILED", True, 1), {"stored": digest("LOGIN_FAILED")}]
    assert http_service.requests == []


def refused_address():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/"


@pytest.mark.timeout(60)
def test_an_unreachable_server_prints_one_line_shows_the_dialog_and_exits_1(site, http_service, gatelet_child):
    address = refused_address()
    env = dict(site.env, ORVANE_LOGIN_SERVER_ADDRESS=address)
    # Buffered output, as when the host's console is a pipe: the line must
    # still be written before the process ends.
    process = gatelet_child("login()", env, without=("PYTHONUNBUFFERED",))
    try:
        assert close_window(DIALOG_TITLE, process.pid)
    finally:
        code, results, out, err = finish(process)
    assert code == 1, err
    assert out.splitlines() == [f"Login server {address} is unreachable; exiting"]
    assert len("Login server ") + len(" is unreachable; exiting") == 37
    assert not site.data.exists() and http_service.requests == []


@pytest.mark.timeout(60)
@pytest.mark.parametrize("start_method", [None, "spawn"], ids=["default", "spawn"])
def test_a_page_toolkit_error_shows_the_dialog_in_a_process_of_its_own(site, gatelet_child, start_method):
    process = gatelet_child(f"page_error(start_method={start_method!r})", site.env)
    try:
        assert close_window(DIALOG_TITLE, process.pid)
    finally:
        code, results, _, err = finish(process)
    assert code == 0, err
    assert results == [{"dialog_exitcode": 1, "queued": True}]
    assert "LOG DEBUG root login page: web view error: script failed" in err


def test_a_child_interpreter_sees_the_test_settings(site):
    env = python_env(**site.env)
    run = subprocess.run(
        [sys.executable, "-c", "from orvane_lib.account import gatelet as g; print(g.LOGIN_PAGE_URL, g.CACHE_FILE)"],
        env=env,
        capture_output=True,
        text=True,
        timeout=30,
    )
    assert run.stdout.split() == [
        site.env["ORVANE_LOGIN_PAGE_URL"],
        os.path.join(site.env["ORVANE_DATA_DIR"], "login_cache.json"),
    ]


@pytest.mark.timeout(60)
def test_a_spawn_login_leaves_nothing_behind_at_exit(site, gatelet_child):
    # The login process is terminated once its result has arrived; what it
    # made must not outlive it (the resource tracker would report it at exit).
    code, results, _, err = finish(gatelet_child("quiet_login('spawn')", site.env))
    assert (code, err) == (0, "")
    assert results == [{"value": digest(TOKEN), "first_run": True}]
