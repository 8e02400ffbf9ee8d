"""Runs that end without completing (a failure, a stop that gives up, a
replaced recognizer): the final sentences they leave stay as they are, the
next run's sentences go behind them, and the ended run's late callbacks
touch nothing."""
import threading
import types

import pytest

from asr import speech_recognizer as sdk
from cumulet_harness import ARGS, Notices, deliver, end_run, holding, ignored_lines, new_run, while_held
from orvane_lib.voice_dictation import cumulet

R = sdk.response
pytestmark = pytest.mark.timeout(20)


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
    deliver(
        first,
        ("on_sentence_end", R("finished before the failure", 0)),
        ("on_recognition_result_change", R("never finished", 1)),
        ("on_fail", R(message="network gone")),
    )
    assert t.recognizer is None
    second = new_run(t)
    deliver(second, ("on_sentence_end", R("first sentence of the next run", 0)))
    # the failed run's partial, never announced, is written over
    assert t.get_sentences() == [["finished before the failure", 0, True], ["first sentence of the next run", 1, True]]
    assert t.notifier.indexes == [0, 1]


def test_the_next_run_never_completes_on_an_entry_of_a_failed_run(transcriber):
    t = transcriber
    first = new_run(t)
    deliver(
        first,
        ("on_sentence_end", R("done", 0)),
        ("on_recognition_result_change", R("stale one", 1)),
        ("on_recognition_result_change", R("stale two", 2)),
        ("on_fail", R(message="gone")),
    )
    second = new_run(t)
    deliver(second, ("on_recognition_result_change", R("new partial", 0)), ("on_recognition_complete", R()))
    assert t.get_sentences() == [["done", 0, True], ["new partial", 1, True]]
    assert t.notifier.indexes == [0, 1]


@pytest.mark.parametrize("ending", ["fail", "give up", "replaced"])
def test_late_callbacks_of_an_ended_run_touch_nothing(transcriber, ending):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("kept", 0)), ("on_recognition_result_change", R("partial", 1)))
    end_run(t, first, ending)
    second = new_run(t)
    t.trigger_stamp = t.close_stamp = "pending"
    before = (t.get_sentences(), t.sentence_offset, list(t.notifier.indexes))
    deliver(
        first,
        ("on_sentence_begin", R("late", 2)),
        ("on_recognition_result_change", R("late", 1)),
        ("on_sentence_end", R("late", 1)),
        ("on_recognition_complete", R()),
        ("on_fail", R()),
    )
    assert (t.get_sentences(), t.sentence_offset, t.notifier.indexes) == before
    assert (t.recognizer, t.trigger_stamp, t.close_stamp) == (second, "pending", "pending")
    assert t.get_sentences()[0] == ["kept", 0, True]
    assert ignored_lines(t.logger) == [
        f"Ignored {name} of an ended recognition run"
        for name in (
            "on_sentence_begin",
            "on_recognition_result_change",
            "on_sentence_end",
            "on_recognition_complete",
            "on_fail",
        )
    ]


