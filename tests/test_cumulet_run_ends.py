"""Runs that end without completing (a failure, a stop that gives up, a
replaced recognizer): the final sentences they leave stay as they are, the
next run's sentences go behind them, and the ended run's late callbacks
touch nothing."""
import threading
import types

import pytest

from asr import speech_recognizer as sdk
from cumulet_harness import Notices
from orvane_lib.voice_dictation import cumulet

R = sdk.response
pytestmark = pytest.mark.timeout(20)


def deliver(recognizer, *events):
    """Emits the (callback, response) events on the recognizer's callback thread and waits for them."""
    for callback, response in events:
        recognizer.emit(callback, response)
    recognizer.emitted += len(events)
    assert recognizer.wait_delivered(recognizer.emitted)


def new_run(transcriber):
    """The next audio chunk starts a run; its recognizer."""
    count = len(sdk.script.recognizers)
    transcriber.stream_transcription(b"", "a", "b")
    assert len(sdk.script.recognizers) == count + 1
    recognizer = sdk.script.recognizers[-1]
    recognizer.emitted = 1  # its start callback
    return recognizer


@pytest.fixture
def transcriber(cumulet_harness):
    sdk.script.ending = "never"  # no end reported unless a test delivers one
    t = cumulet_harness.make()
    t.notifier = Notices()
    return t


def test_a_late_end_of_a_given_up_run_leaves_the_live_run_alone(transcriber):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("run1 sentence", 0)))
    t.stop()  # no end arrives: it gives up after 3 s
    assert t.recognizer is None
    second = new_run(t)
    deliver(second, ("on_recognition_result_change", R("run2 partial", 0)))
    deliver(first, ("on_recognition_complete", R()))  # the first run's end, late
    assert t.recognizer is second
    deliver(second, ("on_sentence_end", R("run2 sentence done", 0)))
    assert t.get_sentences() == [["run1 sentence", 0, True], ["run2 sentence done", 1, True]]
    assert t.notifier.indexes == [0, 1] and t.sentence_offset == 1


def test_the_run_after_a_failure_goes_behind_its_final_sentences(transcriber):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("finished before the failure", 0)),
            ("on_recognition_result_change", R("never finished", 1)),
            ("on_fail", R(message="network gone")))
    assert t.recognizer is None
    second = new_run(t)
    deliver(second, ("on_sentence_end", R("first sentence of the next run", 0)))
    # the failed run's partial, never announced, is written over
    assert t.get_sentences() == [["finished before the failure", 0, True], ["first sentence of the next run", 1, True]]
    assert t.notifier.indexes == [0, 1]


def test_the_next_run_never_completes_on_an_entry_of_a_failed_run(transcriber):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("done", 0)), ("on_recognition_result_change", R("stale one", 1)),
            ("on_recognition_result_change", R("stale two", 2)), ("on_fail", R(message="gone")))
    second = new_run(t)
    deliver(second, ("on_recognition_result_change", R("new partial", 0)), ("on_recognition_complete", R()))
    assert t.get_sentences() == [["done", 0, True], ["new partial", 1, True]]
    assert t.notifier.indexes == [0, 1]


@pytest.mark.parametrize("ending", ["fail", "give up", "replaced"])
def test_late_callbacks_of_an_ended_run_touch_nothing(transcriber, ending):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("kept", 0)), ("on_recognition_result_change", R("partial", 1)))
    if ending == "fail":
        deliver(first, ("on_fail", R(message="gone")))
    elif ending == "give up":
        t.stop()
    else:
        first.status = sdk.ERROR  # it left the running state without a callback: the next chunk replaces it
    second = new_run(t)
    t.trigger_stamp = t.close_stamp = "pending"
    before = (t.get_sentences(), t.sentence_offset, list(t.notifier.indexes))
    deliver(first, ("on_sentence_begin", R("late", 2)), ("on_recognition_result_change", R("late", 1)),
            ("on_sentence_end", R("late", 1)), ("on_recognition_complete", R()), ("on_fail", R()))
    assert (t.get_sentences(), t.sentence_offset, t.notifier.indexes) == before
    assert (t.recognizer, t.trigger_stamp, t.close_stamp) == (second, "pending", "pending")
    assert t.get_sentences()[0] == ["kept", 0, True]
    ignored = [line for line in t.logger.lines("progress") if line.startswith("Ignored ")]
    assert ignored == [f"Ignored {name} of an ended recognition run" for name in (
        "on_sentence_begin", "on_recognition_result_change", "on_sentence_end", "on_recognition_complete",
        "on_fail")]


