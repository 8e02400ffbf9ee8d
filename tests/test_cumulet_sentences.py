"""Sentence store, copies for the host, and replacement words."""
import copy as real_copy
import threading
import types

import pytest

from conftest import run_python
from cumulet_harness import BUILD_TREE, fixed_length
from orvane_lib.voice_dictation import cumulet

GAP = ["", None, False]


@pytest.mark.parametrize(
    "offset, before, updates, after",
    [
        (0, [], [(2, "c", True)], [GAP, GAP, ["c", 2, True]]),
        (0, [], [(0, "a", False), (0, "b", True)], [["b", 0, True]]),
        (0, [["a", 0, True]], [(0, "a", False)], [["a", 0, False]]),
        (
            5,
            [["p", i, True] for i in range(5)],
            [(0, "x", True)],
            [["p", i, True] for i in range(5)] + [["x", 5, True]],
        ),
        (
            5,
            [["p", i, True] for i in range(5)],
            [(2, "z", False)],
            [["p", i, True] for i in range(5)] + [GAP, GAP, ["z", 7, False]],
        ),
        (2, [["p", 0, True], ["p", 1, True]], [(-2, "back", True)], [["back", 0, True], ["p", 1, True]]),
    ],
)
def test_updates_land_at_index_plus_offset(cumulet_harness, offset, before, updates, after):
    t = cumulet_harness.make()
    t.sentence_offset, t.sentences = offset, before
    for index, text, final in updates:
        assert t.update_sentences(index, text, final) is None
    assert t.sentences == after


def test_final_defaults_to_false_and_the_log_line(cumulet_harness):
    t = cumulet_harness.make()
    t.update_sentences(index=0, text="raw")
    assert t.sentences == [["raw", 0, False]]
    ((level, text, values),) = t.logger.records
    assert (level, values, fixed_length(text)) == ("progress", (0, "raw", False), 45)


def test_gap_entries_are_lists_of_their_own(cumulet_harness):
    t = cumulet_harness.make()
    t.update_sentences(3, "d")
    gaps = t.sentences[:3]
    assert len({id(entry) for entry in gaps}) == 3
    gaps[0].append("changed")
    assert t.sentences[1] == GAP


@pytest.mark.parametrize("offset, index", [(0, -1), (3, -4)])
def test_an_absolute_index_below_0_is_refused(cumulet_harness, offset, index):
    t = cumulet_harness.make()
    t.sentence_offset, t.sentences = offset, [["keep", i, True] for i in range(3)]
    with pytest.raises(IndexError, match="below 0"):
        t.update_sentences(index, "overwrite")
    assert t.sentences == [["keep", i, True] for i in range(3)] and not t.sentence_lock.locked()


@pytest.mark.parametrize("index, error", [("1", TypeError), (1.5, TypeError), (None, TypeError)])
def test_a_non_integer_index_raises_and_keeps_the_entry(cumulet_harness, index, error):
    t = cumulet_harness.make()
    with pytest.raises(error):
        t.update_sentences(index, "t")
    assert all(entry == GAP for entry in t.sentences) and not t.sentence_lock.locked()


def test_replacement_applies_the_map_held_at_the_update(cumulet_harness):
    t = cumulet_harness.make()
    t.replace_map = {"Orvane": ["or vain"]}
    t.update_sentences(0, "say or vain")
    t.replace_map = None
    t.update_sentences(1, "or vain again")
    assert [entry[0] for entry in t.sentences] == ["say Orvane", "or vain again"]
    assert t.logger.records[0][2] == (0, "say or vain", False)  # the log shows the text as it came


def test_words_that_are_not_texts_raise_out_of_the_update(cumulet_harness):
    t = cumulet_harness.make()
    t.replace_map = {"K": [5]}
    with pytest.raises(TypeError):
        t.update_sentences(0, "text")
    assert t.sentences == [GAP]


def test_get_sentences_returns_deep_copies(cumulet_harness):
    t = cumulet_harness.make()
    t.update_sentences(0, "a", True)
    copy = t.get_sentences()
    assert copy == [["a", 0, True]] and copy is not t.sentences and copy[0] is not t.sentences[0]
    t.update_sentences(0, "b", False)
    t.update_sentences(1, "c")
    copy[0][0] = "host edit"
    assert copy == [["host edit", 0, True]] and t.sentences == [["b", 0, False], ["c", 1, False]]


class Text(str):
    pass


def aliased_store():
    entry = ["a", 0, True]
    return [entry, ["b", 1, False], entry]