@pytest.mark.parametrize(
    "name, response",
    [
        ("on_sentence_begin", R("late", 1)),
        ("on_recognition_result_change", R("late", 0)),
        ("on_sentence_end", R("late", 0)),
        ("on_recognition_complete", R()),
        ("on_fail", R(message="gone")),
    ],
)
def test_a_callback_under_way_when_the_next_run_starts_writes_nothing(transcriber, name, response):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("kept", 0)), ("on_recognition_result_change", R("partial", 1)))
    held, reached, release = holding(getattr(t, name))
    setattr(t, name, held)  # holds the call once the adapter found it current and handed it on

    def next_run():
        first.status = sdk.ERROR
        second = new_run(t)
        deliver(second, ("on_recognition_result_change", R("run2 partial", 0)))
        t.trigger_stamp = t.close_stamp = "pending"
        return second, (t.get_sentences(), t.sentence_offset, list(t.notifier.indexes))

    second, before = while_held(first, (name, response), reached, release, next_run)
    assert before == ([["kept", 0, True], ["run2 partial", 1, False]], 1, [0])
    assert (t.get_sentences(), t.sentence_offset, t.notifier.indexes) == before
    assert (t.recognizer, t.trigger_stamp, t.close_stamp) == (second, "pending", "pending")
    assert ignored_lines(t.logger) == [f"Ignored {name} of an ended recognition run"]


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

    def next_run():
        assert t.recognizer is None
        second = new_run(t)
        deliver(second, ("on_recognition_result_change", R("run2 partial", 0)))
        return second

    second = while_held(first, ("on_recognition_complete", R()), paused, release, next_run)
    assert t.get_sentences() == [["run1 last", 0, True], ["run2 partial", 1, False]]
    assert t.notifier.indexes == [0] and t.recognizer is second


def replace(transcriber, recognizer):
    """The recognizer leaves the running state and the next chunk replaces it."""
    end_run(transcriber, recognizer, "replaced")
    new_run(transcriber)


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
    deliver(
        first,
        ("on_sentence_end", R("one", 0)),
        ("on_recognition_result_change", R("two", 1)),
        ("on_recognition_complete", R()),
    )
    assert other.get_sentences() == [["one", 0, True], ["two", 1, True]]
    assert t.get_sentences() == [["one!", 0, True], ["two!", 1, True]] and t.notifier.indexes == [0, 1]


# A result change for a sentence that has ended sets it back to not final.
@pytest.mark.parametrize(
    "ending, sentences, notices",
    [
        ("fail", [["hello", 0, False], ["next", 1, True]], [0, 1]),
        ("give up", [["hello", 0, False], ["next", 1, True]], [0, 1]),
        ("replaced", [["hello", 0, False], ["next", 1, True]], [0, 1]),
        # a completion finalises its last sentence again and announces it again, with its index and text
        ("complete", [["hello", 0, True], ["next", 1, True]], [0, 0, 1]),
    ],
)
def test_an_announced_sentence_that_the_service_reopened_outlives_its_run(transcriber, ending, sentences, notices):
    t = transcriber
    first = new_run(t)
    deliver(first, ("on_sentence_end", R("hello", 0)), ("on_recognition_result_change", R("hello", 0)))
    end_run(t, first, ending)
    second = new_run(t)
    deliver(second, ("on_sentence_end", R("next", 0)))
    assert t.get_sentences() == sentences and t.notifier.indexes == notices


@pytest.mark.parametrize("ending", ["give up", "replaced"])
def test_a_sentence_stored_final_is_announced_when_its_run_ends_before_the_notice(transcriber, ending):
    t = transcriber
    first = new_run(t)
    t.update_sentences, reached, release = holding(
        t.update_sentences, when=lambda index, text, final: final, after=True
    )

    def next_run():  # the sentence is stored final, not yet announced
        end_run(t, first, ending)
        return new_run(t)

    second = while_held(first, ("on_sentence_end", R("finished", 0)), reached, release, next_run)
    deliver(second, ("on_sentence_end", R("next run", 0)))
    assert t.get_sentences() == [["finished", 0, True], ["next run", 1, True]]
    assert t.notifier.indexes == [0, 1] and ignored_lines(t.logger) == []


class RewritingLogger:
    """The host's logger around the recording one: `action` runs inside the line that starts with `text`."""

    def __init__(self, logger, text, action):
        self.logger, self.text, self.action = logger, text, action

    def __getattr__(self, method):
        def log(text, *values):
            getattr(self.logger, method)(text, *values)
            if text.startswith(self.text):
                self.action()

        return log


