"""Test doubles shared by the transcribers' tests."""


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
