"""The editor's state: what importing binds, the constructor, get_keyterms, the save call and its JSON texts."""
import pickle
import tkinter
import tkinter.font
import tkinter.messagebox
import tkinter.simpledialog
import tkinter.ttk

import pytest

from conftest import run_python
from keyterm_harness import HostMapping, config, deep, terms
from orvane_host import display, keyterm_store
from orvane_lib.voice_dictation import keyterm

pytestmark = pytest.mark.timeout(30)


def test_import_binds_the_toolkit_and_host_names_in_order():
    bound = [name for name in vars(keyterm) if not name.startswith("__")]
    assert bound == [
        "tk",
        "simpledialog",
        "messagebox",
        "ttk",
        "Toplevel",
        "Label",
        "Canvas",
        "is_macos",
        "get_scale_factor",
        "save_custom_keyterms",
        "re",
        "logging",
        "json",
        "font",
        "Entry",
        "Button",
        "Keyterm",
        "convert_list_to_json_str",
        "convert_map_to_json_str",
        "custom_askstring",
    ]
    assert (keyterm.tk, keyterm.simpledialog, keyterm.messagebox, keyterm.ttk, keyterm.font) == (
        tkinter,
        tkinter.simpledialog,
        tkinter.messagebox,
        tkinter.ttk,
        tkinter.font,
    )
    assert (keyterm.Toplevel, keyterm.Label, keyterm.Canvas, keyterm.Entry, keyterm.Button) == (
        tkinter.Toplevel,
        tkinter.Label,
        tkinter.Canvas,
        tkinter.Entry,
        tkinter.Button,
    )
    assert (keyterm.is_macos, keyterm.get_scale_factor, keyterm.save_custom_keyterms) == (
        display.is_macos,
        display.get_scale_factor,
        keyterm_store.save_custom_keyterms,
    )
    methods = [name for name in vars(keyterm.Keyterm) if not name.startswith("__") or name == "__init__"]
    assert methods == [
        "__init__",
        "on_close",
        "config_keyterm",
        "update_keyterm_view",
        "on_canvas_configure",
        "position_selected",
        "add_custom_checkbox_for_position",
        "edit_custom_name",
        "copy_position",
        "toggle_checkboxes",
        "get_keyterms",
        "add_new_keyterm_entry",
        "save_new_keyterm",
        "edit_keyterm",
        "delete_keyterm",
        "replace_keyterm",
        "show_keyterm_controls",
        "save_keyterms",
        "close_keyterms_window",
        "is_word_valid",
        "is_replace_word_valid",
        "update_custom_keyterm_db",
    ]
    assert keyterm.Keyterm.__bases__ == (object,)


def test_functions_pickle_by_reference_and_show_their_signatures():
    for function in (keyterm.custom_askstring, keyterm.convert_list_to_json_str, keyterm.Keyterm):
        assert pickle.loads(pickle.dumps(function)) is function
    assert keyterm.custom_askstring.__text_signature__ == "($module, title, prompt, parent, initialvalue='')"