@pytest.mark.parametrize(
    "host, ignored",
    [
        ("notifier", []),
        ("logger", []),  # the sentence end's line, between the store and the notice
        # the store's own line, before the store: the callback's store comes after the run ended, and is dropped
        ("store's logger", ["Ignored on_sentence_end of an ended recognition run"]),
    ],
)
def test_a_hosts_rewrite_from_inside_a_callback_goes_through_after_the_run_ended(transcriber, host, ignored):
    t, logger = transcriber, transcriber.logger
    reached, release = threading.Event(), threading.Event()

    def rewrite():
        if reached.is_set():
            return  # the line of the rewrite itself
        reached.set()
        release.wait(10)  # meanwhile the next run starts
        t.update_sentences(0 - t.sentence_offset, "rewritten by the host", True)

    if host == "notifier":
        t.notifier = types.SimpleNamespace(emit=lambda index: rewrite())
    else:
        t.logger = RewritingLogger(logger, "Sentence %s ended" if host == "logger" else "Sentence update", rewrite)
    first = new_run(t)
    while_held(first, ("on_sentence_end", R("original", 0)), reached, release, lambda: replace(t, first))
    assert t.get_sentences() == [["rewritten by the host", 0, True]]
    assert ignored_lines(logger) == ignored and logger.lines("error") == []


def test_a_callback_handed_on_inside_another_leaves_the_outer_one_checked(cumulet_harness, transcriber):
    """A host's update_sentences that hands a callback to another listener
    before it goes on: the outer callback's write is still checked."""
    t, other = transcriber, cumulet_harness.make()
    inner = new_run(other)
    first = new_run(t)
    reached, release = threading.Event(), threading.Event()
    store = t.update_sentences

    def handing_on(index, text, final=False):
        if text == "stale":
            reached.set()
            release.wait(10)  # meanwhile the next run starts
            inner.listener.on_sentence_end(R("inner", 0))
        store(index, text, final)

    t.update_sentences = handing_on
    while_held(first, ("on_recognition_result_change", R("stale", 0)), reached, release, lambda: replace(t, first))
    assert other.get_sentences() == [["inner", 0, True]]
    assert t.get_sentences() == [] and t.notifier.indexes == []
    assert ignored_lines(t.logger) == ["Ignored on_recognition_result_change of an ended recognition run"]


def test_a_hosts_wrapper_of_a_callback_writes_as_the_host_until_it_calls_through(transcriber):
    """A host's wrapper of a callback method that writes before it calls
    through, after the run ended: its write goes through, the callback's is
    dropped."""
    t = transcriber
    first = new_run(t)
    reached, release = threading.Event(), threading.Event()
    callback = t.on_recognition_result_change

    def wrapper(response):
        reached.set()
        release.wait(10)  # meanwhile the next run starts
        t.update_sentences(0, "the host's", True)
        callback(response)

    t.on_recognition_result_change = wrapper
    while_held(first, ("on_recognition_result_change", R("stale", 1)), reached, release, lambda: replace(t, first))
    assert t.get_sentences() == [["the host's", 0, True]]
    assert ignored_lines(t.logger) == ["Ignored on_recognition_result_change of an ended recognition run"]


class WatchedLock:
    """A lock that sets `asked` when `thread` asks for it."""

    def __init__(self, asked):
        self.lock, self.thread, self.asked = threading.Lock(), None, asked

    def acquire(self, blocking=True, timeout=-1):
        if threading.current_thread() is self.thread:
            self.asked.set()
        return self.lock.acquire(blocking, timeout)

    def release(self):
        self.lock.release()


