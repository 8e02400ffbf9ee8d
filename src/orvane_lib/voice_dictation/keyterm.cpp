// keyterm: the key-term editor. Keyterm keeps the position whose key terms
// bias recognition and the one custom position, whose key terms and
// replacement words the user edits in a window of its own; every change of
// the custom position goes to the host's save function.
//
// This file: the module's names, the editor's construction, the host
// surface and the save call. The window, the positions, the key-term list,
// the actions on its key terms and the dialog live beside it, by topic.
#include "common/module.hpp"
#include "keyterm_internal.hpp"

namespace py = pybind11;

namespace keyterm {

using namespace pybind11::literals;

namespace {
constexpr const char* kHeadingFamily = "Helvetica";
constexpr int kHeadingSize = 13;
}  // namespace

py::object heading_style() { return py::make_tuple(kHeadingFamily, kHeadingSize); }

// Turns None into a new empty list; anything else comes back as the same object, not a copy, so
// edits to it reach the stored list.
py::object readable(py::object terms) { return terms.is_none() ? py::list() : terms; }

// An unknown name and a list stored as None both read as empty. That empty list is not put into
// positions, so terms added to it are lost unless the caller stores it.
py::object terms_of(const Call& call, py::handle name) {
    return readable(call.self().attr("positions").attr("get")(name, py::list()));
}

namespace {
// The inner padding of the two main frames and of every key-term row.
constexpr int kInnerPadding = 10;
}  // namespace

// Builds a new dict on each call, so a caller may add options of its own without affecting others.
py::dict inner_padding() {
    py::dict options;
    options["padx"] = kInnerPadding;
    options["pady"] = kInnerPadding;
    return options;
}

// `kind` is the name of a tkinter.messagebox function, such as "showinfo" or "askyesno"; its
// answer is passed back.
py::object message_box(const Call& call, const char* kind, const char* title, const char* text) {
    return call.globals().get("messagebox").attr(kind)(title, text);
}

// A tkinter variable made without a master belongs to the default root window, so that window must
// exist first.
py::object boolean_holder(const Call& call, bool value) {
    return call.globals().get("tk").attr("BooleanVar")("value"_a = value);
}

py::object text_holder(const Call& call) { return call.globals().get("tk").attr("StringVar")(); }

// The callable carries a pair of the editor and one value; this calls the named method on the
// editor with that value and discards its result.
py::object call_kept(const Call& call, const char* method) {
    auto [self, value] = orvane::unpack_pair(call.kept());
    self.attr(method)(value);
    return py::none();
}

namespace {

// The configuration object's keys, in the host's configuration format.
constexpr const char* kTagKey = "config_tag";
constexpr const char* kSectionKey = "keyterm_settings";
constexpr const char* kPositionsKey = "positions";
constexpr const char* kCustomBlockKey = "custom_position";
constexpr const char* kCustomNameKey = "name";
constexpr const char* kCustomListKey = "keyterms";
constexpr const char* kReplaceMapKey = "replace_map";

constexpr const char* kListNullText = "null";

// Reads the configuration into the editor's fields: first all positions, then the custom block,
// which overrides a position of the same name. With positions A and B and the custom name B,
// positions[B] takes the block's terms, position_names becomes [A], and only A gets a checkbox
// variable here.
py::object keyterm_init(const Call& call) {
    py::handle self = call.self();
    py::handle config = call.arg("config");
    // Without a tag in the configuration, the key's own text serves as the tag.
    self.attr("config_tag") = config.attr("get")(kTagKey, kTagKey);
    self.attr("parent") = call.arg("parent");
    self.attr("editor_open") = py::bool_(false);
    self.attr("position_vars") = py::dict();
    // The position in force, which get_keyterms reads; selected_position is held apart from it.
    self.attr("committed_position") = text_holder(call);
    self.attr("selected_position") = text_holder(call);

    py::object section = config.attr("get")(kSectionKey, py::dict());
    py::object positions = section.attr("get")(kPositionsKey, py::dict());
    // The default of `get` covers only a missing key; positions stored as None arrive here as None
    // and need this branch.
    if (positions.is_none()) {
        self.attr("positions") = py::dict();
        self.attr("position_names") = py::list();
    } else {
        // This is the configuration's own mapping, not a copy, so storing the custom position
        // below changes the configuration object as well.
        self.attr("positions") = positions;
        // A separate list of the names, so that removing the custom one below leaves its entry in
        // positions.
        self.attr("position_names") = call.globals().get("list")(positions);
    }

    py::object block = section.attr("get")(kCustomBlockKey, py::dict());
    py::object name = block.attr("get")(kCustomNameKey, kNoName);
    py::object keyterms = block.attr("get")(kCustomListKey, py::list());
    self.attr("replace_map") = block.attr("get")(kReplaceMapKey, py::dict());
    log(call.globals(), Level::progress, "Custom key terms loaded: %s", keyterms);

    // The marker stands for "no custom position"; inside the editor that state is custom_name
    // None.
    if (compare(name, py::str(kNoName), Py_NE)) {
        self.attr("custom_name") = name;
        // The terms may be None here; terms_of reads that as empty, while the save call passes it
        // on as null.
        self.attr("positions")[name] = keyterms;
    } else {
        self.attr("custom_name") = py::none();
    }
    // Runs with the marker too, so that no regular position bears it.
    py::object names = self.attr("position_names");
    // Tested first because list.remove raises ValueError for a name that is not there.
    if (orvane::contains(names, name)) names.attr("remove")(name);
    for (py::handle regular : names) self.attr("position_vars")[regular] = boolean_holder(call, false);
    return py::none();
}

// Destroys the window without saving or committing anything. The constructor does not set
// editor_window, so the window must have been created before this call.
py::object on_close(const Call& call) {
    log(call.globals(), Level::progress, "Key-term editor closed by the host");
    call.self().attr("editor_window").attr("destroy")();
    return py::none();
}

// Returns the committed position's key terms together with the replacement map. Both are the
// editor's own objects, not copies.
py::object get_keyterms(const Call& call) {
    py::handle self = call.self();
    py::object committed = self.attr("committed_position").attr("get")();
    // A committed name that is not among the positions gives None, not an empty list.
    py::object keyterms = self.attr("positions").attr("get")(committed, py::none());
    py::object replace_map = py::dict();
    // Replacement words belong to the custom position alone; a regular one gets a new empty map.
    // Without a custom position custom_name is None, which does not equal the variable's text.
    if (equals(committed, self.attr("custom_name"))) replace_map = self.attr("replace_map");
    return py::make_tuple(keyterms, replace_map);
}

// Sends the custom position to the host: tag, name, then the key terms and the replacement map as
// JSON texts. With no custom position the lookup of None finds nothing, so the terms go out as
// "[]" and the name as None.
py::object update_custom_keyterm_db(const Call& call) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    // Read as stored: a list stored as None goes out as null.
    py::object keyterms = self.attr("positions").attr("get")(self.attr("custom_name"), py::list());
    // Both converters and the save function are looked up by name in the module at each call, so
    // their registered names must stay in step with these texts.
    py::object keyterms_json = globals.get("convert_list_to_json_str")(keyterms);
    py::object replace_map_json = globals.get("convert_map_to_json_str")(self.attr("replace_map"));
    globals.get("save_custom_keyterms")(self.attr("config_tag"), self.attr("custom_name"), keyterms_json,
                                        replace_map_json);
    return py::none();
}

py::object convert_list_to_json_str(const Call& call) {
    if (call.arg("value").is_none()) return py::str(kListNullText);
    return call.globals().get("json").attr("dumps")(call.arg("value"));
}

py::object convert_map_to_json_str(const Call& call) {
    if (call.arg("value").is_none()) return py::str(kEmptyText);
    return call.globals().get("json").attr("dumps")(call.arg("value"));
}

// Builds the Python class and binds each function under the name that other code looks up on self,
// as call_kept does with its method text; renaming one here means changing those lookups too.
void define_keyterm(py::module_ m) {
    py::object cls = orvane::make_class(m, "Keyterm");
    orvane::def_method<keyterm_init>(cls, m, "__init__", {{"self"}, {"config"}, {"parent"}});
    orvane::def_method<on_close>(cls, m, "on_close", {{"self"}});
    orvane::def_method<config_keyterm>(cls, m, "config_keyterm", {{"self"}});
    // A second text in a parameter's braces is its default, written as a Python expression:
    // "False" here.
    orvane::def_method<update_keyterm_view>(cls, m, "update_keyterm_view", {{"self"}, {"name"}, {"editable", "False"}});
    orvane::def_method<on_canvas_configure>(cls, m, "on_canvas_configure", {{"self"}, {"event"}});
    orvane::def_method<position_selected>(cls, m, "position_selected", {{"self"}});
    orvane::def_method<add_custom_checkbox_for_position>(cls, m, "add_custom_checkbox_for_position", {{"self"}});
    orvane::def_method<edit_custom_name>(cls, m, "edit_custom_name", {{"self"}});
    orvane::def_method<copy_position>(cls, m, "copy_position", {{"self"}, {"name"}});
    orvane::def_method<toggle_checkboxes>(cls, m, "toggle_checkboxes", {{"self"}, {"var"}, {"name"}});
    orvane::def_method<get_keyterms>(cls, m, "get_keyterms", {{"self"}});
    orvane::def_method<add_new_keyterm_entry>(cls, m, "add_new_keyterm_entry", {{"self"}});
    orvane::def_method<save_new_keyterm>(cls, m, "save_new_keyterm", {{"self"}, {"word"}, {"entry"}});
    orvane::def_method<edit_keyterm>(cls, m, "edit_keyterm", {{"self"}, {"event"}, {"label"}});
    orvane::def_method<delete_keyterm>(cls, m, "delete_keyterm", {{"self"}, {"word"}});
    orvane::def_method<replace_keyterm>(cls, m, "replace_keyterm", {{"self"}, {"word"}});
    orvane::def_method<show_keyterm_controls>(cls, m, "show_keyterm_controls", {{"self"}});
    orvane::def_method<save_keyterms>(cls, m, "save_keyterms", {{"self"}});
    orvane::def_method<close_keyterms_window>(cls, m, "close_keyterms_window", {{"self"}});
    orvane::def_method<is_word_valid>(cls, m, "is_word_valid", {{"self"}, {"word"}});
    orvane::def_method<is_replace_word_valid>(cls, m, "is_replace_word_valid", {{"self"}, {"text"}});
    orvane::def_method<update_custom_keyterm_db>(cls, m, "update_custom_keyterm_db", {{"self"}});
    // Puts the finished class into the module's namespace after its methods are bound.
    orvane::Globals(m).set("Keyterm", cls);
}

}  // namespace
}  // namespace keyterm

