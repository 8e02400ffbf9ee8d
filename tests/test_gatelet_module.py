"""What importing gatelet binds and computes, and how its functions are called
and pickled (a process target under `spawn`)."""
import inspect
import pickle

import pytest

from conftest import run_python
from orvane_lib.account import gatelet

FUNCTIONS = {
    "on_closing": "(stop_event, window, result_queue)",
    "show_error_message": "()",
    "poll_login_status": "(credential, stop_event, result_queue, window)",
    "get_scene": "(window, stop_event, result_queue)",
    "login_process": "(result_queue)",
    "login": "()",
    "load_scene_cache": "()",
    "load_scene_from_disk": "()",
    "save_scene": "(scene)",
    "scene_mix_mac": "(scene)",
    "extra_scene": "(bound)",
}


def test_the_functions_are_defined_in_order_with_their_parameters():
    defined = [name for name in vars(gatelet) if name in FUNCTIONS]
    assert defined == list(FUNCTIONS)
    assert {name: str(inspect.signature(getattr(gatelet, name))) for name in FUNCTIONS} == FUNCTIONS


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_every_function_pickles_by_reference(name):
    function = getattr(gatelet, name)
    assert pickle.loads(pickle.dumps(function)) is function


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_a_wrong_number_of_arguments_is_an_argument_error(name):
    count = FUNCTIONS[name].count(",") + (FUNCTIONS[name] != "()")
    with pytest.raises(TypeError, match=rf"{name}\(\) takes {count} positional argument"):
        getattr(gatelet, name)(*range(count + 1))
    if count:
        with pytest.raises(TypeError, match=rf"{name}\(\) missing"):
            getattr(gatelet, name)()


def test_the_outside_names_are_bound_at_import():
    import multiprocessing
    import tempfile

    import orvane_host.device
    import webview

    from orvane_lib.account import tessaril

    assert gatelet.Process is multiprocessing.Process and gatelet.multiprocessing is multiprocessing
    assert gatelet.tempfile is tempfile
    assert gatelet.WebViewException is webview.WebViewException
    assert (gatelet.encrypt, gatelet.decrypt) == (tessaril.encrypt, tessaril.decrypt)
    assert gatelet.get_machine_id is orvane_host.device.get_machine_id
    assert gatelet.sleep.__name__ == "sleep" and gatelet.messagebox.__name__ == "tkinter.messagebox"


IMPORT = """
import os
from orvane_lib.account import gatelet
print(gatelet.CACHE_FILE)
print(hasattr(gatelet, "stop_event"), hasattr(gatelet, "result_queue"))
"""


def test_the_cache_file_is_computed_once_at_import(tmp_path):
    run = run_python(IMPORT, ORVANE_DATA_DIR=str(tmp_path))
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(tmp_path / "login_cache.json"), "False False"]
    assert not list(tmp_path.iterdir())  # importing writes nothing
