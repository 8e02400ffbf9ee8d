"""The editor window: geometry, layout, the state it opens in, its close paths and the canvas handler."""
import tkinter as tk
from tkinter import ttk

import pytest

from keyterm_harness import checked, close_control, rows, shown
from orvane_host import keyterm_store
from orvane_lib.voice_dictation import keyterm

pytestmark = pytest.mark.timeout(30)

POSITIONS = {"Work": ["alpha", "beta"], "Home": ["gamma"]}


def recording_toplevel(screen=None):
    """A Toplevel that records its geometry texts and, given `screen`, reports that screen size."""

    class RecordingToplevel(tk.Toplevel):
        geometries = []

        def geometry(self, text=None):
            if text is not None:
                self.geometries.append(text)
            return super().geometry(text)

        if screen is not None:

            def winfo_screenwidth(self):
                return screen[0]

            def winfo_screenheight(self):
                return screen[1]

    return RecordingToplevel


@pytest.mark.parametrize(
    "macos, scale, screen, expected",
    [
        (False, 1, (1440, 900), "800x550+320+200"),
        (False, 2, (1440, 900), "800x550+320+200"),
        (True, 1, (1440, 900), "800x550+320+175"),
        (True, 1.5, (1440, 900), "1200x825+480+262"),
        (True, 2, (1440, 900), "1600x1100+640+350"),
        (True, 1.25, (1366, 768), "1000x687+353+136"),
        (False, 1, (700, 400), "800x550+-50+-50"),
        (True, 1.5, (700, 400), "1200x825+-75+-113"),
    ],
)
def test_geometry(keyterm_harness, monkeypatch, macos, scale, screen, expected):
    keyterm_harness.set_platform(macos, scale)
    window_class = recording_toplevel(screen)
    monkeypatch.setattr(keyterm, "Toplevel", window_class)
    editor = keyterm_harness.make(positions=POSITIONS)
    keyterm_harness.open(editor)
    assert window_class.geometries == [expected]


def test_geometry_on_the_real_screen(keyterm_harness):
    keyterm_harness.set_platform(False)
    editor = keyterm_harness.make(positions=POSITIONS)
    seen = []

    def look():
        window = editor.editor_window
        x = (window.winfo_screenwidth() - 800) // 2
        y = (window.winfo_screenheight() - 500) // 2
        seen.append((window.geometry(), f"800x550+{x}+{y}", window.title()))

    keyterm_harness.open(editor, look)
    [(actual, expected, title)] = seen
    assert actual == expected and title == "Key terms"


def pack(widget):
    info = widget.pack_info()
    return {k: info[k] for k in ("side", "fill", "expand", "padx", "pady")}


