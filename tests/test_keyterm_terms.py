"""The key-term list: its two views, adding, editing and deleting key terms, their replacement words, and the
validation of what the user types."""
import pytest

from keyterm_harness import EMPTY_STATE_TEXT, ENTRY_HINT, WARNING_TITLE, entry_row, row_button, rows, terms
from orvane_host import keyterm_store
from orvane_lib.voice_dictation import keyterm

pytestmark = pytest.mark.timeout(30)

PATTERN = ("showwarning", WARNING_TITLE, "Use letters, digits, Chinese characters and spaces only.")
FIRST_COUNT = (
    "showwarning",
    WARNING_TITLE,
    "A key term holds at most 8 Chinese characters, and at most 8 " "characters and words in all when it mixes them.",
)
SECOND_COUNT = ("showwarning", WARNING_TITLE, "A key term holds at most 20 words.")
REPLACEMENT = (
    "showwarning",
    WARNING_TITLE,
    "Use letters, digits, Chinese characters and spaces, with commas between the words.",
)
LIMIT = ("showwarning", WARNING_TITLE, "The custom position already holds 108 key terms.")
DELETE = ("askyesno", "Delete key term", "Delete this key term and its replacement words?")


def custom_editor(keyterm_harness, keyterms, replace_map=None, **parts):
    editor = keyterm_harness.make(
        positions=parts.pop("positions", {"Work": ["alpha"]}),
        name="Mine",
        keyterms=keyterms,
        replace_map=replace_map if replace_map is not None else {},
        **parts,
    )
    editor.committed_position.set("Mine")
    return editor


# The two views


@pytest.mark.parametrize(
    "selected, view",
    [
        ("Mine", [("entry",)]),
        ("Empty", [("empty",)]),
        ("", [("empty",)]),
        ("Unknown", [("empty",)]),
        ("Twice", [("line", "a"), ("line", "a")]),
    ],
)
def test_views_of_short_lists(keyterm_harness, selected, view):
    editor = keyterm_harness.make(positions={"Empty": [], "Twice": ["a", "a"]}, name="Mine", keyterms=[])
    editor.committed_position.set(selected)
    seen = []
    keyterm_harness.open(editor, lambda: seen.append(rows(editor)))
    assert seen == [view]


def test_update_keyterm_view_of_none_and_the_marker(keyterm_harness):
    editor = keyterm_harness.make(positions={"": ["hidden"]}, name="Mine")
    seen = []

    def show():
        for name in (None, ""):
            editor.update_keyterm_view(name)
            seen.append(rows(editor))

    keyterm_harness.open(editor, show)
    assert seen == [[("empty",)], [("line", "hidden"), ("empty",)]]