def hold_callback(transcriber, name):
    """Holds the transcriber's next `name` call, once the adapter has handed
    it on, until released; returns the (reached, release) events."""
    reached, release = threading.Event(), threading.Event()
    method = getattr(transcriber, name)

    def held(response):
        if not reached.is_set():
            reached.set()
            release.wait(10)
        method(response)

    setattr(transcriber, name, held)
    return reached, release


@pytest.mark.parametrize("name, response", [
    ("on_sentence_begin", R("late", 1)), ("on_recognition_result_change", R("late", 0)),
    ("on_sentence_end", R("late", 0)), ("on_recognition_complete", R()), ("on_fail", R(message="gone"))])
def test_a_callback_under_way_when_the_next_run_starts_writes_nothing(transcriber, name, response):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("kept", 0)), ("on_recognition_result_change", R("partial", 1)))
    reached, release = hold_callback(t, name)
    first.emit(name, response)
    try:
        assert reached.wait(10)  # found current and handed on
        first.status = sdk.ERROR
        second = new_run(t)
        deliver(second, ("on_recognition_result_change", R("run2 partial", 0)))
        t.trigger_stamp = t.close_stamp = "pending"
        before = (t.get_sentences(), t.sentence_offset, list(t.notifier.indexes))
    finally:
        release.set()
    first.emitted += 1
    assert first.wait_delivered(first.emitted)
    assert before == ([["kept", 0, True], ["run2 partial", 1, False]], 1, [0])
    assert (t.get_sentences(), t.sentence_offset, t.notifier.indexes) == before
    assert (t.recognizer, t.trigger_stamp, t.close_stamp) == (second, "pending", "pending")
    ignored = [line for line in t.logger.lines("progress") if line.startswith("Ignored ")]
    assert ignored == [f"Ignored {name} of an ended recognition run"]


def test_a_run_started_during_the_completion_pause_keeps_its_partial(transcriber, monkeypatch):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_recognition_result_change", R("run1 last", 0)))
    test_thread, clock_sleep = threading.current_thread(), cumulet.time.sleep
    paused, release = threading.Event(), threading.Event()

    def sleep(seconds):
        if threading.current_thread() is test_thread:
            return clock_sleep(seconds)
        paused.set()  # the completion's pause, on the callback thread
        release.wait(10)

    monkeypatch.setattr(cumulet, "time", types.SimpleNamespace(sleep=sleep))
    first.emit("on_recognition_complete", R())
    try:
        assert paused.wait(10) and t.recognizer is None
        second = new_run(t)
        deliver(second, ("on_recognition_result_change", R("run2 partial", 0)))
    finally:
        release.set()
    first.emitted += 1
    assert first.wait_delivered(first.emitted)
    assert t.get_sentences() == [["run1 last", 0, True], ["run2 partial", 1, False]]
    assert t.notifier.indexes == [0] and t.recognizer is second


def test_a_hosts_own_writes_from_a_notice_go_through(cumulet_harness, transcriber):
    t, other = transcriber, cumulet_harness.make()

    class Copying(Notices):
        """Copies each announced sentence to another transcriber and marks it in place."""

        def emit(self, index):
            super().emit(index)
            text = t.get_sentences()[index][0]
            other.update_sentences(index, text, True)
            t.update_sentences(index - t.sentence_offset, text + "!", True)

    t.notifier = Copying()
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("one", 0)), ("on_recognition_result_change", R("two", 1)),
            ("on_recognition_complete", R()))
    assert other.get_sentences() == [["one", 0, True], ["two", 1, True]]
    assert t.get_sentences() == [["one!", 0, True], ["two!", 1, True]] and t.notifier.indexes == [0, 1]


@pytest.mark.parametrize("store, offset, after", [
    # nothing final: the failed run's entries give way from its own offset
    ([["a", 0, False]], 0, 0),
    ([["", None, False], ["b", 1, False]], 0, 0),
    # behind the last final entry; the partials and gaps after it go
    ([["a", 0, True], ["b", 1, False], ["", None, False]], 0, 1),
    ([["a", 0, True], ["b", 1, False], ["c", 2, True]], 0, 3),
    # entries of completed runs below the offset stay behind it
    ([["a", 0, True], ["b", 1, True], ["c", 2, False]], 2, 2),
])
def test_a_new_run_starts_behind_every_final_entry(transcriber, store, offset, after):
    t = transcriber
    t.sentences, t.sentence_offset = store, offset
    new_run(t)
    assert t.sentence_offset == after and t.sentences == store[:after]
