"""The position check boxes: one choice at a time, copying into the custom position, creating and renaming it."""
import logging

import pytest

from keyterm_harness import (
    CAP_NOTICE,
    CLASH,
    NAME_PROMPT,
    NAME_WARNING_TITLE,
    checked,
    deep,
    rename_button,
    rows,
    shown,
    terms,
)
from orvane_host import keyterm_store

pytestmark = pytest.mark.timeout(30)

POSITIONS = {"Work": ["alpha", "beta"], "Home": ["gamma"]}
PATTERN_WARNING = ("showwarning", NAME_WARNING_TITLE, "Use letters, digits, Chinese characters and spaces only.")
LENGTH_WARNING = (
    "showwarning",
    NAME_WARNING_TITLE,
    "A position name holds at most 8 Chinese characters and words in all.",
)
EMPTY_WARNING = ("showwarning", NAME_WARNING_TITLE, "The position name cannot be empty.")
NOTICE = ("showinfo", *CAP_NOTICE)
QUESTION = ("askyesno", *CLASH)


def copy_command_target(editor):
    """The position the copy button's command copies, found by running it on a stand-in copy_position."""
    copied = []
    editor.copy_position = copied.append
    editor.copy_button.invoke()
    del editor.copy_position
    return copied[0]


# One choice at a time


