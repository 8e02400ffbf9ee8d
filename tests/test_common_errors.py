"""The catch-all takes errors of the general kind only, with str(error) as text; suppress takes\nthe same errors and no text."""
import pytest

import common_probe as probe
from doubles import OwnError, raiser


@pytest.mark.parametrize(
    "error, text",
    [
        (ValueError("bad value"), "bad value"),
        (KeyError("k"), "'k'"),
        (OwnError(), "own text"),
        (RuntimeError(), ""),
    ],
)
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


class TextlessError(Exception):
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize(
    "target, suppressed",
    [
        (lambda: None, False),
        (raiser(ValueError("v")), True),
        (raiser(OwnError()), True),
        (raiser(TextlessError()), True),  # its text is never asked for
    ],
    ids=["returns", "value error", "own error", "textless error"],
)
def test_suppress_ignores_general_errors_and_says_whether_it_did(target, suppressed):
    assert probe.suppressed(target) is suppressed


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), GeneratorExit()])
def test_suppress_lets_other_errors_through(error):
    with pytest.raises(type(error)) as raised:
        probe.suppressed(raiser(error))
    assert raised.value is error


@pytest.mark.parametrize("error", [None, ValueError("v"), KeyboardInterrupt(), SystemExit(3)])
def test_finally_cleans_up_on_every_way_out(error):
    cleaned = []
    target = raiser(error) if error else (lambda: None)
    if error:
        with pytest.raises(type(error)) as raised:
            probe.guarded_by_finally(target, lambda: cleaned.append(1))
        assert raised.value is error
    else:
        assert probe.guarded_by_finally(target, lambda: cleaned.append(1)) is None
    assert cleaned == [1]


def test_an_error_of_the_cleanup_takes_the_place_of_the_body_error():
    with pytest.raises(KeyError):
        probe.guarded_by_finally(raiser(ValueError("v")), raiser(KeyError("k")))


class FirstError(Exception):
    pass


@pytest.mark.parametrize(
    "error, clause",
    [
        (FirstError("a"), ("first", "a")),
        (ValueError("b"), ("general", "b")),
    ],
)
def test_clauses_are_tried_in_order(monkeypatch, error, clause):
    monkeypatch.setattr(probe, "first", FirstError, raising=False)
    assert probe.guarded_by_type(raiser(error)) == clause


def test_the_clause_type_is_looked_up_when_an_error_is_handled(monkeypatch):
    monkeypatch.setattr(probe, "first", KeyError, raising=False)
    assert probe.guarded_by_type(raiser(KeyError("k"))) == ("first", "'k'")
    monkeypatch.setattr(probe, "first", (OSError, FirstError), raising=False)
    assert probe.guarded_by_type(raiser(FirstError("t"))) == ("first", "t")
    assert probe.guarded_by_type(raiser(KeyError("k"))) == ("general", "'k'")


def test_no_lookup_without_an_error():
    assert probe.guarded_by_type(lambda: None) is None  # `first` is unbound: never read


def test_an_unmatched_error_passes_every_clause(monkeypatch):
    monkeypatch.setattr(probe, "first", FirstError, raising=False)
    with pytest.raises(KeyboardInterrupt):
        probe.guarded_by_type(raiser(KeyboardInterrupt()))
