"""Functions and classes defined from C++ behave like Python's own."""
import inspect
import pickle
import re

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


@pytest.mark.parametrize(
    "ours, theirs, args, kwargs",
    [(probe.signature_probe, reference, *call) for call in CALLS]
    + [(probe.rest_probe, rest_reference, *call) for call in REST_CALLS],
)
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


@pytest.mark.parametrize(
    "index, args, kwargs",
    [
        (0, (), {}),
        (0, (1,), {}),
        (0, (), {"x": 1}),
        (1, (), {}),
        (1, (1, 2), {}),
        (1, (), {"args": 1}),
        (2, (), {}),
        (2, (5,), {}),
        (2, (), {"value": 5}),
        (2, (5, 6), {}),
    ],
)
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


def test_qualified_names_are_pythons():
    ours = [*probe.make_closures(None), probe.Counter.bump, probe.Counter.__init__, probe.pause]
    theirs = [*python_closures(None), Reference.__init__]
    assert [f.__qualname__ for f in theirs] == [
        "python_closures.<locals>.plain",
        "python_closures.<locals>.rest",
        "python_closures.<locals>.pair",
        "Reference.__init__",
    ]
    assert [f.__qualname__ for f in ours] == [
        "make_closures.<locals>.plain",
        "make_closures.<locals>.rest",
        "make_closures.<locals>.pair",
        "Counter.bump",
        "Counter.__init__",
        "pause",
    ]


class Maker:
    def make_inner(self, kept):
        def inner():
            return kept

        return inner


def python_nested():
    def outer(kept):
        def inner():
            return kept

        return inner

    return outer


def test_an_inner_function_is_named_after_its_maker():
    ours = [probe.Counter().make_inner("k"), probe.make_nested()("k")]
    theirs = [Maker().make_inner("k"), python_nested()("k")]
    assert [f.__qualname__ for f in theirs] == [
        "Maker.make_inner.<locals>.inner",
        "python_nested.<locals>.outer.<locals>.inner",
    ]
    assert [f.__qualname__ for f in ours] == [
        "Counter.make_inner.<locals>.inner",
        "make_nested.<locals>.outer.<locals>.inner",
    ]
    assert [f() for f in ours] == ["k", "k"]


def test_inner_functions_are_local_objects_to_pickle():
    with pytest.raises(AttributeError, match="Can't pickle local object 'make_closures.<locals>"):
        pickle.dumps(probe.make_closures(None)[0])


def test_one_body_serves_several_definitions():
    one, two = probe.make_named("kept")
    counter = probe.Counter()
    functions = [one, two, probe.Counter.first, probe.Counter.second]
    assert [(f.__name__, f.__qualname__, str(inspect.signature(f)), f.__doc__) for f in functions] == [
        ("one", "make_named.<locals>.one", "()", None),
        ("two", "make_named.<locals>.two", "(value=None)", "The second."),
        ("first", "Counter.first", "(self)", None),
        ("second", "Counter.second", "(self, value)", "The second."),
    ]
    assert (one(), two(), counter.first(), counter.second(5)) == (
        ("one", "kept"),
        ("two", "kept"),
        ("first", None),
        ("second", None),
    )


def python_named(kept):
    def one():
        return ("one", kept)

    def two(value=None):
        return ("two", kept)

    return one, two


class Named:
    def first(self):
        return ("first", None)

    def second(self, value):
        return ("second", None)


@pytest.mark.parametrize(
    "index, args, kwargs",
    [
        (0, (1,), {}),
        (0, (), {"value": 1}),
        (1, (), {}),
        (1, (1,), {}),
        (1, (1, 2), {}),
        (1, (), {"other": 1}),
        (2, (1,), {}),
        (3, (), {}),
        (3, (1, 2), {}),
        (3, (), {"value": 1}),
    ],
)
def test_each_definition_binds_with_its_own_signature(index, args, kwargs):
    ours = [*probe.make_named("kept"), probe.Counter().first, probe.Counter().second][index]
    theirs = [*python_named("kept"), Named().first, Named().second][index]
    try:
        expected = theirs(*args, **kwargs)
    except TypeError as error:
        with pytest.raises(TypeError) as raised:
            ours(*args, **kwargs)
        assert str(raised.value) == str(error).replace("python_named", "make_named").replace("Named.", "Counter.")
    else:
        assert ours(*args, **kwargs) == expected


@pytest.mark.parametrize(
    "which, message",
    [
        ("module function, body again", "one body, two module functions: again"),
        ("module function, name again", "two definitions of pause"),
        ("method, name again", "two definitions of Counter.step"),
        ("inner function, another body", "two definitions of misdefine.<locals>.plain"),
        ("inner function, other parameters", "two definitions of misdefine.<locals>.plain"),
        ("inner function, another doc", "two definitions of misdefine.<locals>.plain"),
    ],
)
def test_a_name_reused_by_mistake_fails_at_once(which, message):
    probe.make_closures(None)  # the inner functions' definitions are made at their first run
    before = (probe.pause, probe.Counter.step, probe.make_closures(None)[0].__doc__)
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        probe.misdefine(which)
    assert (probe.pause, probe.Counter.step, probe.make_closures(None)[0].__doc__) == before


@pytest.mark.parametrize(
    "value, expected",
    [
        (probe.pause, (True, False, False)),
        (probe.Counter.step, (False, True, False)),
        (probe.Counter().step.__func__, (False, True, False)),
        (probe.Counter.first, (False, False, True)),
        (probe.make_named(None)[1], (False, False, True)),
        (probe.Counter.bump, (False, False, False)),
        (probe.make_closures(None)[0], (False, False, False)),
        (len, (False, False, False)),
        (lambda: None, (False, False, False)),
    ],
)
def test_a_function_is_known_by_its_body(value, expected):
    assert probe.made_from(value) == expected
