"""The editor's own ask-for-a-text dialog, and the editor answered through real Tk dialogs."""
import tkinter as tk
import tkinter.font
import tkinter.messagebox
import tkinter.simpledialog

import pytest

from keyterm_harness import (
    REAL_ASKSTRING,
    answer_text,
    close_control,
    dialogs_of,
    newest_dialog,
    rename_button,
    row_button,
    rows,
    submit,
    type_into,
    when_shown,
)
from orvane_host import keyterm_store
from orvane_lib.voice_dictation import keyterm

pytestmark = pytest.mark.timeout(30)


def parent_on_screen(root, screen):
    """A window that reports `screen` as its screen size."""

    class Parent(tk.Toplevel):
        def winfo_screenwidth(self):
            return screen[0]

        def winfo_screenheight(self):
            return screen[1]

    parent = Parent(root)
    parent.geometry("200x100+0+0")
    parent.update()
    return parent


def dialog_widgets(parent):
    [dialog] = dialogs_of(parent)
    label, entry, button = dialog.pack_slaves()
    return dialog, label, entry, button


@pytest.mark.parametrize(
    "scale, screen, geometry, size",
    [
        (1, (1440, 900), "400x180+520+360", 13),
        (1.5, (1440, 900), "600x270+780+540", 19),
        (2, (1440, 900), "800x360+1040+720", 26),
        (1.25, (1366, 768), "500x225+603+367", 16),
        (1, (300, 150), "400x180+-50+-15", 13),
        (1.5, (300, 101), "600x270+-75+-60", 19),
    ],
)
def test_size_place_and_font_follow_the_scale_factor(keyterm_harness, monkeypatch, scale, screen, geometry, size):
    keyterm_harness.set_platform(True, scale)
    geometries = []

    class Dialog(tk.Toplevel):
        def geometry(self, text=None):
            geometries.append(text)
            return super().geometry(text)

    monkeypatch.setattr(keyterm, "Toplevel", Dialog)
    parent = parent_on_screen(keyterm_harness.root, screen)
    seen = []

    def look():
        dialog, label, entry, button = dialog_widgets(parent)
        fonts = {w.cget("font") for w in (label, entry, button)}
        seen.append(
            (
                len(fonts),
                tkinter.font.nametofont(entry.cget("font")).cget("size"),
                tkinter.font.nametofont(entry.cget("font")).cget("family"),
            )
        )
        close_control(dialog)

    keyterm_harness.ask(look, title="T", prompt="P", parent=parent)
    assert geometries == [geometry] and seen == [(1, size, "Helvetica")]


def test_layout_and_modality(keyterm_harness):
    parent = parent_on_screen(keyterm_harness.root, (1440, 900))
    seen = []

    def look():
        dialog, label, entry, button = dialog_widgets(parent)
        seen.append(
            (
                dialog.title(),
                str(dialog.transient()),
                dialog.grab_current(),
                label.cget("text"),
                [
                    (w.winfo_class(), w.pack_info()["padx"], w.pack_info()["pady"], w.pack_info()["fill"])
                    for w in (label, entry, button)
                ],
                button.cget("text"),
                entry.cget("width"),
            )
        )
        # No grab: the parent's own controls still take input while the dialog waits.
        clicks = []
        tk.Button(parent, command=lambda: clicks.append(1)).invoke()
        seen.append(clicks)
        close_control(dialog)

    keyterm_harness.ask(look, title="Title", prompt="Prompt:", parent=parent, initialvalue="x")
    assert seen == [
        (
            "Title",
            str(parent),
            None,
            "Prompt:",
            [("Label", 10, 10, "none"), ("Entry", 10, 5, "none"), ("Button", 0, 10, "none")],
            "OK",
            20,
        ),
        [1],
    ]


@pytest.mark.parametrize(
    "initial, act, result",
    [
        pytest.param("start", lambda d, e, b: b.invoke(), "start", id="submit-untouched"),
        pytest.param("start", lambda d, e, b: (type_into(e, ""), b.invoke()), "", id="submit-emptied"),
        pytest.param("start", lambda d, e, b: (type_into(e, "typed 你好"), b.invoke()), "typed 你好", id="submit-typed"),
        pytest.param(
            "start",
            lambda d, e, b: (type_into(e, "typed"), close_control(d)),
            "start",
            id="close-returns-the-initial-value",
        ),
        pytest.param(None, lambda d, e, b: close_control(d), "", id="close-without-initial-value"),
        pytest.param("start", lambda d, e, b: d.master.destroy(), None, id="parent-destroyed"),
    ],
)
def test_what_the_dialog_returns(keyterm_harness, initial, act, result):
    parent = parent_on_screen(keyterm_harness.root, (1440, 900))
    arguments = {"title": "T", "prompt": "P", "parent": parent}
    if initial is not None:
        arguments["initialvalue"] = initial
    starts = []

    def answer():
        dialog, label, entry, button = dialog_widgets(parent)
        starts.append(entry.get())
        act(dialog, entry, button)

    assert keyterm_harness.ask(answer, **arguments) == result
    assert starts == [initial if initial is not None else ""]
    parent.destroy()


def test_argument_errors():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'parent'"):
        REAL_ASKSTRING("T", "P")
    with pytest.raises(TypeError, match="takes from 3 to 4 positional arguments but 5 were given"):
        REAL_ASKSTRING("T", "P", None, "", "extra")


# The editor with the real dialogs


def real_dialogs(keyterm_harness, monkeypatch, own_dialog):
    monkeypatch.setattr(keyterm, "messagebox", tkinter.messagebox)
    monkeypatch.setattr(keyterm, "simpledialog", tkinter.simpledialog)
    monkeypatch.setattr(keyterm, "custom_askstring", REAL_ASKSTRING)
    keyterm_harness.set_platform(own_dialog)


