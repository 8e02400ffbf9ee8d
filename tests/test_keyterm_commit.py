"""Committing with the save button, and the committed result handed on to a transcriber."""
import pytest

from keyterm_harness import checked, close_control
from orvane_host import keyterm_store
from orvane_lib.voice_dictation import cumulet, keyterm

pytestmark = pytest.mark.timeout(30)

POSITIONS = {"Work": ["alpha", "beta"], "Home": ["gamma"]}


@pytest.mark.parametrize(
    "click, committed, result",
    [
        ("Work", "Work", (["alpha", "beta"], {})),
        ("Mine", "Mine", (["人工智能", "model"], {"人工智能": ["人工只能"]})),
        (None, "", (None, {})),
    ],
)
def test_the_save_button_commits_saves_and_closes(keyterm_harness, click, committed, result):
    editor = keyterm_harness.make(
        positions=POSITIONS, name="Mine", keyterms=["人工智能", "model"], replace_map={"人工智能": ["人工只能"]}
    )
    editor.committed_position.set("Home")

    def save():
        boxes = dict(editor.position_checkboxes, Mine=editor.custom_checkbox)
        boxes["Home"].invoke()
        if click:
            boxes[click].invoke()
        editor.save_button.invoke()

    keyterm_harness.open(editor, save, close=False)
    assert not editor.editor_window.winfo_exists()
    assert editor.committed_position.get() == committed and editor.get_keyterms() == result
    assert editor.committed_position is not editor.selected_position
    assert keyterm_store.calls == [
        (
            "tag-1",
            "Mine",
            '["\\u4eba\\u5de5\\u667a\\u80fd", "model"]',
            '{"\\u4eba\\u5de5\\u667a\\u80fd": ["\\u4eba\\u5de5\\u53ea\\u80fd"]}',
        )
    ]
    assert keyterm_harness.log()[-2:] == [
        f"Committed position: {committed}",
        f"Closing the key-term editor; committed position: {committed}",
    ]


def test_the_next_opening_starts_at_the_commit(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine")

    def save():
        editor.position_checkboxes["Home"].invoke()
        editor.save_button.invoke()

    keyterm_harness.open(editor, save, close=False)
    seen = []

    def look():
        seen.append((checked(editor), editor.selected_position.get()))
        editor.position_checkboxes["Work"].invoke()
        close_control(editor.editor_window)

    keyterm_harness.open(editor, look, close=False)
    assert seen == [(["Home"], "Home")] and editor.committed_position.get() == "Home"
    assert len(keyterm_store.calls) == 1


def test_a_failing_save_keeps_the_window_and_can_be_repeated(keyterm_harness, monkeypatch):
    failures = [OSError("store offline")]

    def save(*values):
        if failures:
            raise failures.pop()
        keyterm_store.calls.append(values)

    monkeypatch.setattr(keyterm, "save_custom_keyterms", save)
    editor = keyterm_harness.make(positions=POSITIONS)
    seen = []

    def press_twice():
        editor.position_checkboxes["Work"].invoke()
        editor.save_button.invoke()
        seen.append(
            (
                editor.editor_window.winfo_exists(),
                editor.committed_position.get(),
                [str(e) for e in keyterm_harness.take_callback_errors()],
            )
        )
        editor.save_button.invoke()

    keyterm_harness.open(editor, press_twice, close=False)
    assert seen == [(1, "Work", ["store offline"])]
    assert not editor.editor_window.winfo_exists() and keyterm_store.calls == [("tag-1", None, "[]", "{}")]


def test_the_committed_custom_position_feeds_the_transcriber(keyterm_harness, cumulet_harness):
    editor = keyterm_harness.make(
        positions=POSITIONS,
        name="Mine",
        keyterms=["人工智能", "Orvane"],
        replace_map={"人工智能": ["人工只能"], "Orvane": ["or vane"], "gone": ["x"]},
    )

    def save():
        editor.custom_checkbox.invoke()
        editor.save_button.invoke()

    keyterm_harness.open(editor, save, close=False)
    transcriber = cumulet_harness.make()
    transcriber.set_keyterm_list(*editor.get_keyterms())
    assert transcriber.keyterm_list == ["人工智能", "Orvane"]
    assert cumulet.exec_replace_words("我们研究人工只能和 OR VANE", transcriber.replace_map) == "我们研究人工智能和 Orvane"


def test_a_committed_regular_position_feeds_no_replacement_words(keyterm_harness, cumulet_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", replace_map={"alpha": ["alfa"]})

    def save():
        editor.position_checkboxes["Work"].invoke()
        editor.save_button.invoke()

    keyterm_harness.open(editor, save, close=False)
    transcriber = cumulet_harness.make()
    transcriber.set_keyterm_list(*editor.get_keyterms())
    assert (transcriber.keyterm_list, transcriber.replace_map) == (["alpha", "beta"], {})
