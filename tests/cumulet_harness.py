"""Test harness of the Tencent transcriber: the shared clock, recording
threads and logger, and transcribers built on them; the `cumulet_harness`
fixture puts them in place. Below them, runs through the stand-in
recognizer, whose callbacks come on its own thread.

Loops run in the test's own thread: the clock's sleep raises StopLoop once the
test's number of pauses has passed.
"""
import sys
import threading
from datetime import datetime

import pytest

from asr import speech_recognizer as sdk
from conftest import ROOT
from doubles import Clock, LoggerFactory, RecordingThreading, StopLoop
from orvane_lib.voice_dictation import cumulet

BUILD_TREE = ROOT / "build" / "python"
START = datetime(2026, 3, 4, 5, 6, 7, 890123)
# The service callbacks that the listener adapter hands on.
CALLBACKS = [
    "on_sentence_begin",
    "on_recognition_result_change",
    "on_sentence_end",
    "on_recognition_complete",
    "on_fail",
]
ARGS = ("app-1", "secret-id", "secret-key-do-not-log", "16k_zh")


def fixed_length(text):
    """Characters of a format text outside its %s slots."""
    return len(text.replace("%s", ""))


class Harness:
    def __init__(self, monkeypatch):
        self.clock = Clock(START, test_thread_only=True)
        self.threads = RecordingThreading()
        self.logger_factory = LoggerFactory()
        self.loggers, self.factory_calls = self.logger_factory.loggers, self.logger_factory.calls
        monkeypatch.setattr(sys, "_MEIPASS", str(BUILD_TREE), raising=False)
        monkeypatch.setattr(cumulet, "time", self.clock.time_module())
        monkeypatch.setattr(cumulet, "datetime", self.clock.datetime_class())
        monkeypatch.setattr(cumulet, "threading", self.threads)
        monkeypatch.setattr(cumulet, "logger_factory", self.logger_factory)
        sdk.script.reset()

    def make(self, enabled=True):
        transcriber = cumulet.TencentStreamTranscriber(*ARGS, enabled)
        transcriber.logger.clear()
        return transcriber

    def running(self, transcriber):
        """Gives `transcriber` a started recognizer of the stand-in that is open."""
        transcriber.try_start()
        transcriber.logger.clear()
        self.clock.sleeps.clear()
        return transcriber.recognizer

    def run_loop(self, method, sleeps):
        """Runs a loop method in this thread for `sleeps` pauses."""
        self.clock.limit = len(self.clock.sleeps) + sleeps
        with pytest.raises(StopLoop):
            method()
        self.clock.limit = None


@pytest.fixture
def cumulet_harness(monkeypatch):
    yield Harness(monkeypatch)
    for recognizer in sdk.script.recognizers:
        recognizer.finish()
    sdk.script.reset()


class Notices:
    """A notifier that records the indexes it is handed."""

    def __init__(self):
        self.indexes = []

    def emit(self, index):
        self.indexes.append(index)


def deliver(recognizer, *events):
    """Emits the (callback, response) events on the recognizer's callback thread and waits for them."""
    for callback, response in events:
        recognizer.emit(callback, response)
    assert recognizer.wait_idle()


def new_run(transcriber):
    """The next audio chunk starts a run; its recognizer."""
    count = len(sdk.script.recognizers)
    transcriber.stream_transcription(b"", "a", "b")
    assert len(sdk.script.recognizers) == count + 1
    return sdk.script.recognizers[-1]


def end_run(transcriber, recognizer, ending):
    """Ends the run of `recognizer` as `ending` says; a failure or a completion
    comes on the recognizer's callback thread."""
    if ending == "fail":
        deliver(recognizer, ("on_fail", sdk.response(message="gone")))
    elif ending == "complete":
        deliver(recognizer, ("on_recognition_complete", sdk.response()))
    elif ending == "give up":
        transcriber.stop()  # no end arrives: it gives up after 3 s
    else:
        recognizer.status = sdk.ERROR  # it left the running state without a callback: the next chunk replaces it


def ignored_lines(logger):
    """The lines that tell of a callback dropped because its run had ended."""
    return [line for line in logger.lines("progress") if line.startswith("Ignored ")]


def holding(function, when=lambda *args: True, after=False):
    """`function` holding its first call whose arguments `when` accepts
    (before the call goes on to it, or after it returned) until released:
    (that function, the reached event, the release event)."""
    reached, release = threading.Event(), threading.Event()

    def wait_if_first(args):
        if not reached.is_set() and when(*args):
            reached.set()
            release.wait(10)

    def held(*args):
        if not after:
            wait_if_first(args)
        result = function(*args)
        if after:
            wait_if_first(args)
        return result

    return held, reached, release


def while_held(recognizer, event, reached, release, meanwhile):
    """Emits the (callback, response) `event` on the recognizer's callback
    thread; once a hold of it is `reached`, returns what `meanwhile()` does
    on this thread, after the hold is released and the callback returned."""
    recognizer.emit(*event)
    try:
        assert reached.wait(10)
        result = meanwhile()
    finally:
        release.set()
    assert recognizer.wait_idle()
    return result
