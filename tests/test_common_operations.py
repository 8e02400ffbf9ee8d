"""Comparisons, slices, `del`, `range` and `with` blocks behave as the Python statements do."""
import operator

import pytest

import common_probe as probe
from doubles import Registry

LT, LE, EQ, NE, GT, GE = range(6)  # the C API's comparison codes


class Weird:
    """Compares by a rule of its own and has a truth that is not the result's."""

    def __eq__(self, other):
        return "truthy text"

    def __lt__(self, other):
        return ""


@pytest.mark.parametrize(
    "a, b, op, expected",
    [
        (1, 1.0, EQ, True),
        (2, "2", EQ, False),
        (2, "2", NE, True),
        (1, 2, LT, True),
        (2, 2, LE, True),
        (Weird(), 0, EQ, True),
        (Weird(), 0, LT, False),
        (float("nan"), float("nan"), EQ, False),
    ],
)
def test_compare_is_the_truth_of_the_operator(a, b, op, expected):
    assert probe.compare_values(a, b, op) is expected


def test_compare_raises_what_the_operator_raises():
    with pytest.raises(TypeError) as expected:
        operator.lt(1, "a")
    with pytest.raises(TypeError) as error:
        probe.compare_values(1, "a", LT)
    assert str(error.value) == str(expected.value)


class Holder:
    def __init__(self, value):
        self.value = value


@pytest.mark.parametrize(
    "start, value, expected",
    [
        ([1], [2], [1, 2]),  # list += extends in place
        ((1,), (2,), (1, 2)),  # tuple has no in-place add: a new tuple
        (1, 2.5, 3.5),
    ],
)
def test_add_in_place_is_the_statement(start, value, expected):
    holder = Holder(start)
    result = probe.add_to_attribute(holder, "value", value)
    assert holder.value == expected and result is holder.value
    assert (holder.value is start) == isinstance(start, list)


def test_add_in_place_keeps_the_object_its_in_place_operation_returns():
    registry = Registry()
    holder = Holder(registry)
    probe.add_to_attribute(holder, "value", print)
    assert holder.value is registry and registry.handlers == [print]


def test_add_in_place_raises_what_the_statement_raises():
    holder = Holder(1)
    with pytest.raises(TypeError) as expected:
        holder.value += "a"
    with pytest.raises(TypeError) as error:
        probe.add_to_attribute(holder, "value", "a")
    assert str(error.value) == str(expected.value)


@pytest.mark.parametrize("a, b", [(7, 2), (-7, 2), (1280 * 1.5 - 1200, 2), (-75.0, 2), (7, -2), (True, 1)])
def test_floor_divide_is_the_operator(a, b):
    expected = operator.floordiv(a, b)
    result = probe.floor_divide_values(a, b)
    assert result == expected and type(result) is type(expected)


def test_floor_divide_raises_what_the_operator_raises():
    for a, b, error in [(1, 0, ZeroDivisionError), ("a", 2, TypeError)]:
        with pytest.raises(error):
            probe.floor_divide_values(a, b)


@pytest.mark.parametrize(
    "sequence, start, stop",
    [
        (b"0123456789", 0, 4),
        (b"0123456789", 8, 12),
        ([1, 2, 3], None, 2),
        ("text", -2, None),
        (b"", 0, 3200),
    ],
)
def test_slice(sequence, start, stop):
    assert probe.slice_of(sequence, start, stop) == sequence[start:stop]


def test_slice_errors_pass_through():
    with pytest.raises(TypeError):
        probe.slice_of(5, 0, 1)


class Mapping(dict):
    """Deletes through a method of its own, which a dict fast path would skip."""

    def __delitem__(self, key):
        super().__delitem__(key.lower())


@pytest.mark.parametrize(
    "container, key, left",
    [
        ({"a": 1, "b": 2}, "a", {"b": 2}),
        ([1, 2, 3], -1, [1, 2]),
        (Mapping(a=1), "A", {}),
    ],
)
def test_del_item_is_the_statement(container, key, left):
    assert probe.delete_item(container, key) is None
    assert container == left


@pytest.mark.parametrize("container, key", [({}, "x"), ([1], 5), ((1, 2), 0), ({}, [])])
def test_del_item_raises_what_the_statement_raises(container, key):
    with pytest.raises(Exception) as expected:
        del container[key]
    with pytest.raises(type(expected.value)) as error:
        probe.delete_item(container, key)
    assert str(error.value) == str(expected.value)


@pytest.mark.parametrize(
    "arguments", [(0, 5), (2, 10, 3), (5, 0, -1), (True, 3), (10**30, 10**30 + 2), (0, 5, 0), (0, 1.5), ("0", 5)]
)
def test_range_is_the_builtin(arguments):
    try:
        expected = range(*arguments)
    except (TypeError, ValueError) as error:
        with pytest.raises(type(error)) as raised:
            probe.range_of(*arguments)
        assert str(raised.value) == str(error)
    else:
        result = probe.range_of(*arguments)
        assert type(result) is range and result == expected


class Manager:
    def __init__(self, suppress=False):
        self.suppress, self.events = suppress, []

    def __enter__(self):
        self.events.append("enter")
        return "value"

    def __exit__(self, kind, error, traceback):
        self.events.append(("exit", kind, str(error) if error else None, traceback is not None))
        return self.suppress


def test_with_block_enters_passes_the_value_and_exits():
    manager = Manager()
    assert probe.with_value(manager, lambda value: value * 2) == "valuevalue"
    assert manager.events == ["enter", ("exit", None, None, False)]


@pytest.mark.parametrize("suppress", [False, True])
def test_with_block_hands_the_error_to_exit(suppress):
    manager = Manager(suppress)

    def body(value):
        raise KeyError("inside")

    if suppress:
        assert probe.with_value(manager, body) is None
    else:
        with pytest.raises(KeyError):
            probe.with_value(manager, body)
    assert manager.events == ["enter", ("exit", KeyError, "'inside'", True)]


def test_with_block_hands_a_cpp_error_to_exit():
    manager = Manager()
    with pytest.raises(RuntimeError, match="from C++"):
        probe.with_cpp_error(manager)
    assert manager.events[-1][:3] == ("exit", RuntimeError, "from C++")
    assert probe.with_cpp_error(Manager(suppress=True)) == "suppressed"


def test_with_block_looks_the_methods_up_on_the_type():
    manager = Manager()
    manager.__exit__ = lambda *args: pytest.fail("instance attribute used")
    probe.with_value(manager, lambda value: None)
    assert manager.events[-1][0] == "exit"


def test_with_block_needs_a_context_manager():
    with pytest.raises(AttributeError):
        probe.with_value(object(), lambda value: None)
