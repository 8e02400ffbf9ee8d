"""The catch-all takes errors of the general kind only, with str(error) as text."""
import pytest

import common_probe as probe


class OwnError(Exception):
    def __str__(self):
        return "own text"


def raiser(error):
    def target():
        raise error

    return target


@pytest.mark.parametrize("error, text", [
    (ValueError("bad value"), "bad value"),
    (KeyError("k"), "'k'"),
    (OwnError(), "own text"),
    (RuntimeError(), ""),
])
def test_general_errors_reach_the_handler_as_str(error, text):
    assert probe.guarded(raiser(error)) == text


def test_cpp_exceptions_are_caught_with_their_own_text():
    assert probe.guarded_cpp_error("from c++") == "from c++"


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), GeneratorExit()])
def test_other_errors_pass_through(error):
    with pytest.raises(type(error)):
        probe.guarded(raiser(error))


def test_normal_completion_calls_no_handler():
    assert probe.guarded(lambda: None) is None
