"""Drives the key-term editor in real Tk windows from the test's own thread.

Tk runs in the test's main thread: a test schedules its steps with `after()` and then calls the blocking
`config_keyterm` (or `custom_askstring`), inside whose wait the steps run. Errors inside Tk callbacks reach
`report_callback_exception`, which the harness records; a test that leaves one unread fails. A watchdog
destroys every window a test left open, so a step that never ends its window fails instead of hanging.
"""
import copy
import json
import logging
import tkinter as tk
from tkinter import simpledialog
import types
from collections.abc import MutableMapping

import pytest

from orvane_host import keyterm_store
from orvane_lib.voice_dictation import keyterm

WATCHDOG_MS = 8000
# The watchdog is Tcl, not a Python callback: a time-out whose signal comes
# due as Tk enters a Python callback ends that callback before it starts,
# and tkinter keeps the error where the wait never looks.
WATCHDOG_FIRED = "keyterm_watchdog_fired"
WATCHDOG_SCRIPT = (
    "set %s 1; foreach w [winfo children .] {if {[winfo toplevel $w] eq $w} {destroy $w}}" % WATCHDOG_FIRED
)
# The module's own dialog, before any test replaces it.
REAL_ASKSTRING = keyterm.custom_askstring

# The module's own texts that the tests check.
WARNING_TITLE = "Key term"
NAME_WARNING_TITLE = "Position name"
CAP_NOTICE = (
    "Key-term limit",
    "The custom position holds at most 108 key terms; the terms beyond them were not added.",
)
CLASH = ("Name in use", "A position of this name exists. Make it the custom position, with its key terms?")
NAME_PROMPT = "Name of the custom position:"
EMPTY_STATE_TEXT = "No key terms"
ENTRY_HINT = "New key term"


ABSENT = object()


def config(positions=ABSENT, name=ABSENT, keyterms=ABSENT, replace_map=ABSENT, tag="tag-1"):
    """A configuration object in the host's format; a part not given is left out."""
    block = {k: v for k, v in (("name", name), ("keyterms", keyterms), ("replace_map", replace_map)) if v is not ABSENT}
    section = {"custom_position": block}
    if positions is not ABSENT:
        section["positions"] = positions
    return {"config_tag": tag, "keyterm_settings": section}


class HostMapping(MutableMapping):
    """A host's own mapping type: offers the mapping protocol only, no dict underneath."""

    def __init__(self, items=()):
        self._keys, self._values = [], []
        for key, value in dict(items).items():
            self[key] = value

    def __getitem__(self, key):
        for k, v in zip(self._keys, self._values):
            if k == key:
                return v
        raise KeyError(key)

    def __setitem__(self, key, value):
        for i, k in enumerate(self._keys):
            if k == key:
                self._values[i] = value
                return
        self._keys.append(key)
        self._values.append(value)

    def __delitem__(self, key):
        i = self._keys.index(key)
        del self._keys[i], self._values[i]

    def __iter__(self):
        return iter(list(self._keys))

    def __len__(self):
        return len(self._keys)


class Dialogs:
    """The module's message boxes and ask dialogs: records each call as (kind, args, kwargs) and answers
    from `answers`, in order (a callable answer is called first, inside the dialog's wait)."""

    def __init__(self):
        self.calls = []
        self.answers = []
        self.messagebox = types.SimpleNamespace(
            showwarning=self._box("showwarning"),
            showinfo=self._box("showinfo"),
            askyesno=self._box("askyesno", answers=True),
        )
        self.simpledialog = types.SimpleNamespace(askstring=self._box("askstring", answers=True))
        self.custom_askstring = self._box("custom_askstring", answers=True)

    def _box(self, kind, answers=False):
        def box(*args, **kwargs):
            self.calls.append((kind, args, kwargs))
            if not answers:
                return None
            assert self.answers, f"no answer scripted for {kind}{args}"
            answer = self.answers.pop(0)
            return answer() if callable(answer) else answer

        return box

    def kinds(self):
        return [kind for kind, _, _ in self.calls]

    def boxes(self):
        """The message boxes shown, as (kind, title, text), and any keyword arguments (a parent) after them."""
        return [
            (kind, *args) + ((kwargs,) if kwargs else ())
            for kind, args, kwargs in self.calls
            if kind in ("showwarning", "showinfo", "askyesno")
        ]


