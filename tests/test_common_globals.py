"""Outside names are module globals, looked up at every use."""
import pytest

import common_probe as probe


def test_a_replaced_global_is_used_at_the_next_call(monkeypatch):
    slept = []

    class FakeTime:
        @staticmethod
        def sleep(seconds):
            slept.append(seconds)

    monkeypatch.setattr(probe, "time", FakeTime)
    probe.pause(2.5)
    probe.pause("not checked by the fake")
    assert slept == [2.5, "not checked by the fake"]


def test_builtins_stand_behind_the_module_globals(monkeypatch):
    assert probe.lookup("len") is len
    monkeypatch.setattr(probe, "len", "shadowed", raising=False)
    assert probe.lookup("len") == "shadowed"


def test_unbound_name_raises_name_error():
    with pytest.raises(NameError, match="name 'nowhere' is not defined"):
        probe.lookup("nowhere")


def test_bound_names_become_module_attributes():
    probe.bind_names("os.path", "join")
    import os.path

    assert probe.join is os.path.join
    assert probe.lookup("join") is os.path.join


def test_missing_name_raises_import_error_naming_it():
    with pytest.raises(ImportError) as raised:
        probe.bind_names("os", "no_such_name")
    with pytest.raises(ImportError) as expected:
        from os import no_such_name  # noqa: F401
    assert str(raised.value) == str(expected.value)
    assert (raised.value.name, raised.value.path) == (expected.value.name, expected.value.path)


def test_missing_module_raises_module_not_found():
    with pytest.raises(ModuleNotFoundError):
        probe.bind_names("no_such_module_here", "x")
