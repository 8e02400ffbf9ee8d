"""Every module binds its outside names when it is imported: one that cannot be bound fails the import with the
error of that binding, and nothing of the module is left to use."""
import pytest

from conftest import run_python

# The module, the outside module it binds from, and the name that outside module lacks (None: the outside module
# itself cannot be imported).
CASES = [
    ("voice_dictation.cumulet", "asr.speech_recognizer", "OPENED"),
    ("voice_dictation.pellora", "orvane_host.logs", "logger_factory"),
    ("voice_dictation.marquel", "pydub", None),
    ("voice_dictation.marquel", "websocket", None),
    ("voice_dictation.keyterm", "orvane_host.keyterm_store", "save_custom_keyterms"),
    ("account.guid", "webview", None),
    ("account.guid", "requests", None),
    ("account.membrel", "orvane_host.device", None),
    ("account.membrel", "requests", None),
    ("account.tessaril", "orvane_host.settings", "CIPHER_KEY"),
    ("account.gatelet", "orvane_host.device", "get_machine_id"),
]

IMPORT = """
import importlib, sys
{block}
try:
    import orvane_lib.{module}
finally:
    assert "orvane_lib.{module}" not in sys.modules
"""
NAME_REMOVED = "delattr(importlib.import_module({outside!r}), {name!r})"
MODULE_BLOCKED = "sys.modules[{outside!r}] = None"


@pytest.mark.parametrize("module, outside, name", CASES)
def test_a_binding_that_fails_fails_the_import(module, outside, name):
    if name is None:
        block, error = MODULE_BLOCKED, f"ModuleNotFoundError: import of {outside} halted; None in sys.modules"
    else:
        block, error = NAME_REMOVED, f"ImportError: cannot import name {name!r} from {outside!r}"
    run = run_python(IMPORT.format(block=block.format(outside=outside, name=name), module=module))
    assert run.returncode == 1
    assert run.stderr.strip().splitlines()[-1].startswith(error), run.stderr
