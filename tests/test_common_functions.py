"""Functions and classes defined from C++ behave like Python's own."""
import inspect
import pickle

import pytest

import common_probe as probe
from orvane_lib.account import tessaril


def reference(a, b=None, c="z"):
    return (a, b, c)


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


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_arguments_bind_as_in_python(args, kwargs):
    try:
        expected = reference(*args, **kwargs)
    except TypeError as error:
        with pytest.raises(TypeError) as raised:
            probe.signature_probe(*args, **kwargs)
        assert str(raised.value) == str(error).replace("reference", "signature_probe")
    else:
        assert probe.signature_probe(*args, **kwargs) == expected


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
