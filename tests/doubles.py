"""Test doubles shared by the modules' tests."""
import threading
import time
import types
from datetime import datetime, timedelta


class StopLoop(BaseException):
    """Ends a loop that runs in the test thread (outside the general
    exception kind, so no catch-all of a module takes it)."""


class Clock:
    """A module's `datetime` and `time`: each sleep moves the clock on by its
    length, then runs the `on_sleep` callables with the sleep's number (from
    1); with `limit`, the sleep of that number raises StopLoop.

    With `test_thread_only`, other threads keep real time and leave the
    clock alone (loops of objects that earlier tests built with real threads
    read the same module globals)."""

    def __init__(self, start, test_thread_only=False):
        self.current = start
        self.sleeps = []
        self.on_sleep = []
        self.limit = None
        self.test_thread = threading.current_thread() if test_thread_only else None

    def foreign(self):
        return self.test_thread is not None and threading.current_thread() is not self.test_thread

    def now(self):
        return datetime.now() if self.foreign() else self.current

    def advance(self, seconds):
        self.current += timedelta(seconds=seconds)

    def sleep(self, seconds):
        if self.foreign():
            return time.sleep(seconds)
        self.sleeps.append(seconds)
        self.advance(seconds)
        for action in list(self.on_sleep):
            action(len(self.sleeps))
        if self.limit is not None and len(self.sleeps) >= self.limit:
            raise StopLoop()

    def datetime_class(self):
        return types.SimpleNamespace(now=self.now)

    def time_module(self):
        return types.SimpleNamespace(sleep=self.sleep)


class RecordingThreading:
    """A module's `threading`: each thread is recorded in `created` when it is
    made and in `started` when it starts, and never runs; each lock is a real
    one, kept in `locks`. A thread takes the arguments that the modules' one
    way of starting a thread passes, by name: target and daemon, and args."""

    def __init__(self):
        self.created, self.started, self.locks = [], [], []
        recording = self

        class Thread:
            def __init__(self, *, target, daemon, args=()):
                self.target, self.args, self.daemon = target, args, daemon
                recording.created.append(self)

            def start(self):
                recording.started.append(self)

        self.Thread = Thread

    def Lock(self):
        lock = threading.Lock()
        self.locks.append(lock)
        return lock


class RecordingLogger:
    """A transcriber logger: records (level word, format text, values) per call."""

    LEVELS = {"info": "progress", "debug": "detail", "warning": "notice", "error": "error", "critical": "fault"}

    def __init__(self):
        self.records = []

    def __getattr__(self, method):
        if method not in self.LEVELS:
            raise AttributeError(method)
        level = self.LEVELS[method]
        return lambda text, *values: self.records.append((level, text, values))

    def lines(self, level=None):
        """The lines as a logging.Logger formats them, of one level or all."""
        return [text % values if values else text for lvl, text, values in self.records if level in (None, lvl)]

    def clear(self):
        self.records.clear()


class LoggerFactory:
    """The host's logger_factory: records its calls and the loggers it made."""

    def __init__(self):
        self.calls = []
        self.loggers = []

    def __call__(self, name, second_text):
        self.calls.append((name, second_text))
        logger = RecordingLogger()
        self.loggers.append(logger)
        return logger


class RecordingLogging:
    """A module's `logging` global: records (level word, args, kwargs) per call
    of its module-level log functions."""

    LEVELS = ("debug", "info", "warning", "error", "critical")

    def __init__(self):
        self.calls = []

    def __getattr__(self, level):
        if level not in self.LEVELS:
            raise AttributeError(level)
        return lambda *args, **kwargs: self.calls.append((level, args, kwargs))


class Registry:
    """A toolkit event: `+=` keeps a handler and gives the same registry back."""

    def __init__(self):
        self.handlers = []

    def __iadd__(self, handler):
        self.handlers.append(handler)
        return self


class OwnError(Exception):
    """An error of the general kind whose text is its own."""

    def __str__(self):
        return "own text"


def raiser(error):
    """A target that raises `error`."""

    def target():
        raise error

    return target