class Harness:
    """One test's view of the session root, the recorded dialogs, saves and callback errors."""

    def __init__(self, root, dialogs, caplog, monkeypatch):
        self.root = root
        self.dialogs = dialogs
        self.caplog = caplog
        self.monkeypatch = monkeypatch
        self.callback_errors = []

    # Building and opening

    def make(self, cfg=None, **parts):
        """A Keyterm over `cfg`, or over config() of copies of `parts` (the editor changes what it is
        given); the constructor's log line is dropped."""
        editor = keyterm.Keyterm(cfg if cfg is not None else config(**copy.deepcopy(parts)), self.root)
        self.caplog.clear()
        return editor

    def open(self, editor, *steps, close=True):
        """Runs config_keyterm with `steps` run in order inside its wait; then, unless a step ended the
        window, uses its close control. A failing step fails the test after config_keyterm returned."""
        failures = []

        def runner():
            try:
                editor.editor_window.update()
                for step in steps:
                    step()
                    if editor.editor_window.winfo_exists():
                        editor.editor_window.update()
            except BaseException as error:  # noqa: B036 - handed to the test below
                failures.append(error)
            finally:
                if (close or failures) and editor.editor_window.winfo_exists():
                    close_control(editor.editor_window)

        self.root.after(0, runner)
        with self._watchdog(failures):
            editor.config_keyterm()
        if failures:
            raise failures[0]

    def ask(self, *steps, **arguments):
        """custom_askstring(**arguments), with `steps` run in order inside its wait."""
        failures = []

        def runner():
            try:
                for step in steps:
                    self.root.update()
                    step()
            except BaseException as error:  # noqa: B036 - handed to the test below
                failures.append(error)
                for dialog in dialogs_of(arguments["parent"]):
                    dialog.destroy()

        self.root.after(0, runner)
        with self._watchdog(failures):
            result = REAL_ASKSTRING(**arguments)
        if failures:
            raise failures[0]
        return result

    def _watchdog(self, failures):
        tcl = self.root.tk

        class Watchdog:
            def __enter__(self):
                tcl.setvar(WATCHDOG_FIRED, 0)
                self.pending = tcl.call("after", WATCHDOG_MS, WATCHDOG_SCRIPT)

            def __exit__(self, *exc):
                tcl.call("after", "cancel", self.pending)
                if tcl.getboolean(tcl.getvar(WATCHDOG_FIRED)):
                    failures.append(AssertionError("a window stayed open past the watchdog"))

        return Watchdog()

    # What happened

    def saves(self):
        """The save calls so far, their JSON texts decoded (the empty text stays as it is)."""
        return [
            (tag, name, json.loads(terms), json.loads(words) if words else words)
            for tag, name, terms, words in keyterm_store.calls
        ]

    def log(self, level=logging.INFO):
        return [r.getMessage() for r in self.caplog.records if r.levelno == level]

    def take_callback_errors(self):
        errors, self.callback_errors[:] = list(self.callback_errors), []
        return errors

    def set_platform(self, macos, scale=1):
        self.monkeypatch.setattr(keyterm, "is_macos", lambda: macos)
        self.monkeypatch.setattr(keyterm, "get_scale_factor", lambda: scale)


def close_control(window):
    """What the window manager's close control does: runs the registered close-request handler."""
    window.tk.call(window.protocol("WM_DELETE_WINDOW"))


def when_shown(root, find, act, tries=300):
    """Runs act(window) once find() gives a window, looking every 10 ms inside whatever wait is running
    (a dialog's own wait included)."""

    def look(left):
        window = find()
        if window:
            act(window)
        elif left:
            root.after(10, look, left - 1)
        else:
            raise AssertionError("the dialog never appeared")

    root.after(10, look, tries)


def dialogs_of(parent):
    return [w for w in parent.winfo_children() if isinstance(w, tk.Toplevel)]


def checked(editor):
    """The names whose holders are true."""
    return [name for name, holder in editor.position_vars.items() if holder.get()]


def shown(widget):
    """The widget is in its parent's packing list."""
    return widget.winfo_manager() == "pack"


PAGE_TAG = "keyterm_page"


def pages(editor):
    """The frames that hold the key-term list, in order: inner_frame, then the further pages of a long list."""
    canvas = editor.canvas
    return [editor.inner_frame] + [
        canvas.nametowidget(canvas.itemcget(item, "window")) for item in canvas.find_withtag(PAGE_TAG)
    ]


def list_children(editor):
    return [child for page in pages(editor) for child in page.winfo_children()]


