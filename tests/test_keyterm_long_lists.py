"""Lists longer than one X window can hold: X gives a window at most 32767 pixels of height, and a themed frame
taller than that ends the process, so these run in a child interpreter of their own. Terms of several lines (a
host's configuration may hold them) make rows that tall well within the rows of one page."""
import json

import pytest

from conftest import run_python
from keyterm_harness import PAGE_TAG, pages, rows, terms

pytestmark = pytest.mark.timeout(30)

# Opens the editor on a long list, checks that every window stays within X's limit, scrolls to the last term,
# deletes it where the list is editable, scrolls there again, commits with the save button and prints what it saw.
CHILD = r"""
import json, tkinter as tk, types
from keyterm_harness import descendants, row_button, rows
from orvane_host import keyterm_store
from orvane_lib.voice_dictation import keyterm

COUNT, LINES, EDITABLE = {count}, {lines}, {editable}
names = [f"term{{i}}" + "".join(f"\nline{{j}}" for j in range(1, LINES)) for i in range(COUNT)]
root = tk.Tk()
keyterm.messagebox = types.SimpleNamespace(askyesno=lambda *texts: True)
config = {{"keyterm_settings": {{"positions": {{"Regular": [] if EDITABLE else names}},
                                "custom_position": {{"name": "Mine", "keyterms": names if EDITABLE else []}}}}}}
editor = keyterm.Keyterm(config, root)
editor.committed_position.set("Mine" if EDITABLE else "Regular")
seen = {{}}

def last_row_in_view():
    editor.canvas.yview_moveto(1.0)
    editor.editor_window.update()
    label = [w for w in descendants(editor.canvas) if w.winfo_class() == "Label"][-1]
    top, bottom = editor.canvas.winfo_rooty(), editor.canvas.winfo_rooty() + editor.canvas.winfo_height()
    label_top, label_bottom = label.winfo_rooty(), label.winfo_rooty() + label.winfo_height()
    # Its end in view, and all of it unless it is taller than the view.
    inside = top <= label_bottom <= bottom and (top <= label_top or label.winfo_height() > bottom - top)
    return [bool(label.winfo_ismapped() and inside), label.cget("text")]

def steps():
    editor.editor_window.update()
    seen["rows"] = rows(editor)
    seen["tallest"] = max(w.winfo_height() for w in descendants(editor.editor_window))
    seen["last"] = last_row_in_view()
    if EDITABLE:
        row_button(editor, COUNT - 1, "Delete").invoke()
        seen["after_delete"] = last_row_in_view()
    editor.save_button.invoke()

root.after(0, steps)
editor.config_keyterm()
keyterms, _ = editor.get_keyterms()
seen["committed"] = [len(keyterms), keyterms[-1]]
seen["saves"] = len(keyterm_store.calls)
print(json.dumps(seen))
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize(
    "count, lines, editable",
    [
        pytest.param(3000, 1, False, id="regular-3000"),
        pytest.param(1500, 1, True, id="custom-1500"),
        # Under 200 rows, or 200, and still taller than one window.
        pytest.param(200, 8, False, id="regular-200-of-8-lines"),
        pytest.param(200, 8, True, id="custom-200-of-8-lines"),
        pytest.param(30, 60, False, id="regular-30-of-60-lines"),
        pytest.param(30, 60, True, id="custom-30-of-60-lines"),
    ],
)
def test_a_long_list_opens_scrolls_to_its_end_and_commits(count, lines, editable):
    result = run_python(CHILD.format(count=count, lines=lines, editable=editable), timeout=100)
    assert result.returncode == 0, result.stderr
    seen = json.loads(result.stdout)
    names = [f"term{i}" + "".join(f"\nline{j}" for j in range(1, lines)) for i in range(count)]
    assert seen["rows"] == ([["entry"]] + [["row", n] for n in names] if editable else [["line", n] for n in names])
    assert seen["tallest"] <= 32767
    assert seen["last"] == [True, names[-1]]
    if editable:
        assert seen["after_delete"] == [True, names[-2]]
        assert seen["committed"] == [count - 1, names[-2]] and seen["saves"] == 2
    else:
        assert seen["committed"] == [count, names[-1]] and seen["saves"] == 1


def test_the_pages_of_a_long_list_stack_and_follow_the_canvas(keyterm_harness):
    editor = keyterm_harness.make(positions={"Long": terms(450), "Short": ["one"]})
    editor.committed_position.set("Long")
    seen = {}

    def look():
        canvas = editor.canvas
        editor.editor_window.geometry("900x500")
        editor.editor_window.update()
        frames = pages(editor)
        items = [editor.inner_frame_item, *canvas.find_withtag(PAGE_TAG)]
        seen["pages"] = [
            (len(f.winfo_children()), canvas.coords(i)[1], f.winfo_reqheight()) for f, i in zip(frames, items)
        ]
        seen["widths"] = {canvas.itemcget(i, "width") for i in items} | {str(canvas.winfo_width())}
        seen["region"] = canvas.cget("scrollregion")
        seen["rows"] = rows(editor)
        editor.position_checkboxes["Short"].invoke()
        seen["short"] = (
            canvas.find_withtag(PAGE_TAG),
            [w for w in canvas.winfo_children() if w is not editor.inner_frame],
            rows(editor),
        )

    keyterm_harness.open(editor, look)
    counts, tops, heights = zip(*seen["pages"])
    assert counts == (200, 200, 50)
    assert tops == (0.0, heights[0], heights[0] + heights[1])
    assert len(seen["widths"]) == 1
    assert seen["region"].split()[3] == str(sum(heights))
    assert seen["rows"] == [("line", t) for t in terms(450)]
    assert seen["short"] == ((), [], [("line", "one")])
