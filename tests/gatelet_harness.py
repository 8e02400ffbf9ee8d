"""Test harness of gatelet: doubles that record calls in order in a journal (a login window, queues, events,
processes and the toolkits), and test credentials."""
import pathlib
import queue as real_queue
import types

import jwt
import webview

from doubles import Registry

SIGNING_KEY = (pathlib.Path(__file__).parent / "fixtures" / "credential_signing_key.pem").read_text()


def credential(claims=None, **extra):
    """A test credential (an RS256 JWT signed with the test key)."""
    body = {"state": "active", "sub": "user-1"} if claims is None else dict(claims)
    body.update(extra)
    return jwt.encode(body, SIGNING_KEY, algorithm="RS256")


class Journal:
    """Records (name, args) of every call in one order across the doubles."""

    def __init__(self):
        self.calls = []

    def record(self, name, *args):
        self.calls.append((name,) + args)

    def names(self):
        return [call[0] for call in self.calls]


class Event:
    """An event that records its set and is-set calls."""

    def __init__(self, journal, is_set=False):
        self.journal = journal
        self.flag = is_set

    def is_set(self):
        return self.flag

    def set(self):
        self.journal.record("set")
        self.flag = True


class ListQueue:
    """A result queue: put records; get reads in order, or raises queue.Empty
    (after `on_empty`, which may make a value arrive)."""

    def __init__(self, journal=None, items=(), put_error=None):
        self.journal = journal
        self.items = list(items)
        self.put_error = put_error
        self.on_empty = None

    def put(self, value):
        if self.journal is not None:
            self.journal.record("put", value)
        if self.put_error is not None:
            raise self.put_error
        self.items.append(value)

    def get(self, block=True, timeout=None):
        if not self.items and self.on_empty is not None:
            self.on_empty()
        if not self.items:
            raise real_queue.Empty
        return self.items.pop(0)


class Window:
    """A login window. `script` is what evaluate_js returns, or an error it
    raises; with `on_destroy` set, destroy calls it, as the toolkit runs the
    closing handlers again when a window is closed."""

    def __init__(self, journal, script="credential", on_destroy=None):
        self.journal = journal
        self.script = script
        self.on_destroy = on_destroy
        self.loaded = Registry()
        self.closing = Registry()

    def evaluate_js(self, script):
        self.journal.record("evaluate_js", script)
        if isinstance(self.script, BaseException):
            raise self.script
        return self.script

    def destroy(self):
        self.journal.record("destroy")
        if self.on_destroy is not None:
            self.on_destroy()


class Process:
    """A process that records its construction, start, join, terminate; it
    is alive until `end()` is called or `alive_checks` is used up."""

    def __init__(self, journal, alive_checks=None, on_start=None):
        self.journal = journal
        self.alive_checks = alive_checks
        self.on_start = on_start

    def __call__(self, **options):
        self.journal.record("Process", options)
        return self

    def start(self):
        self.journal.record("start")
        if self.on_start is not None:
            self.on_start()

    def is_alive(self):
        if self.alive_checks is None:
            return True
        self.alive_checks -= 1
        return self.alive_checks >= 0

    def join(self):
        self.journal.record("join")

    def terminate(self):
        self.journal.record("terminate")


def fake_webview(journal, window, start_error=None, create_error=None):
    """The web-view toolkit: create_window hands out `window`."""

    def create_window(*args, **options):
        journal.record("create_window", args, options)
        if create_error is not None:
            raise create_error
        return window

    def start(**options):
        journal.record("start", options)
        if start_error is not None:
            raise start_error

    return types.SimpleNamespace(create_window=create_window, start=start, WebViewException=webview.WebViewException)


class Root:
    """The desktop toolkit's root window."""

    def __init__(self, journal):
        self.journal = journal
        self.scheduled = None

    def withdraw(self):
        self.journal.record("withdraw")

    def after(self, delay, function):
        self.journal.record("after", delay)
        self.scheduled = function

    def focus_force(self):
        self.journal.record("focus_force")
        return "focused"

    def destroy(self):
        self.journal.record("destroy")


class Exited(BaseException):
    """Stands for the end of the process (outside the general exception kind)."""


def fake_desktop(journal):
    """tkinter, messagebox, sys and os for show_error_message: `_exit` raises Exited."""
    roots = []

    def tk():
        journal.record("Tk")
        roots.append(Root(journal))
        return roots[-1]

    def showerror(*args, **options):
        journal.record("showerror", args, options)
        journal.scheduled_result = roots[-1].scheduled()

    def stream(name):
        return types.SimpleNamespace(flush=lambda: journal.record("flush", name))

    def exit_now(status):
        journal.record("_exit", status)
        raise Exited(status)

    return types.SimpleNamespace(
        tkinter=types.SimpleNamespace(Tk=tk),
        messagebox=types.SimpleNamespace(showerror=showerror),
        sys=types.SimpleNamespace(stdout=stream("stdout"), stderr=stream("stderr")),
        os=types.SimpleNamespace(_exit=exit_now),
    )
