"""Functions and classes defined from C++ behave like Python's own."""
import inspect
import pickle

import pytest

import common_probe as probe
from orvane_lib.account import tessaril


def reference(a, b=None, c="z"):
    return (a, b, c)


def rest_reference(first, *rest):
    return (first, rest)


class Reference:
    def __init__(self, start=0):
        pass


CALLS = [
    ((), {}),
    ((1, 2, 3, 4), {}),
    ((1,), {"x": 1}),
    ((1,), {"a": 2}),
    ((1, 2), {"b": 3}),
    ((), {"b": 1, "c": 2}),
    ((1,), {"c": 5}),
    ((), {"a": 1}),
]


REST_CALLS = [((1, 2, 3), {}), ((), {"first": 1}), ((), {}), ((1,), {"rest": 2}), ((1, 2), {"first": 3})]


def assert_binds_as(ours, theirs, args, kwargs):
    """`ours(*args, **kwargs)` returns or raises what `theirs` does, named after itself."""
    try:
        expected = theirs(*args, **kwargs)
    except TypeError as error:
        with pytest.raises(TypeError) as raised:
            ours(*args, **kwargs)
        assert str(raised.value) == str(error).replace(theirs.__name__, ours.__name__)
    else:
        assert ours(*args, **kwargs) == expected


@pytest.mark.parametrize("ours, theirs, args, kwargs",
                         [(probe.signature_probe, reference, *call) for call in CALLS]
                         + [(probe.rest_probe, rest_reference, *call) for call in REST_CALLS])
def test_arguments_bind_as_in_python(ours, theirs, args, kwargs):
    assert_binds_as(ours, theirs, args, kwargs)


def test_a_keyword_that_cannot_be_encoded_is_named_as_python_names_it():
    with pytest.raises(TypeError) as expected:
        reference(1, **{"\udcff": 1})
    with pytest.raises(TypeError) as raised:
        probe.signature_probe(1, **{"\udcff": 1})
    assert str(raised.value) == str(expected.value).replace("reference", "signature_probe")


@pytest.mark.parametrize("args", [(1, 2), (1, 2, 3)])
def test_method_argument_errors_name_the_class(args):
    with pytest.raises(TypeError) as expected:
        Reference(*args)
    with pytest.raises(TypeError) as raised:
        probe.Counter(*args)
    assert str(raised.value) == str(expected.value).replace("Reference", "Counter")


@pytest.mark.parametrize("function", [probe.signature_probe, probe.loop_waits, tessaril.encrypt, tessaril.decrypt])
def test_module_functions_pickle_by_reference(function):
    assert pickle.loads(pickle.dumps(function)) is function
    assert function.__module__ == function.__self__.__name__
    assert getattr(function.__self__, function.__name__) is function


def test_signature_and_doc_are_introspectable():
    assert str(inspect.signature(probe.signature_probe)) == "(a, b=None, c='z')"
    assert probe.signature_probe.__doc__ == "Three values."
    assert probe.pause.__doc__ is None
    assert str(inspect.signature(probe.Counter.bump)) == "(self)"


def test_plain_class_is_a_python_class():
    counter = probe.Counter(5)
    assert type(probe.Counter) is type
    assert probe.Counter.__module__ == "common_probe"
    assert list(vars(counter)) == ["count", "steps"]
    assert counter.bump() == 6
    counter.count = 10  # state the host may assign
    assert counter.bump() == 11


def test_methods_call_each_other_through_self():
    counter = probe.Counter()
    counter.step = lambda: 7
    assert counter.bump() == 7

    class Stepper(probe.Counter):
        def step(self):
            return 3

    assert Stepper(1).bump() == 4


def python_closures(kept, other=None):
    def plain():
        return kept

    def rest(*args):
        return (kept, args)

    def pair(value):
        return (kept, other, value)

    return plain, rest, pair


@pytest.mark.parametrize("index, args, kwargs", [
    (0, (), {}), (0, (1,), {}), (0, (), {"x": 1}),
    (1, (), {}), (1, (1, 2), {}), (1, (), {"args": 1}),
    (2, (), {}), (2, (5,), {}), (2, (), {"value": 5}), (2, (5, 6), {}),
])
def test_inner_functions_bind_and_return_as_python_closures(index, args, kwargs):
    kept = object()
    ours, theirs = probe.make_closures(kept, "other")[index], python_closures(kept, "other")[index]
    try:
        expected = theirs(*args, **kwargs)
    except TypeError as error:
        with pytest.raises(TypeError) as raised:
            ours(*args, **kwargs)
        assert str(raised.value) == str(error).replace("python_closures", "make_closures")
    else:
        assert ours(*args, **kwargs) == expected


def test_each_inner_function_keeps_its_own_values():
    first, second = probe.make_closures("one"), probe.make_closures("two", 2)
    assert (first[0](), second[0]()) == ("one", "two")
    assert (first[2]("v"), second[2]("v")) == (("one", None, "v"), ("two", 2, "v"))


def test_inner_functions_are_introspectable():
    plain, rest, pair = probe.make_closures(None)
    assert [str(inspect.signature(f)) for f in (plain, rest, pair)] == ["()", "(*args)", "(value)"]
    assert (pair.__name__, pair.__module__, pair.__doc__) == ("pair", "common_probe", "Keeps two values.")