# Stores a host may have put there: each copy is what copy.deepcopy gives,
# aliasing and types included.
@pytest.mark.parametrize(
    "store, deep_copies",
    [
        (lambda: [["a", 0, True], ["", None, False], ["c", 2, False]], 0),
        (aliased_store, 1),
        (lambda: type("Store", (list,), {})([["a", 0, True]]), 1),
        (lambda: [("a", 0, True), ["b", 1, True]], 1),
        (lambda: [["a", 0, True, ["nested"]]], 1),
        (lambda: [[Text("a"), 0, True]], 1),
        (lambda: [], 0),
    ],
    ids=["as-written", "aliased", "list-subclass", "tuple-entry", "nested-list", "text-subclass", "empty"],
)
def test_get_sentences_copies_as_deepcopy_does(cumulet_harness, monkeypatch, store, deep_copies):
    t = cumulet_harness.make()
    t.sentences = store()
    held = list(t.sentences)  # the host holds the entries too: they are not in the store twice for that
    calls = []
    monkeypatch.setattr(
        cumulet, "copy", types.SimpleNamespace(deepcopy=lambda value: calls.append(value) or real_copy.deepcopy(value))
    )
    ours, expected = t.get_sentences(), real_copy.deepcopy(t.sentences)
    assert ours == expected and type(ours) is type(expected) and ours is not t.sentences
    assert len(calls) == deep_copies
    for i, entry in enumerate(ours):
        assert type(entry) is type(expected[i]) and (entry is held[i]) == (expected[i] is held[i])
        assert [type(item) for item in entry] == [type(item) for item in expected[i]]
        assert [entry is other for other in ours] == [expected[i] is other for other in expected]


def test_an_uncopyable_store_raises_and_releases_the_lock(cumulet_harness):
    t = cumulet_harness.make()
    t.sentences = [["a", 0, True], [threading.Lock(), 1, True]]
    with pytest.raises(TypeError, match="pickle"):
        t.get_sentences()
    assert not t.sentence_lock.locked()


@pytest.mark.timeout(10)
@pytest.mark.parametrize("store", [lambda: [["before", 0, True]], aliased_store], ids=["as-written", "aliased"])
def test_get_sentences_copies_under_the_sentence_lock(cumulet_harness, store):
    t = cumulet_harness.make()
    t.sentences = store()
    copies = []
    with t.sentence_lock:
        reader = threading.Thread(target=lambda: copies.append(t.get_sentences()), daemon=True)
        reader.start()
        reader.join(0.2)
        assert reader.is_alive() and copies == []  # waits for the holder
        t.sentences[0][0] = "changed by the holder"
    reader.join(5)
    assert copies == [real_copy.deepcopy(t.sentences)] and copies[0][0][0] == "changed by the holder"


# A collection runs the gc callbacks, and with them any Python code: here one
# that shortens or empties the store while the poll copies it.
COLLECTION_DURING_A_COPY = f"""
import sys
sys._MEIPASS = {str(BUILD_TREE)!r}
from tools.gc_callbacks import at_collection
from orvane_lib.voice_dictation import cumulet
t = cumulet.TencentStreamTranscriber("app", "id", "key", "16k_zh", True)
store = [["sentence %d" % i, i, True] for i in range(300)]
changes = {{"clear": lambda: t.sentences.clear(), "shorten": lambda: t.sentences.__delitem__(slice(100, None))}}
for change, number in [("clear", 1), ("clear", 40), ("shorten", 1), ("shorten", 30), ("shorten", 90)]:
    t.sentences = [list(entry) for entry in store]
    with at_collection(number, changes[change]) as ran:
        copy = t.get_sentences()
    assert ran, (change, number)
    assert copy == t.sentences == store[:len(t.sentences)], (change, number, len(copy))
print("ok")
"""


def test_a_collection_that_shortens_the_store_mid_copy():
    run = run_python(COLLECTION_DURING_A_COPY)
    assert (run.returncode, run.stdout, run.stderr) == (0, "ok\n", "")


K = "K"


@pytest.mark.parametrize(
    "text, replace_map, result",
    [
        ("xab ycd", {K: ["ab", "", None, "cd"]}, "xK yK"),
        ("ab cd", {K: ["", None]}, "ab cd"),
        ("abc", {K: ["ab", "abc"]}, "Kc"),
        ("abc", {K: ["abc", "ab"]}, "K"),
        ("a.b axb a+b [x]", {"DOT": ["a.b"], "PLUS": ["a+b"], "BR": ["[x]"]}, "DOT axb PLUS BR"),
        ("Hello HELLO hello", {"hi": ["hello"]}, "hi hi hi"),
        ("one two", {"two": ["one"], "three": ["two"]}, "three three"),
        ("a K b", {K: ["a"], "a": ["K"]}, "a a b"),
        ("see dee", {"C\\d": ["see dee"]}, "C\\d"),
        ("see dee", {"\\g<0>": ["see"]}, "\\g<0> dee"),
        ("see dee", {"\\1\\n": ["dee"]}, "see \\1\\n"),
        ("", {K: ["x"]}, ""),
        (None, {K: ["x"]}, None),
        ("x", {}, "x"),
        ("x", None, "x"),
    ],
)
def test_exec_replace_words(text, replace_map, result):
    before = repr(replace_map)
    assert cumulet.exec_replace_words(text, replace_map) == result
    assert repr(replace_map) == before


def test_exec_replace_words_keeps_the_text_object_when_nothing_applies():
    text = "unchanged"
    assert cumulet.exec_replace_words(text, {}) is text
    assert cumulet.exec_replace_words(replace_map={"x": ["y"]}, text="") == ""


def test_exec_replace_words_follows_the_maps_own_order():
    class Ordered(dict):
        def items(self):
            return [("second", ["first"]), ("third", ["second"])]

    assert cumulet.exec_replace_words("first", Ordered(x=1)) == "third"
