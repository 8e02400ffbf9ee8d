"""The login process's parts with fakes where the exact calls matter: the
closing handler, the page handler, the window set-up and the error dialog."""
import logging
import threading

import pytest
import webview

from gatelet_harness import Event, Exited, Journal, ListQueue, Process, Window, fake_desktop, fake_webview
from orvane_lib.account import gatelet

MARKER = gatelet.FAILURE_MARKER


@pytest.fixture
def journal():
    return Journal()


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG)
    return lambda: [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "root"]


def test_closing_stops_queues_the_marker_and_closes(journal):
    window = Window(journal)
    assert gatelet.on_closing(Event(journal), window, ListQueue(journal)) is None
    assert journal.calls == [("set",), ("put", MARKER), ("destroy",)]


def test_closing_after_a_confirmed_login_does_not_close_again(journal):
    gatelet.on_closing(stop_event=Event(journal, is_set=True), window=Window(journal), result_queue=ListQueue(journal))
    assert journal.calls == [("set",), ("put", MARKER)]


def test_closing_ends_when_the_toolkit_runs_the_handler_again(journal):
    # The toolkit's close runs the closing handlers once more, from inside
    # the close the handler asked for.
    event, queue = Event(journal), ListQueue(journal)
    window = Window(journal)
    window.on_destroy = lambda: gatelet.on_closing(event, window, queue)
    gatelet.on_closing(event, window, queue)
    assert journal.calls == [("set",), ("put", MARKER), ("destroy",), ("set",), ("put", MARKER)]


def test_an_error_in_closing_leaves_the_later_steps_undone(journal):
    with pytest.raises(OSError):
        gatelet.on_closing(Event(journal), Window(journal), ListQueue(journal, put_error=OSError("closed")))
    assert journal.names() == ["set", "put"]


@pytest.fixture
def polls(monkeypatch):
    """Replaces the status polling with a recorder; `wait(n)` waits for n starts."""
    started = []
    arrived = threading.Condition()

    def record(*args):
        with arrived:
            started.append((threading.current_thread().daemon, args))
            arrived.notify_all()

    def wait(count):
        with arrived:
            assert arrived.wait_for(lambda: len(started) >= count, 5)
        return started

    monkeypatch.setattr(gatelet, "poll_login_status", record)
    return wait


def test_a_loaded_page_starts_a_polling_thread_with_its_credential(journal, polls, lines):
    window, event, queue = Window(journal, script="page-credential"), Event(journal), ListQueue(journal)
    assert gatelet.get_scene(window, event, queue) is None
    assert polls(1) == [(True, ("page-credential", event, queue, window))]
    assert journal.calls == [("evaluate_js", "window.loginCredential")]
    assert lines() == [("INFO", "login page: credential read")]


def test_each_page_load_starts_its_own_polling_thread(journal, polls):
    window, event, queue = Window(journal), Event(journal), ListQueue(journal)
    for value in ("first", ""):
        window.script = value
        gatelet.get_scene(window, stop_event=event, result_queue=queue)
    assert sorted(args[0] for _, args in polls(2)) == ["", "first"]


def test_a_toolkit_error_shows_the_dialog_process_then_queues_the_marker(journal, monkeypatch, lines):
    monkeypatch.setattr(gatelet, "Process", Process(journal))
    window = Window(journal, script=webview.WebViewException("script failed"))
    gatelet.get_scene(window, Event(journal), ListQueue(journal))
    assert journal.calls == [
        ("evaluate_js", "window.loginCredential"),
        ("Process", {"target": gatelet.show_error_message}),
        ("start",),
        ("join",),
        ("put", MARKER),
    ]
    assert lines() == [("DEBUG", "login page: web view error: script failed")]


def test_another_error_is_logged_and_nothing_else_happens(journal, monkeypatch, polls, lines):
    monkeypatch.setattr(gatelet, "Process", Process(journal))
    window = Window(journal, script=RuntimeError("page gone"))
    gatelet.get_scene(window, Event(journal), ListQueue(journal))
    assert journal.names() == ["evaluate_js"]
    assert lines() == [("DEBUG", "login page: handling failed: page gone")]


def test_an_error_in_the_toolkit_error_handler_leaves_get_scene(journal, monkeypatch):
    monkeypatch.setattr(gatelet, "Process", Process(journal))
    window = Window(journal, script=webview.WebViewException("script failed"))
    with pytest.raises(OSError):
        gatelet.get_scene(window, Event(journal), ListQueue(journal, put_error=OSError("closed")))


