"""Showing the guide: the window and the viewer get the prepared address; sizes, errors, a real window."""
import multiprocessing
import os
import pickle
import stat

import pytest

from conftest import run_python
from orvane_lib.account import guid
from peers.http_service import Reply
from tools.x_windows import find_window, send_close

TITLE = "Guide"
PAGE = "http://127.0.0.1:9/help/user guide.html"
PREPARED = "http://127.0.0.1:9/help/user%20guide.html"


class Recorder:
    """The window library or the viewer: records its calls in one list; `fail` names a call that raises."""

    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail

    def _record(self, name, args, kwargs):
        self.calls.append((name, args, kwargs))
        if name == self.fail:
            raise RuntimeError(name + " failed")
        return object()

    def create_window(self, *args, **kwargs):
        return self._record("create_window", args, kwargs)

    def start(self, *args, **kwargs):
        return self._record("start", args, kwargs)

    def open(self, *args, **kwargs):
        return self._record("open", args, kwargs)


@pytest.fixture
def webview(monkeypatch):
    recorder = Recorder()
    monkeypatch.setattr(guid, "webview", recorder)
    return recorder


@pytest.fixture
def viewer(monkeypatch):
    recorder = Recorder()
    monkeypatch.setattr(guid, "webbrowser", recorder)
    return recorder


@pytest.mark.parametrize(
    "args, kwargs, width, height",
    [
        ((PAGE,), {}, 1000, 1000),
        ((PAGE, 800), {}, 800, 1000),
        ((PAGE,), {"height": 600}, 1000, 600),
        ((), {"url": PAGE, "width": 10, "height": 20}, 10, 20),
        ((PAGE, 1.5, None), {}, 1.5, None),
    ],
)
def test_the_window_gets_title_prepared_address_and_sizes(webview, viewer, args, kwargs, width, height):
    assert guid.show_guide_process(*args, **kwargs) is None
    assert webview.calls == [
        ("create_window", (TITLE, PREPARED), {"width": width, "height": height}),
        ("start", (), {}),
    ]
    assert viewer.calls == []


@pytest.mark.parametrize("args, kwargs", [((PAGE,), {}), ((PAGE, 10, 10), {}), ((), {"url": PAGE, "height": 5})])
def test_the_viewer_gets_the_prepared_address_alone(webview, viewer, args, kwargs):
    assert guid.show_guide(*args, **kwargs) is None
    assert viewer.calls == [("open", (PREPARED,), {})]
    assert webview.calls == []


@pytest.mark.parametrize(
    "url, prepared",
    [
        ("a b  c", "a%20b%20%20c"),
        ("no-spaces", "no-spaces"),
        ("", ""),
        ("file:///Applications/Dictation/guide%20old.html", "file:///Applications/Dictation/guide%20old.html"),
    ],
)
def test_only_spaces_are_escaped(viewer, url, prepared):
    guid.show_guide(url)
    assert viewer.calls == [("open", (prepared,), {})]


class Address(str):
    """A caller's text subclass: its own replace is the one used."""

    def replace(self, old, new):
        return "own:" + str.replace(self, old, new)


def test_the_addresss_own_replace_prepares_it(webview):
    guid.show_guide_process(Address("a b"))
    assert webview.calls[0][1] == (TITLE, "own:a%20b")


@pytest.mark.parametrize("function", [guid.show_guide_process, guid.show_guide])
@pytest.mark.parametrize("url", [None, 5, b"bytes"])
def test_a_failed_preparation_shows_nothing(webview, viewer, function, url):
    with pytest.raises((AttributeError, TypeError)):
        function(url)
    assert webview.calls == viewer.calls == []


@pytest.mark.parametrize("fail, calls", [("create_window", ["create_window"]), ("start", ["create_window", "start"])])
def test_window_errors_reach_the_caller(webview, fail, calls):
    webview.fail = fail
    with pytest.raises(RuntimeError, match=fail):
        guid.show_guide_process(PAGE)
    assert [call[0] for call in webview.calls] == calls


def test_a_viewer_error_reaches_the_caller(viewer):
    viewer.fail = "open"
    with pytest.raises(RuntimeError, match="open failed"):
        guid.show_guide(PAGE)


@pytest.mark.parametrize("function", [guid.show_guide_process, guid.show_guide])
@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((PAGE, 1, 2, 3), {}), ((PAGE,), {"size": 3}), ((PAGE,), {"url": PAGE}), ((), {"width": 1})],
)
def test_argument_errors(webview, viewer, function, args, kwargs):
    with pytest.raises(TypeError):
        function(*args, **kwargs)
    assert webview.calls == viewer.calls == []


def test_display_functions_pickle_by_reference():
    for function in (guid.fetch_guide, guid.show_guide_process, guid.show_guide):
        assert pickle.loads(pickle.dumps(function)) is function


@pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs an X display (the suite runs under xvfb-run)")
@pytest.mark.timeout(60)
def test_a_real_guide_window_in_a_spawned_process(http_service, private_home):
    from Xlib import display as xdisplay

    http_service.route("/help/user%20guide.html", Reply(body="<h1>Guide</h1>"))
    # A host runs the window in a process of its own: the function is the process's target.
    process = multiprocessing.get_context("spawn").Process(
        target=guid.show_guide_process, args=(http_service.url("/help/user guide.html"),)
    )
    process.start()
    display = xdisplay.Display()
    try:
        [request] = http_service.wait_requests(1, "/help/", timeout=30)
        assert request.method == "GET" and request.path == "/help/user%20guide.html"
        window = find_window(display, TITLE, process.pid, timeout=10)
        assert window is not None, "the guide window did not appear"
        geometry = window.get_geometry()
        assert (geometry.width, geometry.height) == (1000, 1000)
        send_close(display, window)
        process.join(20)
        assert process.exitcode == 0
    finally:
        display.close()
        if process.is_alive():
            process.kill()
            process.join(5)
    assert any((private_home / ".cache").iterdir()), "the web view kept no cache in the test's home"


@pytest.mark.timeout(60)
def test_the_real_viewer_runs_the_browser_command(tmp_path):
    seen = tmp_path / "opened.txt"
    browser = tmp_path / "record-browser"
    browser.write_text(f"#!/usr/bin/python3\nimport sys\nopen({str(seen)!r}, 'a').write(repr(sys.argv[1:]) + '\\n')\n")
    browser.chmod(browser.stat().st_mode | stat.S_IXUSR)
    run = run_python(
        f"from orvane_lib.account import guid\nprint(guid.show_guide({PAGE!r}, 10, 10))",
        timeout=30,
        BROWSER=str(browser),
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout == "None\n"
    assert seen.read_text() == repr([PREPARED]) + "\n"
