"""Level words map to logger methods; values are formatted by the logger."""
import logging

import common_probe as probe
from doubles import OwnError, raiser


def test_levels_and_values(caplog):
    logger = logging.getLogger("probe.levels")
    with caplog.at_level(logging.DEBUG, logger="probe.levels"):
        probe.log_levels(logger)
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [
        ("INFO", "level 0 of five"),
        ("DEBUG", "level 1 of five"),
        ("WARNING", "level 2 of five"),
        ("ERROR", "level 3 of five"),
        ("CRITICAL", "level 4 of five"),
    ]


def test_module_level_functions_get_one_finished_text(caplog):
    with caplog.at_level(logging.INFO):
        probe.log_line(["a", 1], {"k": None})
    assert [(r.levelname, r.msg, r.args) for r in caplog.records] == [
        ("INFO", "value ['a', 1] and {'k': None}", ()),
        ("ERROR", "fixed text", ()),
    ]


def test_module_level_logging_is_looked_up_at_each_call(monkeypatch):
    lines = []
    monkeypatch.setattr(probe, "logging", type("Log", (), {"info": lines.append, "error": lines.append}))
    probe.log_line("x", "%s")
    assert lines == ["value x and %s", "fixed text"]


def test_logged_failure_writes_one_line(caplog):
    with caplog.at_level("ERROR"):
        assert probe.logged_failure(raiser(OwnError())) is False
        assert probe.logged_failure(lambda: None) is True
    assert [(r.levelname, r.getMessage(), r.args) for r in caplog.records] == [("ERROR", "probe failed: own text", ())]