def rows(editor):
    """The key-term list as it is shown: ("entry",) for the entry row, ("row", text) for an editable row,
    ("line", text) for a read-only line, ("empty",) for the empty-state label."""
    shown_rows = []
    for child in list_children(editor):
        kind = child.winfo_class()
        if kind == "TSeparator":
            continue
        if kind == "Label":
            text = child.cget("text")
            shown_rows.append(("empty",) if text == EMPTY_STATE_TEXT else ("line", text))
        elif any(c.winfo_class() == "Entry" for c in descendants(child)):
            shown_rows.append(("entry",))
        else:
            shown_rows.append(("row", child.winfo_children()[0].cget("text")))
    return shown_rows


def row_button(editor, index, caption):
    """The button `caption` of editable row `index` (0: the first key term)."""
    frames = [c for c in list_children(editor) if c.winfo_class() == "Frame"][1:]
    return next(b for b in frames[index].winfo_children() if b.winfo_class() == "Button" and b.cget("text") == caption)


def rename_button(editor):
    """The edit-name button (the editor keeps it in no attribute)."""
    return next(w for w in editor.positions_frame.pack_slaves() if w.cget("text") == "Rename")


def entry_row(editor):
    """(entry, add button, hint label) of the editable list."""
    outer = editor.inner_frame.winfo_children()[0]
    group = outer.winfo_children()[0]
    entry = next(c for c in group.winfo_children() if c.winfo_class() == "Entry")
    button = next(c for c in group.winfo_children() if c.winfo_class() == "Button")
    hint = next(c for c in group.winfo_children() if c.winfo_class() == "Label")
    return entry, button, hint


def type_into(entry, text):
    """Replaces what `entry` holds with `text`."""
    entry.delete(0, "end")
    entry.insert(0, text)


def submit(dialog, text):
    """Answers the editor's own text dialog with `text` through its button."""
    label, entry, button = dialog.pack_slaves()
    type_into(entry, text)
    button.invoke()


def newest_dialog(editor):
    """The newest dialog over the editor window, or None."""
    return (dialogs_of(editor.editor_window) or [None])[-1]


def answer_text(root, editor, text, confirm=True):
    """Answers the next ask dialog over the editor window, the toolkit's or the editor's own, with `text`; unless
    `confirm`, types it and then cancels or closes the dialog."""

    def act(dialog):
        if isinstance(dialog, simpledialog.Dialog):
            type_into(dialog.entry, text)
            dialog.ok() if confirm else dialog.cancel()
        elif confirm:
            submit(dialog, text)
        else:
            type_into(dialog.pack_slaves()[1], text)
            close_control(dialog)

    when_shown(root, lambda: newest_dialog(editor), act)


def descendants(widget):
    """Every widget below `widget`, depth first."""
    for child in widget.winfo_children():
        yield child
        yield from descendants(child)


@pytest.fixture(scope="session")
def tk_root():
    """The host's main window, one for the whole session: the editor makes its holders on the default root,
    so every editor of the session works on this one."""
    root = tk._default_root
    if root is None:
        root = tk.Tk()
        root.title("host")
        root.geometry("240x120+0+0")
        root.update()
    return root


@pytest.fixture
def keyterm_harness(tk_root, caplog, monkeypatch):
    dialogs = Dialogs()
    monkeypatch.setattr(keyterm, "messagebox", dialogs.messagebox)
    monkeypatch.setattr(keyterm, "simpledialog", dialogs.simpledialog)
    monkeypatch.setattr(keyterm, "custom_askstring", dialogs.custom_askstring)
    monkeypatch.setattr(keyterm, "is_macos", lambda: True)
    monkeypatch.setattr(keyterm, "get_scale_factor", lambda: 1)
    keyterm_store.calls.clear()
    caplog.set_level(logging.INFO)
    s = Harness(tk_root, dialogs, caplog, monkeypatch)
    tk_root.report_callback_exception = lambda kind, error, traceback: s.callback_errors.append(error)
    yield s
    for window in tk_root.winfo_children():
        if isinstance(window, tk.Toplevel):
            window.destroy()
    unread, s.callback_errors[:] = list(s.callback_errors), []
    assert not unread, f"errors in Tk callbacks: {unread!r}"


def terms(n, prefix="t"):
    """n distinct valid key terms."""
    return [f"{prefix}{chr(97 + i // 26)}{chr(97 + i % 26)}" for i in range(n)]


def deep(value):
    return copy.deepcopy(value)