def test_layout(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m"])
    seen = {}

    def look():
        window = editor.editor_window
        seen["window"] = (str(window.transient()), window.pack_slaves(), window.grab_current())
        seen["positions_frame"] = (
            pack(editor.positions_frame),
            editor.positions_frame.cget("padx"),
            editor.positions_frame.cget("pady"),
        )
        seen["keyterm_frame"] = (
            pack(editor.keyterm_frame),
            editor.keyterm_frame.cget("padx"),
            editor.keyterm_frame.cget("bg"),
        )
        seen["keyterm_slaves"] = editor.keyterm_frame.pack_slaves()
        seen["canvas"] = (pack(editor.canvas), editor.canvas.cget("background"), int(editor.canvas.cget("borderwidth")))
        seen["scrollbar"] = (pack(editor.scrollbar), str(editor.scrollbar.cget("orient")))
        seen["item"] = (
            editor.canvas.type(editor.inner_frame_item),
            editor.canvas.coords(editor.inner_frame_item),
            editor.canvas.itemcget(editor.inner_frame_item, "anchor"),
            editor.canvas.itemcget(editor.inner_frame_item, "window"),
        )
        seen["headings"] = (
            editor.positions_label.cget("font"),
            editor.keyterm_label.cget("font"),
            editor.keyterm_label.cget("bg"),
            editor.positions_label.cget("text"),
            editor.keyterm_label.cget("text"),
        )
        seen["left_column"] = [
            (w.winfo_class(), w.cget("text"), w.pack_info()["pady"], w.pack_info()["side"])
            for w in editor.positions_frame.pack_slaves()
        ]
        seen["save"] = (editor.save_button.pack_info()["padx"], editor.save_button.cget("bg"))

    keyterm_harness.open(editor, look)

    window = editor.editor_window
    assert seen["window"][0] == str(keyterm_harness.root) and seen["window"][2] is None
    assert seen["window"][1] == [editor.positions_frame, editor.keyterm_frame]
    assert seen["positions_frame"] == ({"side": "left", "fill": "y", "expand": 0, "padx": 1, "pady": 1}, 10, 10)
    assert seen["keyterm_frame"] == (
        {"side": "right", "fill": "both", "expand": 1, "padx": 0, "pady": 0},
        10,
        "#f7f7f7",
    )
    assert seen["keyterm_slaves"] == [editor.keyterm_label, editor.canvas, editor.scrollbar]
    assert seen["canvas"] == ({"side": "left", "fill": "both", "expand": 1, "padx": 0, "pady": 0}, "#f7f7f7", 0)
    assert seen["scrollbar"] == ({"side": "right", "fill": "y", "expand": 0, "padx": 0, "pady": 0}, "vertical")
    assert seen["item"] == ("window", [0.0, 0.0], "nw", str(editor.inner_frame))
    assert isinstance(editor.inner_frame, ttk.Frame) and isinstance(editor.scrollbar, ttk.Scrollbar)
    heading = seen["headings"]
    assert heading[0] == heading[1] and heading[2] == "#f7f7f7" and heading[3:] == ("Positions", "Key terms")
    assert seen["left_column"] == [
        ("Label", "Positions", 0, "top"),
        ("Checkbutton", "Work", 4, "top"),
        ("Checkbutton", "Home", 4, "top"),
        ("Checkbutton", "Mine", 0, "top"),
        ("Button", "Rename", (20, 10), "top"),
        ("Button", "Save", (10, 20), "bottom"),
    ]
    assert seen["save"] == (10, "#cfe3ff")
    assert not window.winfo_exists()


@pytest.mark.parametrize(
    "committed, boxes, view",
    [
        ("Work", ["Work"], [("line", "alpha"), ("line", "beta")]),
        ("Mine", ["Mine"], [("entry",), ("row", "m1"), ("row", "m2")]),
        ("", [], [("empty",)]),
    ],
)
def test_opening_starts_at_the_committed_position(keyterm_harness, committed, boxes, view):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m1", "m2"])
    editor.committed_position.set(committed)
    seen = []
    keyterm_harness.open(
        editor,
        lambda: seen.append((checked(editor), rows(editor), shown(editor.copy_button), editor.selected_position.get())),
    )
    assert seen == [(boxes, view, False, committed)]
    assert editor.editor_open is True
    assert keyterm_harness.log()[0] == f"Position selected: {committed}"


def test_opening_without_positions_or_custom_position(keyterm_harness):
    editor = keyterm_harness.make()
    seen = []

    def look():
        seen.append(
            (
                editor.position_checkboxes,
                shown(editor.add_custom_button),
                editor.add_custom_button.cget("text"),
                editor.add_custom_button.pack_info()["pady"],
                hasattr(editor, "custom_checkbox"),
                editor.copy_button.cget("text"),
                shown(editor.copy_button),
                rows(editor),
            )
        )

    keyterm_harness.open(editor, look)
    assert seen == [({}, True, "New custom position", (20, 5), False, "Copy into custom", False, [("empty",)])]


def test_a_regular_box_hands_its_own_holder_and_name_to_toggle(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS)
    calls = []
    editor.toggle_checkboxes = lambda holder, name: calls.append((holder, name))
    keyterm_harness.open(editor, lambda: editor.position_checkboxes["Home"].invoke())
    assert calls == [(editor.position_vars["Home"], "Home")]


@pytest.mark.parametrize("close", ["control", "host"])
def test_closing_without_saving(keyterm_harness, close):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine")
    editor.committed_position.set("Work")

    def select_and_close():
        editor.position_checkboxes["Home"].invoke()
        if close == "control":
            close_control(editor.editor_window)
        else:
            editor.on_close()

    keyterm_harness.open(editor, select_and_close, close=False)
    assert not editor.editor_window.winfo_exists()
    assert editor.committed_position.get() == "Work" and keyterm_store.calls == []
    assert ("Key-term editor closed by the host" in keyterm_harness.log()) == (close == "host")
    assert keyterm_harness.root.winfo_exists()


def test_every_opening_rebuilds_the_window(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine")
    first = []
    keyterm_harness.open(editor, lambda: first.append((editor.editor_window, editor.position_vars["Work"])))
    editor.committed_position.set("Home")
    second = []
    keyterm_harness.open(
        editor, lambda: second.append((editor.editor_window, editor.position_vars["Work"], checked(editor)))
    )
    assert second[0][0] is not first[0][0] and second[0][1] is not first[0][1]
    assert second[0][2] == ["Home"]
    assert sorted(editor.position_vars) == ["Home", "Mine", "Work"]


def test_a_committed_name_without_a_box_gets_a_holder(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS)
    editor.committed_position.set("Gone")
    keyterm_harness.open(editor)
    assert checked(editor) == ["Gone"]


def test_opening_leaves_the_host_theme_as_the_host_set_it(keyterm_harness):
    root = keyterm_harness.root
    before = root.tk.call("ttk::style", "theme", "use")
    recorded = root.tk.eval("return $ttk::currentTheme")  # the theme tkinter's theme_use() reports
    other = next(name for name in ttk.Style(root).theme_names() if name not in (before, recorded))
    host_label = ttk.Label(root, text="host")
    host_label.pack()
    changes = []
    host_label.bind("<<ThemeChanged>>", lambda event: changes.append(event))
    try:
        # As theme packages set it: through Tcl, past tkinter's record of the theme it last set.
        root.tk.call("ttk::style", "theme", "use", other)
        root.update()
        changes.clear()
        keyterm_harness.open(keyterm_harness.make(positions=POSITIONS))
        root.update()
        assert (root.tk.call("ttk::style", "theme", "use"), changes) == (other, [])
    finally:
        ttk.Style(root).theme_use(before)
        host_label.destroy()
        root.update()


@pytest.mark.parametrize("close", ["control", "save", "host"])
def test_closing_the_editor_leaves_the_host_main_loop_running(keyterm_harness, close):
    """The host's own main loop: it opens the editor from a callback, a later callback closes it, and a callback
    after that still runs. Only that callback, or the watchdog, ends the loop."""
    root = keyterm_harness.root
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine")
    events = []
    closers = {
        "control": lambda: close_control(editor.editor_window),
        "save": lambda: editor.save_button.invoke(),
        "host": editor.on_close,
    }

    def close_it():
        closers[close]()
        events.append("closed")

    def open_it():
        pending.append(root.after(0, close_it))
        editor.config_keyterm()
        events.append("returned")
        pending.append(root.after(0, later))

    def later():
        events.append("later")
        root.quit()

    def expire():
        events.append("watchdog")
        root.quit()

    pending = [root.after(0, open_it), root.after(5000, expire)]
    try:
        root.mainloop()
    finally:
        for call in pending:
            root.after_cancel(call)
    assert events == ["closed", "returned", "later"]
    assert not editor.editor_window.winfo_exists() and root.winfo_exists()


def test_the_canvas_follows_the_window_and_scrolls_over_the_rows(keyterm_harness):
    editor = keyterm_harness.make(positions={"Long": [f"term{i}" for i in range(40)], "Short": ["one"]})
    editor.committed_position.set("Long")
    seen = {}

    def resize():
        editor.editor_window.geometry("900x500")
        editor.editor_window.update()
        seen["width"] = (editor.canvas.itemcget(editor.inner_frame_item, "width"), editor.canvas.winfo_width())
        seen["long"] = editor.canvas.cget("scrollregion")
        editor.position_checkboxes["Short"].invoke()
        seen["short"] = editor.canvas.cget("scrollregion")
        seen["inner"] = editor.inner_frame.winfo_reqheight()

    keyterm_harness.open(editor, resize)
    assert seen["width"][0] == str(seen["width"][1])
    long_height = int(seen["long"].split()[3])
    assert long_height > 500 and seen["short"] == f"0 0 {seen['width'][1]} {seen['inner']}"


def test_a_failing_opening_propagates_and_leaves_the_window(keyterm_harness, monkeypatch):
    def failing():
        raise RuntimeError("no scale")

    monkeypatch.setattr(keyterm, "get_scale_factor", failing)
    editor = keyterm_harness.make(positions=POSITIONS)
    with pytest.raises(RuntimeError, match="no scale"):
        editor.config_keyterm()
    assert editor.editor_window.winfo_exists() and editor.editor_open is True
    assert not hasattr(editor, "positions_frame")
