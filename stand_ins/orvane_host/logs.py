"""The host's logger factory."""
import logging


def logger_factory(name, second_text):
    """A logger of its own for each (name, second text) pair."""
    return logging.getLogger(f"{name}.{second_text}")
