"""Every inner function of the product is named as Python names one: its maker's `__qualname__`, `.<locals>.`, its
`__name__`. Each is caught where its maker hands it on (to Tk, to a thread, to a toolkit's event or timer), with the
maker whose call was under way then; the editor's makers are called through wrappers on the editor itself, which it
calls as it calls its own methods."""
import tkinter
import types

import pytest

from gatelet_harness import Exited, Journal, ListQueue, Window, fake_desktop, fake_webview
from keyterm_harness import REAL_ASKSTRING, answer_text, rename_button
from orvane_lib.account import gatelet
from orvane_lib.voice_dictation import keyterm, marquel

pytestmark = pytest.mark.timeout(30)

MADE = {
    ("Keyterm.config_keyterm", "select_position"),
    ("Keyterm.config_keyterm", "close_window"),
    ("Keyterm.config_keyterm", "select_custom"),
    ("Keyterm.add_custom_checkbox_for_position", "select_custom"),
    ("Keyterm.edit_custom_name", "select_custom"),
    ("Keyterm.toggle_checkboxes", "copy_checked"),
    ("Keyterm.update_keyterm_view", "edit_term"),
    ("Keyterm.update_keyterm_view", "delete_term"),
    ("Keyterm.update_keyterm_view", "replace_term"),
    ("Keyterm.add_new_keyterm_entry", "hide_hint"),
    ("Keyterm.add_new_keyterm_entry", "show_hint"),
    ("Keyterm.add_new_keyterm_entry", "focus_entry"),
    ("Keyterm.add_new_keyterm_entry", "add_typed"),
    ("custom_askstring", "submit"),
    ("custom_askstring", "on_close"),
    ("on_open", "run"),
    ("show_error_message", "<lambda>"),
    ("login_process", "get_scene_wrap"),
    ("login_process", "on_closing_warp"),
}

EDITOR_MAKERS = [
    "config_keyterm",
    "update_keyterm_view",
    "add_new_keyterm_entry",
    "toggle_checkboxes",
    "add_custom_checkbox_for_position",
    "edit_custom_name",
]


class Makers:
    """The inner functions handed to Tk, each with the innermost maker under way when it was."""

    def __init__(self, monkeypatch):
        self.under_way = []
        self.made = []
        register = tkinter.Misc._register

        def recording(widget, function, *args):
            if isinstance(function, types.BuiltinFunctionType) and self.under_way:
                self.made.append((self.under_way[-1], function))
            return register(widget, function, *args)

        monkeypatch.setattr(tkinter.Misc, "_register", recording)

    def calling(self, maker, *bound):
        def call(*args, **kwargs):
            self.under_way.append(maker)
            try:
                return maker(*bound, *args, **kwargs)
            finally:
                self.under_way.pop()

        return call


def editor_inner_functions(keyterm_harness, monkeypatch):
    """Opens the editor twice, creating, renaming and copying into the custom position in between."""
    makers = Makers(monkeypatch)
    monkeypatch.setattr(keyterm, "custom_askstring", makers.calling(REAL_ASKSTRING))
    editor = keyterm_harness.make(positions={"Work": ["alpha"]})
    for name in EDITOR_MAKERS:
        setattr(editor, name, makers.calling(getattr(keyterm.Keyterm, name), editor))

    def create():
        answer_text(keyterm_harness.root, editor, "Mine")
        editor.add_custom_button.invoke()

    def rename():
        answer_text(keyterm_harness.root, editor, "Ours")
        rename_button(editor).invoke()

    def copy():
        editor.position_checkboxes["Work"].invoke()
        editor.copy_button.invoke()

    keyterm_harness.open(editor, create, rename, copy)
    keyterm_harness.open(editor)
    assert editor.custom_name == "Ours" and editor.positions["Ours"] == ["alpha"]
    return makers.made


def marquel_inner_functions(monkeypatch):
    started = []
    monkeypatch.setattr(marquel, "_thread", types.SimpleNamespace(start_new_thread=lambda f, args: started.append(f)))
    marquel.on_open(object())
    return [(marquel.on_open, f) for f in started]


def gatelet_inner_functions(monkeypatch):
    journal, window, roots = Journal(), Window(Journal()), []
    fakes = fake_desktop(journal)
    make_root = fakes.tkinter.Tk
    fakes.tkinter.Tk = lambda: roots.append(make_root()) or roots[-1]
    for name in ("tkinter", "messagebox", "sys", "os"):
        monkeypatch.setattr(gatelet, name, getattr(fakes, name))
    with pytest.raises(Exited):
        gatelet.show_error_message()
    for name in ("stop_event", "result_queue"):
        monkeypatch.setattr(gatelet, name, None, raising=False)
    monkeypatch.setattr(gatelet, "webview", fake_webview(journal, window))
    gatelet.login_process(ListQueue(journal))
    hooks = window.loaded.handlers + window.closing.handlers
    return [(gatelet.show_error_message, roots[0].scheduled)] + [(gatelet.login_process, f) for f in hooks]


def test_every_inner_function_is_named_after_its_maker(keyterm_harness, monkeypatch):
    made = (
        editor_inner_functions(keyterm_harness, monkeypatch)
        + marquel_inner_functions(monkeypatch)
        + gatelet_inner_functions(monkeypatch)
    )
    assert {(maker.__qualname__, f.__name__) for maker, f in made} == MADE
    assert [f.__qualname__ for _, f in made] == [f"{maker.__qualname__}.<locals>.{f.__name__}" for maker, f in made]