def test_checking_a_box_unchecks_the_others_and_selects_it(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m"])
    seen = []

    def click():
        editor.position_checkboxes["Work"].invoke()
        seen.append((checked(editor), editor.selected_position.get(), rows(editor), copy_command_target(editor)))
        editor.position_checkboxes["Home"].invoke()
        seen.append((checked(editor), editor.selected_position.get(), rows(editor), copy_command_target(editor)))
        editor.custom_checkbox.invoke()
        seen.append(
            (
                checked(editor),
                editor.selected_position.get(),
                shown(editor.copy_button),
                copy_command_target(editor),
                rows(editor)[0],
            )
        )

    keyterm_harness.open(editor, click)
    assert seen == [
        (["Work"], "Work", [("line", "alpha"), ("line", "beta")], "Work"),
        (["Home"], "Home", [("line", "gamma")], "Home"),
        (["Mine"], "Mine", True, "Home", ("entry",)),
    ]
    assert editor.copy_button.pack_info is not None and keyterm_store.calls == []


def test_unchecking_the_checked_box_clears_the_selection(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine")
    editor.committed_position.set("Work")
    seen = []

    def click():
        editor.position_checkboxes["Home"].invoke()
        holder = editor.selected_position
        editor.position_checkboxes["Home"].invoke()
        seen.append(
            (
                checked(editor),
                editor.selected_position.get(),
                editor.selected_position is holder,
                shown(editor.copy_button),
                rows(editor),
            )
        )

    keyterm_harness.open(editor, click)
    assert seen == [([], "", False, False, [("empty",)])]
    assert keyterm_harness.log()[-1] == "Position selected: "


def test_without_a_custom_position_the_copy_button_stays_hidden(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS)
    seen = []

    def click():
        for name in ("Work", "Home", "Home", "Work"):
            editor.position_checkboxes[name].invoke()
            seen.append(shown(editor.copy_button))

    keyterm_harness.open(editor, click)
    assert seen == [False] * 4


# Copying


@pytest.mark.parametrize(
    "own, source, stored, notice",
    [
        pytest.param(terms(100), terms(30, "s"), terms(100) + terms(8, "s"), True, id="cut-to-108"),
        pytest.param(["alpha", "x"], ["alpha", "beta"], ["alpha", "x", "alpha", "beta"], False, id="duplicates-kept"),
        pytest.param([], ["alpha", "beta"], ["alpha", "beta"], False, id="into-an-empty-list"),
        pytest.param(terms(108), ["alpha"], terms(108), True, id="full-list"),
        # A list loaded whole from the configuration keeps all its own terms.
        pytest.param(terms(120), ["alpha"], terms(120), True, id="longer-list-keeps-its-own"),
        pytest.param(terms(120), [], terms(120), False, id="longer-list-nothing-copied"),
    ],
)
def test_copying_a_regular_position(keyterm_harness, own, source, stored, notice):
    editor = keyterm_harness.make(
        positions={"Source": deep(source), "Other": ["o"]}, name="Mine", keyterms=deep(own), replace_map={"x": ["ex"]}
    )
    source_list = editor.positions["Source"]
    seen = []

    def copy():
        editor.position_checkboxes["Source"].invoke()
        editor.copy_button.invoke()
        seen.append((checked(editor), editor.selected_position.get(), rows(editor)[0], shown(editor.copy_button)))

    keyterm_harness.open(editor, copy)
    assert seen == [(["Mine"], "Mine", ("entry",), True)]
    assert editor.positions["Mine"] == stored and editor.positions["Source"] is source_list
    assert source_list == source and editor.replace_map == {"x": ["ex"]}
    assert keyterm_harness.dialogs.boxes() == ([NOTICE] if notice else [])
    assert keyterm_harness.saves() == [("tag-1", "Mine", stored, {"x": ["ex"]})]


def test_a_copy_stores_a_new_list(keyterm_harness):
    editor = keyterm_harness.make(positions={"Source": ["a"]}, name="Mine", keyterms=["m"])
    own = editor.positions["Mine"]
    keyterm_harness.open(
        editor, lambda: editor.position_checkboxes["Source"].invoke(), lambda: editor.copy_button.invoke()
    )
    assert editor.positions["Mine"] == ["m", "a"] and editor.positions["Mine"] is not own and own == ["m"]


# Creating the custom position


@pytest.mark.parametrize(
    "macos, call",
    [
        (True, ("custom_askstring", ("New custom position", NAME_PROMPT), "parent")),
        (False, ("askstring", ("New custom position", NAME_PROMPT), "parent")),
    ],
)
def test_creation_asks_through_the_platform_dialog(keyterm_harness, macos, call):
    keyterm_harness.set_platform(macos)
    editor = keyterm_harness.make(positions=POSITIONS)
    keyterm_harness.dialogs.answers = [None]
    keyterm_harness.open(editor, lambda: editor.add_custom_button.invoke())
    [(kind, args, kwargs)] = keyterm_harness.dialogs.calls
    assert (kind, args, list(kwargs)) == call[:2] + ([call[2]],)
    assert kwargs["parent"] is editor.editor_window


@pytest.mark.parametrize(
    "name, boxes",
    [
        pytest.param("", [], id="dialog-closed"),
        pytest.param(None, [], id="cancelled"),
        pytest.param("a,b", [PATTERN_WARNING], id="separator"),
        pytest.param("a|b", [PATTERN_WARNING], id="bar"),
        pytest.param("   ", [PATTERN_WARNING], id="spaces-only"),
        pytest.param("一二三四五六七八九", [LENGTH_WARNING], id="nine-cjk"),
        pytest.param("a b c d e f g h i", [LENGTH_WARNING], id="nine-words"),
        pytest.param("一二三 a b c d e f", [LENGTH_WARNING], id="nine-mixed"),
        pytest.param("一二三四五六七八九,", [PATTERN_WARNING], id="fails-both"),
    ],
)
def test_creation_refuses_names(keyterm_harness, name, boxes):
    editor = keyterm_harness.make(positions=POSITIONS)
    keyterm_harness.dialogs.answers = [name]
    seen = []

    def click():
        editor.add_custom_button.invoke()
        seen.append((shown(editor.add_custom_button), checked(editor)))

    keyterm_harness.open(editor, click)
    assert seen == [(True, [])] and editor.custom_name is None
    assert keyterm_harness.dialogs.boxes() == boxes and keyterm_store.calls == []


@pytest.mark.parametrize("name", ["一二三 a b c d e", "一二三四五六七八", "a b c d e f g h", "我的 List"])
def test_creation_of_a_new_position(keyterm_harness, name):
    editor = keyterm_harness.make(positions=POSITIONS)
    editor.committed_position.set("Work")
    keyterm_harness.dialogs.answers = [name]
    seen = []

    def click():
        editor.add_custom_button.invoke()
        left = [(w.winfo_class(), w.cget("text"), w.pack_info()["pady"]) for w in editor.positions_frame.pack_slaves()]
        seen.append((left, checked(editor), editor.selected_position.get(), rows(editor)))
        editor.position_checkboxes["Work"].invoke()
        editor.custom_checkbox.invoke()
        seen.append((checked(editor), editor.selected_position.get()))

    keyterm_harness.open(editor, click)
    left, boxes, selected, view = seen[0]
    assert [w[:2] for w in left] == [
        ("Label", "Positions"),
        ("Checkbutton", "Work"),
        ("Checkbutton", "Home"),
        ("Button", "Save"),
        ("Checkbutton", name),
        ("Button", "Rename"),
    ]
    assert left[-1][2] == (20, 10) and left[-2][2] == 0
    assert (boxes, selected, view) == ([name], name, [("entry",)])
    assert seen[1] == ([name], name)
    assert editor.custom_name == name and name not in editor.positions
    assert keyterm_harness.saves() == [("tag-1", name, [], {})] and keyterm_harness.dialogs.boxes() == []
    assert editor.committed_position.get() == "Work"


@pytest.mark.parametrize("answer", [True, False])
def test_creation_with_the_name_of_a_regular_position(keyterm_harness, answer):
    editor = keyterm_harness.make(positions=(POSITIONS))
    keyterm_harness.dialogs.answers = ["Work", answer]
    seen = []

    def click():
        work_box = editor.position_checkboxes["Work"]
        editor.add_custom_button.invoke()
        seen.append((shown(work_box), work_box.winfo_exists(), checked(editor), rows(editor)))

    keyterm_harness.open(editor, click)
    assert keyterm_harness.dialogs.boxes() == [QUESTION]
    if answer:
        assert seen == [(False, True, ["Work"], [("entry",), ("row", "alpha"), ("row", "beta")])]
        assert editor.position_names == ["Home"] and editor.custom_name == "Work"
        assert keyterm_harness.saves() == [("tag-1", "Work", ["alpha", "beta"], {})]
    else:
        assert seen == [(True, True, [], [("empty",)])]
        assert editor.position_names == ["Work", "Home"] and editor.custom_name is None
        assert keyterm_store.calls == []


def test_creation_catches_a_failure_and_logs_it(keyterm_harness, monkeypatch):
    def failing(*values):
        raise OSError("store offline")

    monkeypatch.setattr("orvane_lib.voice_dictation.keyterm.save_custom_keyterms", failing)
    editor = keyterm_harness.make(positions=POSITIONS)
    keyterm_harness.dialogs.answers = ["Mine"]
    seen = []

    def click():
        editor.add_custom_button.invoke()
        seen.append(
            (
                checked(editor),
                editor.selected_position.get(),
                shown(editor.custom_checkbox),
                shown(editor.add_custom_button),
            )
        )

    keyterm_harness.open(editor, click)
    assert seen == [(["Mine"], "", True, False)]
    assert keyterm_harness.log(logging.ERROR) == ["Creating the custom position failed: store offline"]
    assert keyterm_harness.dialogs.boxes() == []


def left_column(editor):
    return [(w.winfo_class(), w.cget("text")) for w in editor.positions_frame.pack_slaves()]


def test_a_request_while_a_creation_is_pending_creates_nothing(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS)

    def second_request():
        editor.add_custom_button.invoke()
        return "Mine"

    keyterm_harness.dialogs.answers = [second_request]
    seen = []

    def click():
        editor.add_custom_button.invoke()
        seen.append(left_column(editor))

    keyterm_harness.open(editor, click)
    assert keyterm_harness.dialogs.kinds() == ["custom_askstring"]
    assert seen == [
        [
            ("Label", "Positions"),
            ("Checkbutton", "Work"),
            ("Checkbutton", "Home"),
            ("Button", "Save"),
            ("Checkbutton", "Mine"),
            ("Button", "Rename"),
        ]
    ]
    assert keyterm_harness.saves() == [("tag-1", "Mine", [], {})]


def test_a_request_once_there_is_a_custom_position_creates_nothing(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m"])
    seen = []

    def request():
        before = left_column(editor)
        editor.add_custom_checkbox_for_position()
        seen.append(left_column(editor) == before)

    keyterm_harness.open(editor, request)
    assert seen == [True] and keyterm_harness.dialogs.calls == [] and keyterm_store.calls == []
    assert editor.custom_name == "Mine" and list(editor.position_vars) == ["Work", "Home", "Mine"]


def interrupted():
    raise KeyboardInterrupt


def unavailable():
    raise OSError("no dialog")


# The two requests that ask for a name, each with the custom position it starts from, the answer of the next
# request and the list that the custom position then holds.
NAME_REQUESTS = {
    "creation": ("add_custom_checkbox_for_position", {}, "Mine", []),
    "renaming": ("edit_custom_name", {"name": "Mine", "keyterms": ["m"]}, "Ours", ["m"]),
}


@pytest.mark.parametrize(
    "request_kind, first, raised",
    [
        pytest.param("creation", None, None, id="creation-cancelled"),
        # Creation catches and logs the error.
        pytest.param("creation", unavailable, None, id="creation-failed"),
        pytest.param("creation", interrupted, KeyboardInterrupt, id="creation-interrupted"),
        pytest.param("renaming", "Mine", None, id="renaming-unchanged"),
        pytest.param("renaming", unavailable, OSError, id="renaming-failed"),
        pytest.param("renaming", interrupted, KeyboardInterrupt, id="renaming-interrupted"),
    ],
)
def test_a_request_after_one_that_ended_without_a_change_asks_again(keyterm_harness, request_kind, first, raised):
    method, custom, name, stored = NAME_REQUESTS[request_kind]
    editor = keyterm_harness.make(positions=POSITIONS, **custom)
    keyterm_harness.dialogs.answers = [first, name]

    def request_twice():
        if raised:
            with pytest.raises(raised):
                getattr(editor, method)()
        else:
            getattr(editor, method)()
        getattr(editor, method)()

    keyterm_harness.open(editor, request_twice)
    assert keyterm_harness.dialogs.kinds() == ["custom_askstring"] * 2
    assert editor.custom_name == name and keyterm_harness.saves() == [("tag-1", name, stored, {})]


# Renaming the custom position


def rename(keyterm_harness, editor, *answers, before=(), after=()):
    keyterm_harness.dialogs.answers = list(answers)
    seen = []

    def click():
        for step in before:
            step()
        rename_button(editor).invoke()
        seen.append((checked(editor), editor.selected_position.get(), rows(editor)))
        editor.custom_caption = editor.custom_checkbox.cget("text")
        for step in after:
            step()

    keyterm_harness.open(editor, click)
    return seen[0]


@pytest.mark.parametrize(
    "answer, boxes",
    [
        pytest.param("Mine", [], id="dialog-closed-returns-the-name"),
        pytest.param(None, [EMPTY_WARNING], id="cancelled"),
        pytest.param("", [EMPTY_WARNING], id="emptied"),
        pytest.param("a,b", [PATTERN_WARNING], id="pattern"),
        pytest.param("一二三四五六七八九", [LENGTH_WARNING], id="length"),
        pytest.param("一二三四五六七八九,", [LENGTH_WARNING], id="length-before-pattern"),
    ],
)
def test_renaming_refuses_names(keyterm_harness, answer, boxes):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m"])
    rename(keyterm_harness, editor, answer)
    assert keyterm_harness.dialogs.boxes() == boxes and keyterm_store.calls == []
    assert editor.custom_name == "Mine" and editor.positions["Mine"] == ["m"]
    [(kind, args, kwargs)] = [c for c in keyterm_harness.dialogs.calls if c[0] == "custom_askstring"]
    assert args == ("Rename the custom position", NAME_PROMPT)
    assert kwargs == {"parent": editor.editor_window, "initialvalue": "Mine"}


@pytest.mark.parametrize(
    "own, target, stored, notice",
    [
        pytest.param(terms(50), None, terms(50), False, id="new-name"),
        pytest.param(terms(100), terms(20, "x"), terms(100) + terms(8, "x"), True, id="clash-cut-to-108"),
        pytest.param(terms(120), terms(20, "x"), terms(120), True, id="longer-list-keeps-its-own"),
        pytest.param([], terms(3, "x"), terms(3, "x"), False, id="empty-custom-takes-the-regular-list"),
        pytest.param([], None, [], False, id="empty-custom-new-name"),
        # A list stored as None stays under the old name; the save carries the new name's list, not null.
        pytest.param(None, terms(3, "x"), terms(3, "x"), False, id="null-custom-takes-the-regular-list"),
        pytest.param(None, None, [], False, id="null-custom-new-name"),
    ],
)
def test_renaming_moves_the_key_terms(keyterm_harness, own, target, stored, notice):
    positions = {"Home": ["gamma"]}
    if target is not None:
        positions["Target"] = target
    editor = keyterm_harness.make(positions=positions, name="Mine", keyterms=own)
    holders = []
    answers = ["Target"] + ([True] if target is not None else [])
    rename(keyterm_harness, editor, *answers, before=[lambda: holders.append(editor.position_vars["Mine"])])
    assert editor.custom_name == "Target" and editor.position_vars["Target"] is holders[0]
    assert "Mine" not in editor.position_vars
    assert ("Mine" in editor.positions) == (not own)
    assert editor.positions.get("Target", []) == stored
    assert keyterm_harness.dialogs.boxes() == ([QUESTION] if target is not None else []) + ([NOTICE] if notice else [])
    assert keyterm_harness.saves() == [("tag-1", "Target", stored, {})]
    assert editor.custom_caption == "Target"


def test_renaming_follows_the_selection_and_the_commit(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m1"])
    editor.committed_position.set("Mine")
    boxes, selected, view = rename(keyterm_harness, editor, "Ours")
    assert (boxes, selected, view) == (["Ours"], "Ours", [("entry",), ("row", "m1")])
    assert editor.committed_position.get() == "Ours" and editor.get_keyterms() == (["m1"], {})
    assert keyterm_harness.log()[-3:] == [
        "Custom position renamed to: Ours",
        "Committed position after renaming: Ours",
        "Selected position after renaming: Ours",
    ]


def test_renaming_while_another_position_is_selected(keyterm_harness):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m1"])
    editor.committed_position.set("Work")
    seen = []

    def after_renaming():
        editor.custom_checkbox.invoke()
        seen.append((checked(editor), editor.selected_position.get()))

    boxes, selected, view = rename(keyterm_harness, editor, "Ours")
    assert (boxes, selected, view) == (["Work"], "Work", [("line", "alpha"), ("line", "beta")])
    assert editor.committed_position.get() == "Work"
    # The renamed box's new command selects the position under its new name.
    keyterm_harness.dialogs.calls.clear()
    keyterm_harness.open(editor, after_renaming)
    assert seen == [(["Ours"], "Ours")]


def test_a_confirmed_clash_stays_when_the_name_then_fails(keyterm_harness):
    editor = keyterm_harness.make(positions=({"Work": ["alpha"], "A,B": ["x"]}), name="Mine", keyterms=["m"])
    seen = []
    rename(keyterm_harness, editor, "A,B", True, after=[lambda: seen.append(shown(editor.position_checkboxes["A,B"]))])
    assert keyterm_harness.dialogs.boxes() == [QUESTION, PATTERN_WARNING]
    assert editor.position_names == ["Work"] and seen == [False]
    assert editor.custom_name == "Mine" and editor.positions == {"Work": ["alpha"], "A,B": ["x"], "Mine": ["m"]}
    assert keyterm_store.calls == []


def test_renaming_with_a_declined_clash_changes_nothing(keyterm_harness):
    editor = keyterm_harness.make(positions=(POSITIONS), name="Mine", keyterms=["m"])
    rename(keyterm_harness, editor, "Work", False)
    assert editor.position_names == ["Work", "Home"] and editor.custom_name == "Mine"
    assert keyterm_store.calls == []


@pytest.mark.parametrize(
    "outer, saved",
    [
        pytest.param("Ours", ["Ours"], id="a-new-name"),
        # What the own dialog's close control gives back: the name it opened with.
        pytest.param("Mine", [], id="the-name-it-had"),
    ],
)
def test_a_renaming_while_one_is_pending_asks_nothing(keyterm_harness, outer, saved):
    editor = keyterm_harness.make(positions=POSITIONS, name="Mine", keyterms=["m1", "m2"])
    editor.committed_position.set("Mine")
    asked_inside = []

    def second_request():
        rename_button(editor).invoke()
        asked_inside.append(len(keyterm_harness.dialogs.calls))
        return outer

    seen = []

    def after():
        seen.append((editor.custom_checkbox.cget("text"), editor.committed_position.get()))
        editor.position_checkboxes["Work"].invoke()
        editor.custom_checkbox.invoke()
        seen.append(checked(editor))

    boxes, selected, view = rename(keyterm_harness, editor, second_request, after=[after])
    assert keyterm_harness.dialogs.kinds() == ["custom_askstring"] and asked_inside == [1]
    assert (boxes, selected, view) == ([outer], outer, [("entry",), ("row", "m1"), ("row", "m2")])
    assert seen == [(outer, outer), [outer]]
    assert editor.custom_name == outer and list(editor.position_vars) == ["Work", "Home", outer]
    assert editor.positions == {**POSITIONS, outer: ["m1", "m2"]}
    assert [name for _, name, _, _ in keyterm_harness.saves()] == saved
