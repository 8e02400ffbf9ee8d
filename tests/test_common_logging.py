"""Level words map to logger methods; values are formatted by the logger."""
import logging

import common_probe as probe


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