def answer_message_box(keyterm_harness, button):
    def exists():
        return keyterm_harness.root.tk.call("winfo", "exists", ".__tk__messagebox") or None

    when_shown(
        keyterm_harness.root, exists, lambda _: keyterm_harness.root.tk.call(f".__tk__messagebox.{button}", "invoke")
    )


@pytest.mark.parametrize("own_dialog", [True, False])
def test_renaming_through_the_real_dialogs(keyterm_harness, monkeypatch, own_dialog):
    real_dialogs(keyterm_harness, monkeypatch, own_dialog)
    editor = keyterm_harness.make(positions={"Work": ["alpha"]}, name="Mine", keyterms=["m"])

    def rename():
        answer_text(keyterm_harness.root, editor, "Work")
        answer_message_box(keyterm_harness, "yes")
        rename_button(editor).invoke()

    keyterm_harness.open(editor, rename)
    assert editor.custom_name == "Work" and editor.positions == {"Work": ["m", "alpha"]}
    assert keyterm_store.calls == [("tag-1", "Work", '["m", "alpha"]', "{}")]


def test_cancelling_the_real_toolkit_dialog_warns_of_an_empty_name(keyterm_harness, monkeypatch):
    real_dialogs(keyterm_harness, monkeypatch, own_dialog=False)
    editor = keyterm_harness.make(name="Mine")

    def rename():
        answer_text(keyterm_harness.root, editor, "ignored", confirm=False)
        answer_message_box(keyterm_harness, "ok")
        rename_button(editor).invoke()

    keyterm_harness.open(editor, rename)
    assert editor.custom_name == "Mine" and keyterm_store.calls == []


@pytest.mark.parametrize("answer, stored", [("yes", []), ("no", ["a"])])
def test_deleting_through_the_real_question(keyterm_harness, monkeypatch, answer, stored):
    real_dialogs(keyterm_harness, monkeypatch, own_dialog=True)
    editor = keyterm_harness.make(name="Mine", keyterms=["a"])
    editor.committed_position.set("Mine")

    def delete():
        answer_message_box(keyterm_harness, answer)
        row_button(editor, 0, "Delete").invoke()

    keyterm_harness.open(editor, delete)
    assert editor.positions["Mine"] == stored and len(keyterm_store.calls) == 1


@pytest.mark.parametrize("close", ["host", "control"])
def test_the_editor_closing_under_the_words_dialog_keeps_the_words(keyterm_harness, monkeypatch, close):
    real_dialogs(keyterm_harness, monkeypatch, own_dialog=True)
    editor = keyterm_harness.make(name="Mine", keyterms=["a"], replace_map={"a": ["x", "y"]})
    editor.committed_position.set("Mine")

    def open_words():
        def close_editor(dialog):
            type_into(dialog.pack_slaves()[1], "changed")
            editor.on_close() if close == "host" else close_control(editor.editor_window)

        when_shown(keyterm_harness.root, lambda: newest_dialog(editor), close_editor)
        row_button(editor, 0, "Words").invoke()

    keyterm_harness.open(editor, open_words, close=False)
    assert editor.replace_map == {"a": ["x", "y"]} and keyterm_store.calls == []


def test_closing_the_own_words_dialog_stores_nothing(keyterm_harness, monkeypatch):
    real_dialogs(keyterm_harness, monkeypatch, own_dialog=True)
    stored = "abcdefghijklmnopqrstuvwxyz0123456789"
    editor = keyterm_harness.make(name="Mine", keyterms=["a"], replace_map={"a": [stored]})
    editor.committed_position.set("Mine")

    def open_words():
        answer_text(keyterm_harness.root, editor, "typed", confirm=False)
        row_button(editor, 0, "Words").invoke()
        assert rows(editor) == [("entry",), ("row", "a")]

    keyterm_harness.open(editor, open_words)
    assert editor.replace_map == {"a": [stored]} and keyterm_store.calls == []


@pytest.mark.parametrize(
    "outer, final, saved",
    [
        pytest.param(lambda dialog: submit(dialog, "Ours"), "Ours", ["Ours"], id="submitted"),
        # Closing gives back the name the dialog opened with.
        pytest.param(close_control, "Mine", [], id="closed"),
    ],
)
def test_rename_while_its_dialog_is_open_opens_no_other(keyterm_harness, monkeypatch, outer, final, saved):
    real_dialogs(keyterm_harness, monkeypatch, own_dialog=True)
    editor = keyterm_harness.make(positions={"Work": ["alpha"]}, name="Mine", keyterms=["m"])
    editor.committed_position.set("Mine")
    second_dialogs = []

    def close_a_second(first):
        # Runs only inside the wait of a dialog that the second click opened: its close control ends it at once.
        for dialog in dialogs_of(editor.editor_window):
            if dialog is not first:
                second_dialogs.append(dialog)
                close_control(dialog)

    def rename_again(first):
        pending = keyterm_harness.root.after(0, close_a_second, first)
        rename_button(editor).invoke()
        keyterm_harness.root.after_cancel(pending)
        outer(first)

    def rename():
        when_shown(keyterm_harness.root, lambda: (dialogs_of(editor.editor_window) or [None])[0], rename_again)
        rename_button(editor).invoke()
        assert rows(editor) == [("entry",), ("row", "m")] and editor.custom_checkbox.cget("text") == final

    keyterm_harness.open(editor, rename)
    assert second_dialogs == [] and editor.custom_name == final
    assert list(editor.position_vars) == ["Work", final] and editor.positions == {"Work": ["alpha"], final: ["m"]}
    assert editor.committed_position.get() == final
    assert [name for _, name, _, _ in keyterm_store.calls] == saved
