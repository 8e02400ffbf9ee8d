"""Test harness of the Tencent transcriber: a controllable clock and sleep, a
recording thread module and logger, and transcribers built on them.

Loops run in the test's own thread: the fake sleep raises StopLoop (outside
the general exception kind, so no catch-all of the module takes it) once the
test's number of pauses has passed.
"""
import sys
import threading
import time
from datetime import datetime, timedelta

import pytest

from asr import speech_recognizer as sdk
from conftest import ROOT
from doubles import LoggerFactory
from orvane_lib.voice_dictation import cumulet

BUILD_TREE = ROOT / "build" / "python"
START = datetime(2026, 3, 4, 5, 6, 7, 890123)
ARGS = ("app-1", "secret-id", "secret-key-do-not-log", "16k_zh")


class StopLoop(BaseException):
    """Ends a loop that runs in the test thread."""


class Clock:
    """Wall clock and sleep: each sleep moves the clock on by its length."""

    def __init__(self):
        self.current = START
        self.sleeps = []
        self.limit = None  # raise StopLoop after this many sleeps
        self.on_sleep = None  # called with the sleep's number (from 1) after it

    # Loops of transcribers that earlier tests built with real threads read
    # the module's globals too: they keep real time and leave the test's clock alone.
    def now(self):
        if threading.current_thread() is not threading.main_thread():
            return datetime.now()
        return self.current

    def sleep(self, seconds):
        if threading.current_thread() is not threading.main_thread():
            return time.sleep(seconds)
        self.sleeps.append(seconds)
        self.current += timedelta(seconds=seconds)
        if self.on_sleep is not None:
            self.on_sleep(len(self.sleeps))
        if self.limit is not None and len(self.sleeps) >= self.limit:
            raise StopLoop()


class FakeTime:
    def __init__(self, clock):
        self.sleep = clock.sleep


class FakeDatetime:
    def __init__(self, clock):
        self.now = clock.now


class RecordedThread:
    def __init__(self, owner, target, daemon):
        self.owner, self.target, self.daemon, self.started = owner, target, daemon, False

    def start(self):
        self.started = True
        self.owner.started.append(self)


class RecordingThreading:
    """A `threading` whose threads record their start instead of running."""

    def __init__(self):
        self.created, self.started, self.locks = [], [], []

    def Lock(self, *args):
        lock = threading.Lock(*args)
        self.locks.append(lock)
        return lock

    def Thread(self, **kwargs):
        thread = RecordedThread(self, kwargs.pop("target"), kwargs.pop("daemon"))
        assert not kwargs
        self.created.append(thread)
        return thread


def fixed_length(text):
    """Characters of a format text outside its %s slots."""
    return len(text.replace("%s", ""))


class Harness:
    def __init__(self, monkeypatch):
        self.clock = Clock()
        self.threads = RecordingThreading()
        self.logger_factory = LoggerFactory()
        self.loggers, self.factory_calls = self.logger_factory.loggers, self.logger_factory.calls
        monkeypatch.setattr(sys, "_MEIPASS", str(BUILD_TREE), raising=False)
        monkeypatch.setattr(cumulet, "time", FakeTime(self.clock))
        monkeypatch.setattr(cumulet, "datetime", FakeDatetime(self.clock))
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
def harness(monkeypatch):
    yield Harness(monkeypatch)
    sdk.script.reset()


class Notices:
    """A notifier that records the indexes it is handed."""

    def __init__(self):
        self.indexes = []

    def emit(self, index):
        self.indexes.append(index)