def test_a_run_starts_once_a_store_under_way_is_done(transcriber, monkeypatch):
    """The replaced recognizer's last sentence is being stored, past its run
    check, when the next chunk replaces it: the next run waits for the store."""
    t = transcriber
    # set once the next chunk waits for the sentence lock, or (without that lock) has started the run
    progress = threading.Event()
    t.sentence_lock = WatchedLock(progress)
    first = new_run(t)
    held, reached, release = holding(cumulet.exec_replace_words, when=lambda text, replace_map: text == "finished")
    monkeypatch.setattr(cumulet, "exec_replace_words", held)

    def next_chunk():
        try:
            t.stream_transcription(b"", "a", "b")
        finally:
            progress.set()

    def next_run():
        first.status = sdk.ERROR
        helper = t.sentence_lock.thread = threading.Thread(target=next_chunk, daemon=True)
        helper.start()
        assert progress.wait(10)
        return helper

    helper = while_held(first, ("on_sentence_end", R("finished", 0)), reached, release, next_run)
    helper.join(10)
    assert not helper.is_alive()
    deliver(sdk.script.recognizers[-1], ("on_sentence_end", R("next run", 0)))
    assert t.get_sentences() == [["finished", 0, True], ["next run", 1, True]]
    assert t.notifier.indexes == [0, 1] and t.logger.lines("error") == []


class Watched(cumulet.TencentStreamTranscriber):
    """Records, for each change of `recognizer` after construction, whether `sentence_lock` is held."""

    def __setattr__(self, name, value):
        if name == "recognizer" and "sentence_lock" in vars(self):
            self.recognizer_changes.append(self.sentence_lock.locked())
        super().__setattr__(name, value)


@pytest.mark.parametrize("ending", ["start", "replaced", "complete", "fail", "give up"])
def test_every_run_start_and_end_changes_the_recognizer_under_the_sentence_lock(cumulet_harness, ending):
    sdk.script.ending = "never"
    t = Watched(*ARGS, True)
    t.notifier = Notices()
    vars(t)["recognizer_changes"] = []
    if ending != "start":
        first = new_run(t)
        end_run(t, first, ending)
        if ending == "replaced":
            new_run(t)
    else:
        new_run(t)
    assert t.recognizer_changes == [True] * (1 if ending == "start" else 2)


@pytest.mark.parametrize(
    "store, offset, after",
    [
        # nothing final: the failed run's entries give way from its own offset
        ([["a", 0, False]], 0, 0),
        ([["", None, False], ["b", 1, False]], 0, 0),
        # behind the last final entry; the partials and gaps after it go
        ([["a", 0, True], ["b", 1, False], ["", None, False]], 0, 1),
        ([["a", 0, True], ["b", 1, False], ["c", 2, True]], 0, 3),
        # entries of completed runs below the offset stay behind it
        ([["a", 0, True], ["b", 1, True], ["c", 2, False]], 2, 2),
    ],
)
def test_a_new_run_starts_behind_every_final_entry(transcriber, store, offset, after):
    t = transcriber
    t.sentences, t.sentence_offset = store, offset
    new_run(t)
    assert t.sentence_offset == after and t.sentences == store[:after]


class Opening:
    """A recognizer that opens at once and keeps no thread: nothing holds its transcriber once the test lets go."""

    def __init__(self, *args):
        self.status, self.ws = sdk.NOTOPEN, object()

    def __getattr__(self, name):
        return lambda *args: None  # its option and key-term setters

    def start(self):
        self.status = sdk.OPENED


def test_a_new_transcriber_keeps_no_record_of_a_gone_ones_final_entries(cumulet_harness, monkeypatch):
    """The record of a transcriber's final entries goes with it: a new one that
    the allocator gives a gone one's address (CPython's does so within a few
    rounds) starts its first run at 0."""
    monkeypatch.setattr(cumulet, "SpeechRecognizer", Opening)
    monkeypatch.setattr(
        cumulet,
        "threading",
        types.SimpleNamespace(Lock=threading.Lock, Thread=lambda **kw: types.SimpleNamespace(start=lambda: None)),
    )
    for _ in range(50):
        t = cumulet_harness.make()
        t.try_start()
        assert t.sentence_offset == 0 and t.sentences == []
        t.update_sentences(4, "final", True)
        del t  # nothing else holds it: it goes at once