def test_importing_opens_no_window_and_logs_nothing():
    result = run_python(
        "import logging, tkinter\n"
        "logging.basicConfig(level=logging.DEBUG)\n"
        "from orvane_lib.voice_dictation import keyterm\n"
        "print(tkinter._default_root is None)\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True\n" and result.stderr == ""


REGULAR = {"Work": ["alpha", "beta"], "Home": ["gamma"]}


@pytest.mark.parametrize(
    "parts, names, custom_name, positions_after",
    [
        pytest.param({}, [], None, {}, id="empty"),
        pytest.param({"positions": None}, [], None, {}, id="positions-None"),
        pytest.param({"positions": REGULAR}, ["Work", "Home"], None, REGULAR, id="regular-only"),
        pytest.param(
            {"positions": REGULAR, "name": "Mine", "keyterms": ["x"]},
            ["Work", "Home"],
            "Mine",
            {**REGULAR, "Mine": ["x"]},
            id="custom-added",
        ),
        pytest.param(
            {"positions": REGULAR, "name": "Work", "keyterms": ["x"]},
            ["Home"],
            "Work",
            {"Work": ["x"], "Home": ["gamma"]},
            id="custom-takes-a-regular-name",
        ),
        pytest.param(
            {"positions": REGULAR, "name": "", "keyterms": ["x"]}, ["Work", "Home"], None, REGULAR, id="no-name-marker"
        ),
        pytest.param(
            {"positions": {"": ["odd"], "Work": ["alpha"]}},
            ["Work"],
            None,
            {"": ["odd"], "Work": ["alpha"]},
            id="regular-named-like-the-marker",
        ),
        pytest.param(
            {"positions": {}, "name": None, "keyterms": ["x"]}, [], None, {None: ["x"]}, id="name-stored-None"
        ),
        pytest.param(
            {"positions": {}, "name": "Big", "keyterms": terms(120)},
            [],
            "Big",
            {"Big": terms(120)},
            id="120-terms-kept-whole",
        ),
    ],
)
def test_constructor(keyterm_harness, parts, names, custom_name, positions_after):
    cfg = config(**deep(parts))
    editor = keyterm.Keyterm(cfg, keyterm_harness.root)
    section = cfg["keyterm_settings"]
    assert editor.config_tag == "tag-1" and editor.parent is keyterm_harness.root and editor.editor_open is False
    assert editor.position_names == names and editor.custom_name == custom_name
    assert editor.positions == positions_after
    if section.get("positions") is not None:
        assert editor.positions is section["positions"]
    assert list(editor.position_vars) == names and not any(v.get() for v in editor.position_vars.values())
    assert all(isinstance(v, tkinter.BooleanVar) for v in editor.position_vars.values())
    assert (editor.committed_position.get(), editor.selected_position.get()) == ("", "")
    assert editor.committed_position is not editor.selected_position
    stored = section["custom_position"].get("keyterms", [])
    assert keyterm_harness.log() == [f"Custom key terms loaded: {stored}"]
    if parts.get("name", "") != "":
        assert editor.positions[parts["name"]] is section["custom_position"]["keyterms"]


def test_constructor_reads_defaults_and_keeps_the_stored_objects(keyterm_harness):
    replace_map = {"x": ["ex"]}
    cfg = {"keyterm_settings": {"positions": {"A": []}, "custom_position": {"replace_map": replace_map}}}
    editor = keyterm.Keyterm(config=cfg, parent=keyterm_harness.root)
    assert editor.config_tag == "config_tag" and editor.replace_map is replace_map
    assert keyterm.Keyterm({}, keyterm_harness.root).replace_map == {}


def test_constructor_reads_a_host_mapping_through_its_protocol(keyterm_harness):
    positions = HostMapping({"Work": ["alpha"], "Home": ["gamma"]})
    block = HostMapping({"name": "Mine", "keyterms": ["m"]})
    cfg = HostMapping(
        {"config_tag": "host", "keyterm_settings": HostMapping({"positions": positions, "custom_position": block})}
    )
    editor = keyterm.Keyterm(cfg, keyterm_harness.root)
    assert editor.positions is positions and positions["Mine"] == ["m"]
    assert editor.position_names == ["Work", "Home"] and editor.custom_name == "Mine"


def test_get_keyterms_hands_back_a_host_replacement_map_itself(keyterm_harness):
    replace_map = HostMapping({"m": ["em"]})
    block = {"name": "Mine", "keyterms": ["m"], "replace_map": replace_map}
    editor = keyterm.Keyterm({"keyterm_settings": {"positions": {}, "custom_position": block}}, keyterm_harness.root)
    editor.committed_position.set("Mine")
    assert editor.get_keyterms()[1] is replace_map


@pytest.mark.parametrize("section", [None, {"custom_position": None}, {"positions": {}, "custom_position": 5}])
def test_a_section_or_block_without_get_fails_the_construction(keyterm_harness, section):
    with pytest.raises(AttributeError):
        keyterm.Keyterm({"keyterm_settings": section}, keyterm_harness.root)


def test_constructor_argument_errors(keyterm_harness):
    with pytest.raises(TypeError):
        keyterm.Keyterm({})
    with pytest.raises(TypeError):
        keyterm.Keyterm({}, keyterm_harness.root, None)


@pytest.mark.parametrize(
    "committed, expected",
    [
        ("", (None, {})),
        ("Work", (["alpha", "beta"], {})),
        ("Mine", (["m1", "m2"], {"m1": ["em"]})),
        ("Gone", (None, {})),
    ],
)
def test_get_keyterms(keyterm_harness, committed, expected):
    editor = keyterm_harness.make(
        positions={"Work": ["alpha", "beta"]}, name="Mine", keyterms=["m1", "m2"], replace_map={"m1": ["em"]}
    )
    editor.committed_position.set(committed)
    keyterms, replace_map = result = editor.get_keyterms()
    assert isinstance(result, tuple) and result == expected
    if keyterms is not None:
        assert keyterms is editor.positions[committed]
    assert (replace_map is editor.replace_map) == (committed == "Mine")


def test_get_keyterms_before_any_commit_reads_an_entry_under_the_empty_text(keyterm_harness):
    editor = keyterm_harness.make(positions={"": ["odd"]})
    assert editor.get_keyterms() == (["odd"], {})


@pytest.mark.parametrize(
    "parts, expected",
    [
        pytest.param({"replace_map": {"a": ["b"]}}, ("tag-1", None, "[]", '{"a": ["b"]}'), id="no-custom-position"),
        pytest.param(
            {"name": "Mine", "keyterms": ["你好", "x"], "replace_map": {}},
            ("tag-1", "Mine", '["\\u4f60\\u597d", "x"]', "{}"),
            id="custom",
        ),
        pytest.param(
            {"name": "Mine", "keyterms": None, "replace_map": None}, ("tag-1", "Mine", "null", ""), id="stored-None"
        ),
        pytest.param({"name": None, "keyterms": ["x"]}, ("tag-1", None, '["x"]', "{}"), id="name-stored-None"),
    ],
)
def test_update_custom_keyterm_db_makes_one_save_call(keyterm_harness, parts, expected):
    editor = keyterm_harness.make(positions={"Work": ["alpha"]}, **parts)
    assert editor.update_custom_keyterm_db() is None
    assert keyterm_store.calls == [expected]


def test_the_save_call_passes_the_tag_unchanged_and_ignores_the_result(keyterm_harness, monkeypatch):
    seen = []
    monkeypatch.setattr(keyterm, "save_custom_keyterms", lambda *values: seen.append(values) or "ignored")
    tag = object()
    editor = keyterm.Keyterm({"config_tag": tag}, keyterm_harness.root)
    assert editor.update_custom_keyterm_db() is None
    assert seen == [(tag, None, "[]", "{}")] and seen[0][0] is tag


def test_save_errors_reach_the_caller(keyterm_harness, monkeypatch):
    editor = keyterm_harness.make(name="Mine", keyterms=[b"bytes"])
    with pytest.raises(TypeError):
        editor.update_custom_keyterm_db()
    assert keyterm_store.calls == []

    def failing(*values):
        raise OSError("disk full")

    monkeypatch.setattr(keyterm, "save_custom_keyterms", failing)
    with pytest.raises(OSError, match="disk full"):
        keyterm_harness.make(name="Mine").update_custom_keyterm_db()


@pytest.mark.parametrize(
    "value, as_list, as_map",
    [
        (None, "null", ""),
        ([], "[]", "[]"),
        ({}, "{}", "{}"),
        (["a", "二"], '["a", "\\u4e8c"]', '["a", "\\u4e8c"]'),
        ({"k": ["w"]}, '{"k": ["w"]}', '{"k": ["w"]}'),
    ],
)
def test_json_helpers(value, as_list, as_map):
    assert keyterm.convert_list_to_json_str(value) == as_list
    assert keyterm.convert_map_to_json_str(value=value) == as_map


def test_on_close_before_opening_logs_then_fails(keyterm_harness):
    editor = keyterm_harness.make()
    with pytest.raises(AttributeError, match="editor_window"):
        editor.on_close()
    assert keyterm_harness.log() == ["Key-term editor closed by the host"]


def test_the_stand_in_records_saves_for_a_child_process(tmp_path):
    log = tmp_path / "saves.jsonl"
    result = run_python(
        "from orvane_host import keyterm_store\n"
        "keyterm_store.save_custom_keyterms('tag', '我的', '[\"a\"]', '{}')\n"
        "keyterm_store.save_custom_keyterms('tag', None, '[]', '')\n",
        ORVANE_KEYTERM_STORE_LOG=str(log),
    )
    assert result.returncode == 0, result.stderr
    assert keyterm_store.read_log(log) == [("tag", "我的", '["a"]', "{}"), ("tag", None, "[]", "")]
