"""Real pointer input, through the X server's test extension: a click on a check box, then on the save button, and
bursts of clicks on the buttons that ask for the custom position's name."""
import time

import pytest
from Xlib import X
from Xlib import display as xdisplay
from Xlib.ext import xtest

from keyterm_harness import REAL_ASKSTRING, checked, dialogs_of, rename_button, submit
from orvane_host import keyterm_store
from orvane_lib.voice_dictation import keyterm

pytestmark = pytest.mark.timeout(30)


@pytest.fixture
def pointer():
    connection = xdisplay.Display()
    if not connection.has_extension("XTEST"):
        pytest.skip("the X server lacks the test extension")
    yield connection
    connection.close()


def click(pointer, widget, times=1):
    """Presses and releases the first button over the middle of `widget`, `times` times in a row."""
    widget.update()
    x = widget.winfo_rootx() + widget.winfo_width() // 2
    y = widget.winfo_rooty() + widget.winfo_height() // 2
    xtest.fake_input(pointer, X.MotionNotify, x=x, y=y)
    for _ in range(times):
        xtest.fake_input(pointer, X.ButtonPress, 1)
        xtest.fake_input(pointer, X.ButtonRelease, 1)
    pointer.sync()


def wait_until(widget, condition, seconds=3.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "the click had no effect"
        widget.update()
        time.sleep(0.01)


def test_clicking_a_check_box_and_the_save_button(keyterm_harness, pointer):
    keyterm_harness.set_platform(False)
    editor = keyterm_harness.make(positions={"Work": ["alpha"], "Home": ["gamma"]}, name="Mine", keyterms=["m"])
    seen = []

    def clicks():
        editor.editor_window.lift()
        click(pointer, editor.position_checkboxes["Home"])
        wait_until(editor.editor_window, lambda: checked(editor) == ["Home"])
        seen.append((editor.selected_position.get(), editor.copy_button.winfo_manager()))
        click(pointer, editor.save_button)
        wait_until(keyterm_harness.root, lambda: not editor.editor_window.winfo_exists())

    keyterm_harness.open(editor, clicks, close=False)
    assert seen == [("Home", "pack")]
    assert editor.committed_position.get() == "Home" and editor.get_keyterms() == (["gamma"], {})
    assert keyterm_store.calls == [("tag-1", "Mine", '["m"]', "{}")]


@pytest.fixture
def asked(monkeypatch):
    """The titles of the editor's own dialogs opened, real ones."""
    titles = []

    def counting_askstring(*args, **kwargs):
        titles.append(args[0])
        return REAL_ASKSTRING(*args, **kwargs)

    monkeypatch.setattr(keyterm, "custom_askstring", counting_askstring)
    return titles


def click_burst(keyterm_harness, pointer, editor, button, times, answer):
    """Clicks `button` `times` times in a row and answers the editor's dialogs with `answer`, the newest first, until
    the custom name is `answer` with no dialog left. The editor's own dialog takes no grab, so a later click of the
    burst reaches the button while the first click's dialog is open."""
    pending = [None]  # the round to come, cancelled once the clicks are answered

    def finished():
        return editor.custom_name == answer and not dialogs_of(editor.editor_window)

    def answer_the_newest():
        # Every click has reached Tk before a dialog is answered (update() makes a round trip to the server), so
        # a later click has had its chance to open a dialog of its own, which the next round answers.
        if not finished():
            pending[0] = keyterm_harness.root.after(10, answer_the_newest)
        pointer.sync()
        keyterm_harness.root.update()
        dialogs = dialogs_of(editor.editor_window)
        if dialogs:
            submit(dialogs[-1], answer)

    editor.editor_window.lift()
    click(pointer, button, times=times)
    pending[0] = keyterm_harness.root.after(10, answer_the_newest)
    try:
        wait_until(keyterm_harness.root, finished)
    finally:
        keyterm_harness.root.after_cancel(pending[0])


@pytest.mark.parametrize("times", [2, 3])
@pytest.mark.parametrize(
    "custom, button, answer, title, column, saves",
    [
        pytest.param(
            {},
            lambda editor: editor.add_custom_button,
            "Mine",
            "New custom position",
            ["Positions", "Work", "Save", "Mine", "Rename"],
            [("tag-1", "Mine", "[]", "{}")],
            id="new-custom-position",
        ),
        pytest.param(
            {"name": "Mine", "keyterms": ["m"]},
            rename_button,
            "Ours",
            "Rename the custom position",
            ["Positions", "Work", "Ours", "Rename", "Save"],
            [("tag-1", "Ours", '["m"]', "{}")],
            id="rename",
        ),
    ],
)
def test_a_burst_of_clicks_asks_once_and_acts_once(
    keyterm_harness, pointer, asked, times, custom, button, answer, title, column, saves
):
    editor = keyterm_harness.make(positions={"Work": ["alpha"]}, **custom)
    seen = []

    def burst():
        click_burst(keyterm_harness, pointer, editor, button(editor), times, answer)
        seen.append([w.cget("text") for w in editor.positions_frame.pack_slaves()])

    keyterm_harness.open(editor, burst)
    assert asked == [title]
    assert seen == [column]
    assert keyterm_store.calls == saves