// Fills the module's namespace. The functions above fetch tk, messagebox, json and
// save_custom_keyterms from it by name when they run, so an import that looks unused in this
// function may still be needed.
ORVANE_MODULE(keyterm, m) {
    orvane::import_module(m, "tkinter", "tk");
    orvane::import_from(m, "tkinter", {"simpledialog", "messagebox", "ttk"});
    orvane::import_from(m, "tkinter", {"Toplevel", "Label", "Canvas"});
    orvane::import_from(m, "orvane_host.display", {"is_macos", "get_scale_factor"});
    orvane::import_from(m, "orvane_host.keyterm_store", {"save_custom_keyterms"});
    orvane::import_module(m, "re");
    orvane::import_module(m, "logging");
    orvane::import_module(m, "json");
    orvane::import_from(m, "tkinter", {"font", "Entry", "Button"});

    keyterm::define_keyterm(m);
    // Registered at module level, not on the class, because update_custom_keyterm_db fetches both
    // converters from the module's globals.
    orvane::def_function<keyterm::convert_list_to_json_str>(m, "convert_list_to_json_str", {{"value"}},
                                                            "The JSON text of a key-term list.");
    orvane::def_function<keyterm::convert_map_to_json_str>(m, "convert_map_to_json_str", {{"value"}},
                                                           "The JSON text of a replacement map.");
    // The default of `initialvalue` is the Python expression for an empty string, so the caller
    // may leave it out.
    orvane::def_function<keyterm::custom_askstring>(
        m, "custom_askstring", {{"title"}, {"prompt"}, {"parent"}, {"initialvalue", "''"}},
        "Asks for one line of text in a dialog over `parent`; returns the text, or None.");
}
