"""Real pointer input, through the X server's test extension: a click on a check box, then on the save button."""
import time

import pytest
from Xlib import X
from Xlib import display as xdisplay
from Xlib.ext import xtest

from keyterm_harness import checked, session, tk_root  # noqa: F401 - fixtures
from orvane_host import keyterm_store

pytestmark = pytest.mark.timeout(30)


@pytest.fixture
def pointer():
    connection = xdisplay.Display()
    if not connection.has_extension("XTEST"):
        pytest.skip("the X server lacks the test extension")
    yield connection
    connection.close()


def click(pointer, widget):
    """Presses and releases the first button over the middle of `widget`."""
    widget.update()
    x = widget.winfo_rootx() + widget.winfo_width() // 2
    y = widget.winfo_rooty() + widget.winfo_height() // 2
    xtest.fake_input(pointer, X.MotionNotify, x=x, y=y)
    xtest.fake_input(pointer, X.ButtonPress, 1)
    xtest.fake_input(pointer, X.ButtonRelease, 1)
    pointer.sync()


def wait_until(widget, condition, seconds=3.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "the click had no effect"
        widget.update()
        time.sleep(0.01)


def test_clicking_a_check_box_and_the_save_button(session, pointer):
    session.set_platform(False)
    editor = session.make(positions={"Work": ["alpha"], "Home": ["gamma"]}, name="Mine", keyterms=["m"])
    seen = []

    def clicks():
        editor.editor_window.lift()
        click(pointer, editor.position_checkboxes["Home"])
        wait_until(editor.editor_window, lambda: checked(editor) == ["Home"])
        seen.append((editor.selected_position.get(), editor.copy_button.winfo_manager()))
        click(pointer, editor.save_button)
        wait_until(session.root, lambda: not editor.editor_window.winfo_exists())
    session.open(editor, clicks, close=False)
    assert seen == [("Home", "pack")]
    assert editor.committed_position.get() == "Home" and editor.get_keyterms() == (["gamma"], {})
    assert keyterm_store.calls == [("tag-1", "Mine", '["m"]', "{}")]
