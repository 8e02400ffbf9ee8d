"""Test harness of the Tencent transcriber: the shared clock, recording
threads and logger, and transcribers built on them; the `cumulet_harness`
fixture puts them in place.

Loops run in the test's own thread: the clock's sleep raises StopLoop once the
test's number of pauses has passed.
"""
import sys
from datetime import datetime

import pytest

from asr import speech_recognizer as sdk
from conftest import ROOT
from doubles import Clock, LoggerFactory, RecordingThreading, StopLoop
from orvane_lib.voice_dictation import cumulet

BUILD_TREE = ROOT / "build" / "python"
START = datetime(2026, 3, 4, 5, 6, 7, 890123)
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
    sdk.script.reset()


class Notices:
    """A notifier that records the indexes it is handed."""

    def __init__(self):
        self.indexes = []

    def emit(self, index):
        self.indexes.append(index)
