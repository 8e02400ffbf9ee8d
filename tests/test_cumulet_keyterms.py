"""The key-term list: copies, the cut at 109, the stop, and the next run's key-term text."""
from datetime import datetime

import pytest

from asr import speech_recognizer as sdk

TERMS = [f"term{i}" for i in range(200)]


@pytest.mark.parametrize(
    "words, kept",
    [
        (None, None),
        ([], []),
        (["one"], ["one"]),
        (TERMS[:108], TERMS[:108]),
        (TERMS[:109], TERMS[:109]),
        (TERMS[:110], TERMS[:109]),
        (TERMS, TERMS[:109]),
        (tuple(TERMS[:3]), tuple(TERMS[:3])),
    ],
)
def test_keeps_the_first_109_terms_and_logs_them(cumulet_harness, words, kept):
    t = cumulet_harness.make()
    assert t.set_keyterm_list(words, {"a": ["b"]}) is None
    assert t.keyterm_list == kept and t.replace_map == {"a": ["b"]}
    assert t.logger.lines()[:2] == [f"Key-term list set: {kept}", "No recognizer to stop"]


def test_holds_copies_of_both_arguments(cumulet_harness):
    t = cumulet_harness.make()
    words, replace_map = ["a", "b"], {"a": ["x"], "b": ["y"]}
    t.set_keyterm_list(words=words, replace_map=replace_map)
    words.append("c")
    replace_map["c"] = ["z"]
    replace_map["a"].append("w")
    assert t.keyterm_list == ["a", "b"] and t.replace_map == {"a": ["x"], "b": ["y"]}
    assert t.keyterm_list is not words and t.replace_map is not replace_map


def test_stops_the_run_and_clears_both_stamps(cumulet_harness):
    sdk.script.ending = "sync"
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    t.trigger_stamp = t.close_stamp = datetime(2026, 1, 1)
    t.set_keyterm_list(["new"], None)
    assert ("stop", None) in recognizer.calls and t.recognizer is None
    assert (t.trigger_stamp, t.close_stamp, t.replace_map) == (None, None, None)


@pytest.mark.parametrize("words, hotwords", [(None, None), ([], None), (["a"], "a|10"), (["a", "b"], "a|10,b|10")])
def test_the_next_run_hands_over_the_new_list(cumulet_harness, words, hotwords):
    sdk.script.ending = "sync"
    t = cumulet_harness.make()
    cumulet_harness.running(t)
    t.set_keyterm_list(words, {})
    t.stream_transcription(b"x", 1, 2)
    assert sdk.script.recognizers[-1].hotword_list == hotwords and len(sdk.script.recognizers) == 2


def test_stamps_are_cleared_even_when_stopping_fails(cumulet_harness):
    sdk.script.failing = {"stop"}
    t = cumulet_harness.make()
    cumulet_harness.running(t)
    t.trigger_stamp = t.close_stamp = datetime(2026, 1, 1)
    t.set_keyterm_list(["x"], {})
    assert (t.trigger_stamp, t.close_stamp) == (None, None) and t.recognizer is not None
    assert "Recognizer stop failed: scripted failure of stop" in t.logger.lines("error")


def test_a_list_that_cannot_be_cut_raises_after_the_copies(cumulet_harness):
    t = cumulet_harness.make()
    t.trigger_stamp = stamp = datetime(2026, 1, 1)
    with pytest.raises(TypeError):
        t.set_keyterm_list(5, {"k": ["w"]})
    assert (t.keyterm_list, t.replace_map, t.trigger_stamp) == (5, {"k": ["w"]}, stamp)
    assert t.logger.records == []


def test_argument_errors(cumulet_harness):
    t = cumulet_harness.make()
    with pytest.raises(TypeError):
        t.set_keyterm_list(["a"])
    with pytest.raises(TypeError):
        t.set_keyterm_list(words=["a"], replace={})