class Hooks:
    """Records what the window's hooks call."""

    def __init__(self, monkeypatch, journal):
        monkeypatch.setattr(gatelet, "get_scene", lambda *args: journal.record("get_scene", *args))
        monkeypatch.setattr(gatelet, "on_closing", lambda *args: journal.record("on_closing", *args))


@pytest.fixture
def login_window(monkeypatch, journal):
    """login_process with a fake toolkit whose window is `window`; the
    login-process variables are restored afterwards."""
    window = Window(journal)
    for name in ("stop_event", "result_queue"):
        monkeypatch.setattr(gatelet, name, None, raising=False)

    def run(queue, **errors):
        monkeypatch.setattr(gatelet, "webview", fake_webview(journal, window, **errors))
        return gatelet.login_process(queue)

    run.window = window
    return run


def test_the_login_process_shows_the_window_with_its_hooks(login_window, journal, monkeypatch):
    queue = ListQueue(journal)
    assert login_window(queue) is None
    window = login_window.window
    event = gatelet.stop_event
    assert gatelet.result_queue is queue and not event.is_set()
    assert journal.calls == [
        ("create_window", ("Sign in", gatelet.LOGIN_PAGE_URL), {"width": 1400, "height": 850}),
        ("start", {"args": (window, event, queue)}),
    ]
    [loaded] = window.loaded.handlers
    [closing] = window.closing.handlers
    assert (loaded.__name__, closing.__name__) == ("get_scene_wrap", "on_closing_warp")

    Hooks(monkeypatch, journal)
    journal.calls.clear()
    assert loaded() is None and closing() is None
    assert journal.calls == [("get_scene", window, event, queue), ("on_closing", event, window, queue)]
    with pytest.raises(TypeError, match=r"login_process.<locals>.get_scene_wrap\(\) takes 0 positional"):
        loaded(1)


def test_each_login_process_call_makes_its_own_hooks(login_window, journal):
    login_window(ListQueue(journal))
    login_window(ListQueue(journal))
    first, second = login_window.window.loaded.handlers
    assert first is not second


@pytest.mark.parametrize("where", ["create_error", "start_error"])
def test_a_toolkit_error_in_the_login_process_is_logged_and_ends_it(login_window, journal, lines, where):
    queue = ListQueue(journal)
    assert login_window(queue, **{where: webview.WebViewException("no GUI")}) is None
    assert queue.items == []
    assert lines() == [("DEBUG", "login window: web view error: no GUI")]


def test_another_error_in_the_login_process_passes_through(login_window, journal, lines):
    with pytest.raises(RuntimeError):
        login_window(ListQueue(journal), start_error=RuntimeError("Gtk couldn't be initialized"))
    assert lines() == []


@pytest.fixture
def desktop(monkeypatch, journal):
    fakes = fake_desktop(journal)
    for name in ("tkinter", "messagebox", "sys", "os"):
        monkeypatch.setattr(gatelet, name, getattr(fakes, name))
    return fakes


def test_the_error_dialog_shows_one_box_then_ends_the_process(desktop, journal):
    with pytest.raises(Exited):
        gatelet.show_error_message()
    assert journal.calls == [
        ("Tk",),
        ("withdraw",),
        ("after", 0),
        (
            "showerror",
            (
                "Login unavailable",
                "The login cannot go on. Please check your network connection and start the application again.",
            ),
            {},
        ),
        ("focus_force",),  # the scheduled call, run while the box is shown
        ("destroy",),
        ("flush", "stdout"),
        ("flush", "stderr"),
        ("_exit", 1),
    ]
    assert journal.scheduled_result == "focused"


def test_the_error_dialog_ends_the_process_even_when_the_console_is_gone(desktop, journal, monkeypatch):
    def broken():
        raise BrokenPipeError("console closed")

    monkeypatch.setattr(desktop.sys, "stdout", None)
    desktop.sys.stderr.flush = broken
    with pytest.raises(Exited):
        gatelet.show_error_message()
    assert journal.calls[-1] == ("_exit", 1)


def test_the_error_dialog_takes_no_argument(desktop, journal):
    with pytest.raises(TypeError):
        gatelet.show_error_message(1)
    assert journal.calls == []