def test_the_editable_view(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a", "a", "二"])
    seen = {}

    def look():
        seen["rows"] = rows(editor)
        seen["captions"] = [b.cget("text") for b in row_button(editor, 0, "Edit").master.winfo_children()[1:]]
        seen["separators"] = [c.winfo_class() for c in editor.inner_frame.winfo_children()]
        entry, button, hint = entry_row(editor)
        seen["sizes"] = (entry.winfo_width(), entry.winfo_height(), button.winfo_height())
        seen["hint"] = (hint.cget("text"), hint.winfo_manager(), hint.place_info()["in"] is entry, entry.get())
        seen["log"] = keyterm_harness.log()[-1]
        frames = [editor.positions_frame, editor.keyterm_frame] + [
            row_button(editor, i, "Edit").master for i in range(3)
        ]
        seen["padding"] = {(str(frame.cget("padx")), str(frame.cget("pady"))) for frame in frames}
        entry.focus_force()
        editor.editor_window.update()
        seen["focused"] = hint.winfo_manager()
        editor.canvas.focus_force()
        editor.editor_window.update()
        seen["unfocused"] = hint.winfo_manager()

    keyterm_harness.open(editor, look)
    assert seen["rows"] == [("entry",), ("row", "a"), ("row", "a"), ("row", "二")]
    assert seen["captions"] == ["Edit", "Delete", "Words"]
    assert seen["separators"] == ["Frame"] + ["Frame", "TSeparator"] * 3
    assert seen["sizes"] == (120, 35, 35)
    assert seen["hint"] == (ENTRY_HINT, "place", True, "")
    assert seen["log"] == "Key terms shown for editing: ['a', 'a', '二']"
    assert seen["padding"] == {("10", "10")}
    assert (seen["focused"], seen["unfocused"]) == ("", "place")


def test_row_buttons_hand_their_row_to_the_actions(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a", "b"])
    calls = []
    editor.edit_keyterm = lambda event, label: calls.append(("edit", event, label.cget("text")))
    editor.delete_keyterm = lambda word: calls.append(("delete", word))
    editor.replace_keyterm = lambda word: calls.append(("replace", word))

    def click():
        for caption in ("Edit", "Delete", "Words"):
            row_button(editor, 1, caption).invoke()

    keyterm_harness.open(editor, click)
    assert calls == [("edit", None, "b"), ("delete", "b"), ("replace", "b")]


# Adding


def type_and_add(editor, text):
    """Types `text` into the entry row and presses Add; returns the entry."""
    entry, button, _ = entry_row(editor)
    entry.insert(0, text)
    button.invoke()
    return entry


def add(keyterm_harness, editor, text):
    """Types `text` into the entry and presses Add; returns (entry text, list, rebuilt)."""
    seen = []

    def click():
        entry = type_and_add(editor, text)
        seen.append((entry.winfo_exists() and entry.get(), rows(editor), not entry.winfo_exists()))

    keyterm_harness.open(editor, click)
    return seen[0]


@pytest.mark.parametrize(
    "own, text, stored, rebuilt, boxes, saved",
    [
        pytest.param(["a"], "b c", ["a", "b c"], True, [], True, id="new"),
        pytest.param(["a"], "A", ["a", "A"], True, [], True, id="case-differs"),
        pytest.param(["a"], " a", ["a", " a"], True, [], True, id="space-differs"),
        pytest.param(["a"], "a", ["a"], False, [], True, id="duplicate"),
        pytest.param(["a"], "", ["a"], False, [], True, id="empty"),
        pytest.param(["a"], "a,b", ["a"], False, [PATTERN], False, id="invalid"),
        pytest.param(terms(107), "new", terms(107) + ["new"], True, [], True, id="reaches-108"),
        pytest.param(terms(108), "new", terms(108), False, [LIMIT], False, id="at-108"),
    ],
)
def test_adding_a_key_term(keyterm_harness, own, text, stored, rebuilt, boxes, saved):
    editor = custom_editor(keyterm_harness, own)
    entry_text, _, was_rebuilt = add(keyterm_harness, editor, text)
    assert editor.positions["Mine"] == stored and was_rebuilt == rebuilt
    if not rebuilt:
        assert entry_text == text
    assert keyterm_harness.dialogs.boxes() == boxes
    assert keyterm_harness.saves() == ([("tag-1", "Mine", stored, {})] if saved else [])


def test_the_first_key_term_of_a_new_custom_position_creates_its_entry(keyterm_harness):
    editor = keyterm_harness.make(positions={"Work": ["alpha"]})
    editor.custom_name = "Mine"
    editor.committed_position.set("Mine")
    _, view, rebuilt = add(keyterm_harness, editor, "first")
    assert editor.positions == {"Work": ["alpha"], "Mine": ["first"]} and rebuilt
    assert view == [("entry",), ("row", "first")]


# Editing


def edit(keyterm_harness, editor, index, *answers):
    keyterm_harness.dialogs.answers = list(answers)
    seen = []

    def click():
        row_button(editor, index, "Edit").invoke()
        seen.append(rows(editor))

    keyterm_harness.open(editor, click)
    return seen[0]


@pytest.mark.parametrize(
    "own, words, index, answer, stored, words_after",
    [
        pytest.param(
            ["a", "b"], {"a": ["x"], "stray": ["s"]}, 0, "c", ["c", "b"], {"c": ["x"]}, id="words-carried-stray-dropped"
        ),
        pytest.param(
            ["a", "b"], {"a": ["x"], "b": ["y"]}, 0, "b", ["b", "b"], {"b": ["x"]}, id="into-an-existing-term"
        ),
        pytest.param(
            ["a", "b", "a"], {"a": ["x"]}, 2, "c", ["c", "b", "a"], {"a": ["x"], "c": ["x"]}, id="first-occurrence"
        ),
        pytest.param(["a", "b"], {"b": ["y"], "z": []}, 0, "c", ["c", "b"], {"b": ["y"]}, id="no-words"),
        pytest.param(["a", "b"], {"a": ["x"]}, 0, "a", ["a", "b"], {"a": ["x"]}, id="unchanged"),
        pytest.param(["a", "b"], {"a": ["x"]}, 0, "", ["a", "b"], {"a": ["x"]}, id="emptied"),
        pytest.param(["a", "b"], {"a": ["x"]}, 0, None, ["a", "b"], {"a": ["x"]}, id="cancelled"),
    ],
)
def test_editing_a_key_term(keyterm_harness, own, words, index, answer, stored, words_after):
    editor = custom_editor(keyterm_harness, own, words)
    view = edit(keyterm_harness, editor, index, answer)
    assert editor.positions["Mine"] == stored and editor.replace_map == words_after
    assert view == [("entry",)] + [("row", t) for t in stored]
    assert keyterm_harness.saves() == [("tag-1", "Mine", stored, words_after)]
    [(kind, args, kwargs)] = keyterm_harness.dialogs.calls
    assert (kind, args) == ("custom_askstring", ("Edit key term", "Key term:"))
    assert kwargs == {"parent": editor.editor_window, "initialvalue": own[index]}


def test_an_effective_edit_logs_the_map_before_and_after(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a", "b"], {"a": ["x"], "stray": []})
    edit(keyterm_harness, editor, 0, "c")
    assert keyterm_harness.log()[-3:-1] == [
        "Editing a key term; words: {'a': ['x'], 'stray': [], 'c': ['x']}; edited list: ['c', 'b']",
        "Replacement words after the edit: {'c': ['x']}",
    ]


def test_an_effective_edit_replaces_the_map_and_keeps_the_list(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a", "b"], {"a": ["x"]})
    own, words = editor.positions["Mine"], editor.replace_map
    edit(keyterm_harness, editor, 0, "c")
    assert editor.positions["Mine"] is own and editor.replace_map is not words
    assert editor.replace_map["c"] is words["a"]


def test_editing_to_an_invalid_text_saves_nothing(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a", "b"])
    edit(keyterm_harness, editor, 0, "a|b")
    assert keyterm_harness.dialogs.boxes() == [PATTERN] and keyterm_store.calls == []
    assert editor.positions["Mine"] == ["a", "b"]


def test_editing_through_the_toolkit_dialog(keyterm_harness):
    keyterm_harness.set_platform(False)
    editor = custom_editor(keyterm_harness, ["a", "b"])
    edit(keyterm_harness, editor, 1, "c")
    [(kind, args, kwargs)] = keyterm_harness.dialogs.calls
    assert (kind, args, kwargs) == (
        "askstring",
        ("Edit key term", "Key term:"),
        {"parent": editor.editor_window, "initialvalue": "b"},
    )
    assert editor.positions["Mine"] == ["a", "c"]


def test_an_edit_of_a_term_no_longer_listed_fails_without_a_save(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a", "b"])

    def remove_meanwhile():
        editor.positions["Mine"].remove("a")
        return "c"

    edit(keyterm_harness, editor, 0, remove_meanwhile)
    assert [type(e) for e in keyterm_harness.take_callback_errors()] == [ValueError]
    assert keyterm_store.calls == [] and editor.positions["Mine"] == ["b"]


# Deleting


@pytest.mark.parametrize(
    "answer, stored, words_after",
    [
        (True, ["b", "a"], {"b": ["y"]}),
        (False, ["a", "b", "a"], {"a": ["x"], "b": ["y"]}),
    ],
)
def test_deleting_a_key_term(keyterm_harness, answer, stored, words_after):
    editor = custom_editor(keyterm_harness, ["a", "b", "a"], {"a": ["x"], "b": ["y"]})
    keyterm_harness.dialogs.answers = [answer]
    seen = []

    def click():
        row_button(editor, 2, "Delete").invoke()
        seen.append(rows(editor))

    keyterm_harness.open(editor, click)
    assert keyterm_harness.dialogs.boxes() == [DELETE]
    assert editor.positions["Mine"] == stored and editor.replace_map == words_after
    assert seen == [[("entry",)] + [("row", t) for t in stored]]
    assert keyterm_harness.saves() == [("tag-1", "Mine", stored, words_after)]


def test_deleting_a_term_without_words(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a"], {})
    keyterm_harness.dialogs.answers = [True]
    keyterm_harness.open(editor, lambda: row_button(editor, 0, "Delete").invoke())
    assert editor.positions["Mine"] == [] and keyterm_harness.saves() == [("tag-1", "Mine", [], {})]


# Replacement words


def replace(keyterm_harness, editor, term, answer):
    keyterm_harness.dialogs.answers = [answer]
    index = editor.positions["Mine"].index(term) if term in editor.positions["Mine"] else None
    keyterm_harness.open(
        editor,
        lambda: row_button(editor, index, "Words").invoke() if index is not None else editor.replace_keyterm(term),
    )


@pytest.mark.parametrize(
    "answer, words, boxes",
    [
        pytest.param("b,c", ["b", "c"], [], id="two"),
        pytest.param("b，c", ["b", "c"], [], id="full-width-comma"),
        pytest.param("  b  ,  c d ", ["b", "c d"], [], id="spaces-stripped"),
        pytest.param(",b,,c,", ["b", "c"], [], id="empty-words-dropped"),
        pytest.param(
            "abcdefghij,klmnopqrst,uvwxyz0123456789", ["abcdefghij", "klmnopqrst", "uvwxyz01"], [], id="cut-to-30"
        ),
        pytest.param(
            "abcdefghijklmnopqrstuvwxyz0123|", ["abcdefghijklmnopqrstuvwxyz0123"], [], id="cut-before-validation"
        ),
        pytest.param(f"b,{EMPTY_STATE_TEXT},{ENTRY_HINT}", ["b"], [], id="window-texts-dropped"),
        pytest.param("", [], [], id="emptied"),
        pytest.param("b|c", None, [REPLACEMENT], id="bar"),
        pytest.param(", ,", None, [REPLACEMENT], id="separators-only"),
        pytest.param("b;c", None, [REPLACEMENT], id="other-punctuation"),
    ],
)
def test_replacement_words(keyterm_harness, answer, words, boxes):
    editor = custom_editor(keyterm_harness, ["a"], {"a": ["old"]})
    replace(keyterm_harness, editor, "a", answer)
    assert keyterm_harness.dialogs.boxes() == boxes
    if words is None:
        assert editor.replace_map == {"a": ["old"]} and keyterm_store.calls == []
    else:
        assert editor.replace_map == {"a": words}
        assert keyterm_harness.saves() == [("tag-1", "Mine", ["a"], {"a": words})]
    [(kind, args, kwargs)] = [c for c in keyterm_harness.dialogs.calls if c[0] == "custom_askstring"]
    assert args == ("Replacement words", "Comma-separated words heard instead:")
    assert kwargs == {"parent": editor.editor_window, "initialvalue": "old"}


@pytest.mark.parametrize("macos", [True, False])
def test_none_from_either_dialog_keeps_the_words(keyterm_harness, macos):
    keyterm_harness.set_platform(macos)
    editor = custom_editor(keyterm_harness, ["a"], {"a": ["x", "y"]})
    replace(keyterm_harness, editor, "a", None)
    assert editor.replace_map == {"a": ["x", "y"]} and keyterm_store.calls == []


def test_an_unchanged_text_stores_nothing(keyterm_harness):
    long_word = "w" * 40
    editor = custom_editor(keyterm_harness, ["a"], {"a": [long_word, "y"]})
    replace(keyterm_harness, editor, "a", f"{long_word},y")
    assert editor.replace_map == {"a": [long_word, "y"]} and keyterm_store.calls == []
    assert keyterm_harness.dialogs.calls[0][2]["initialvalue"] == f"{long_word},y"


def test_words_for_a_term_not_listed_are_stored(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a"], {})
    replace(keyterm_harness, editor, "ghost", "g")
    assert editor.replace_map == {"ghost": ["g"]}
    assert keyterm_harness.dialogs.calls[0][2]["initialvalue"] == ""


def test_words_stay_in_the_same_map(keyterm_harness):
    editor = custom_editor(keyterm_harness, ["a"], {"a": ["x"]})
    words = editor.replace_map
    replace(keyterm_harness, editor, "a", "z")
    assert editor.replace_map is words and words == {"a": ["z"]}


# Lists and maps stored as None (null in the configuration): every action completes in the list, the rows and
# the save, and a null map stays null until a word is stored in it


def shown_terms(keyterm_harness, editor, act):
    """Runs act() in the open editor; returns the key terms its rows show afterwards."""
    seen = []
    keyterm_harness.open(editor, lambda: (act(), seen.append(rows(editor))))
    return [text for kind, *text in seen[0] if kind == "row" for text in text]


@pytest.mark.parametrize(
    "act, answers, stored, words",
    [
        pytest.param(lambda e: row_button(e, 0, "Edit").invoke(), ["c"], ["c", "b"], None, id="edit"),
        pytest.param(lambda e: row_button(e, 1, "Delete").invoke(), [True], ["a"], None, id="delete"),
        pytest.param(lambda e: type_and_add(e, "d"), [], ["a", "b", "d"], None, id="add"),
        pytest.param(
            lambda e: row_button(e, 0, "Words").invoke(), ["x, y"], ["a", "b"], {"a": ["x", "y"]}, id="words-stored"
        ),
        pytest.param(
            lambda e: row_button(e, 0, "Words").invoke(), [EMPTY_STATE_TEXT], ["a", "b"], None, id="no-word-stored"
        ),
    ],
)
def test_actions_on_a_null_replacement_map(keyterm_harness, act, answers, stored, words):
    editor = keyterm_harness.make(positions={}, name="Mine", keyterms=["a", "b"], replace_map=None)
    editor.committed_position.set("Mine")
    keyterm_harness.dialogs.answers = answers
    assert shown_terms(keyterm_harness, editor, lambda: act(editor)) == stored
    assert editor.positions["Mine"] == stored and editor.replace_map == words
    assert keyterm_harness.saves() == [("tag-1", "Mine", stored, words if words else "")]


def test_a_null_custom_list_opens_empty_and_starts_a_list_with_the_first_term(keyterm_harness):
    editor = keyterm_harness.make(positions={"Work": ["alpha"]}, name="Mine", keyterms=None)
    editor.committed_position.set("Mine")
    seen = []

    def look_then_add():
        seen.append((rows(editor), editor.positions["Mine"]))
        type_and_add(editor, "first")

    assert shown_terms(keyterm_harness, editor, look_then_add) == ["first"]
    assert seen == [([("entry",)], None)]
    assert editor.positions["Mine"] == ["first"] and keyterm_harness.saves() == [("tag-1", "Mine", ["first"], {})]


def test_copying_between_null_lists(keyterm_harness):
    editor = keyterm_harness.make(positions={"Work": ["alpha"], "Unset": None}, name="Mine", keyterms=None)
    seen = []

    def copy(name):
        editor.position_checkboxes[name].invoke()
        seen.append(rows(editor))
        editor.copy_button.invoke()

    keyterm_harness.open(editor, lambda: copy("Unset"), lambda: copy("Work"))
    assert seen == [[("empty",)], [("line", "alpha")]]
    assert editor.positions["Mine"] == ["alpha"] and editor.positions["Unset"] is None
    assert [terms for _, _, terms, _ in keyterm_harness.saves()] == [[], ["alpha"]]


# Validation

CJK8, CJK9 = "一二三四五六七八", "一二三四五六七八九"
WORDS20 = " ".join(terms(20))


@pytest.mark.parametrize(
    "word, valid, boxes",
    [
        pytest.param(None, True, [], id="None"),
        pytest.param("", True, [], id="marker"),
        pytest.param("Kubernetes 集群", True, [], id="mixed"),
        pytest.param("a,b", False, [PATTERN], id="comma"),
        pytest.param("a，b", False, [PATTERN], id="full-width-comma"),
        pytest.param("a|b", False, [PATTERN], id="bar"),
        pytest.param("a_b", False, [PATTERN], id="underscore"),
        pytest.param("a\tb", False, [PATTERN], id="tab"),
        pytest.param("   ", False, [PATTERN], id="spaces-only"),
        pytest.param("a\n", False, [PATTERN], id="trailing-newline"),
        pytest.param(CJK8, True, [], id="8-cjk"),
        pytest.param(CJK9, False, [FIRST_COUNT], id="9-cjk"),
        pytest.param(WORDS20, True, [], id="20-words"),
        pytest.param(WORDS20 + " x", False, [SECOND_COUNT], id="21-words"),
        pytest.param("一二三 a b c d e", True, [], id="3-and-5"),
        pytest.param("一二三 a b c d e f", False, [FIRST_COUNT], id="3-and-6"),
        pytest.param(CJK9 + " " + WORDS20 + " x", False, [FIRST_COUNT], id="9-and-21"),
        pytest.param(CJK9 + ",", False, [PATTERN], id="pattern-before-counts"),
        pytest.param("Straße 2024", True, [], id="other-letters-and-digits"),
    ],
)
def test_is_word_valid(keyterm_harness, word, valid, boxes):
    editor = keyterm_harness.make()
    assert editor.is_word_valid(word) is valid
    assert keyterm_harness.dialogs.boxes() == boxes


@pytest.mark.parametrize(
    "text, valid",
    [
        (None, True),
        ("", True),
        ("b,c", True),
        ("b,,c", True),
        ("b ,c d", True),
        ("一二三四五六七八九十,x", True),
        (",", False),
        (", ,", False),
        ("b|c", False),
        ("b，c", False),
        ("b;c", False),
    ],
)
def test_is_replace_word_valid(keyterm_harness, text, valid):
    editor = keyterm_harness.make()
    assert editor.is_replace_word_valid(text) is valid
    assert keyterm_harness.dialogs.boxes() == ([] if valid else [REPLACEMENT])


def test_validation_reads_the_module_patterns_at_each_call(keyterm_harness, monkeypatch):
    seen = []

    class Recording:
        def __getattr__(self, name):
            def call(pattern, text):
                seen.append((name, text))
                return getattr(__import__("re"), name)(pattern, text)

            return call

    monkeypatch.setattr(keyterm, "re", Recording())
    keyterm_harness.make().is_word_valid("ab")
    assert seen == [("match", "ab"), ("findall", "ab"), ("findall", "ab")]
