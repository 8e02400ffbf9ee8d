"""Outside names are module globals, looked up at every use."""
import pytest

import common_probe as probe
from conftest import run_python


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


IMPORT_SUBMODULE = """
import sys
import common_probe as probe
from conftest import run_python
assert "xml.dom.minidom" not in sys.modules
probe.bind_names("xml.dom", "minidom")
import xml.dom.minidom
print(probe.minidom is xml.dom.minidom)
"""


def test_a_submodule_is_imported_as_from_package_import_binds_it():
    run = run_python(IMPORT_SUBMODULE)
    assert (run.returncode, run.stdout.strip(), run.stderr) == (0, "True", "")


def test_a_missing_submodule_is_a_missing_name():
    with pytest.raises(ImportError, match="cannot import name 'no_such_part' from 'xml.dom'"):
        probe.bind_names("xml.dom", "no_such_part")


def test_a_submodule_that_fails_to_import_raises_its_own_error(tmp_path, monkeypatch):
    package = tmp_path / "brokenpkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "part.py").write_text("import no_such_dependency_here\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    with pytest.raises(ModuleNotFoundError) as raised:
        probe.bind_names("brokenpkg", "part")
    assert raised.value.name == "no_such_dependency_here"
