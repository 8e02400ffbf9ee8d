// keyterm: the single choice among the position check boxes, copying a
// regular position into the custom one, and creating and renaming the
// custom position.
#include "keyterm_internal.hpp"

namespace keyterm {

using namespace pybind11::literals;

namespace {

constexpr const char* kCreationTitle = "New custom position";
constexpr const char* kRenamingTitle = "Rename the custom position";
constexpr const char* kNamePrompt = "Name of the custom position:";
constexpr const char* kNameWarningTitle = "Position name";
constexpr const char* kNamePatternWarning = "Use letters, digits, Chinese characters and spaces only.";
constexpr const char* kNameLengthWarning = "A position name holds at most 8 Chinese characters and words in all.";
constexpr const char* kEmptyNameWarning = "The position name cannot be empty.";
constexpr const char* kClashTitle = "Name in use";
constexpr const char* kClashQuestion =
    "A position of this name exists. Make it the custom position, with its key terms?";
constexpr std::size_t kNameUnitLimit = 8;
constexpr const char* kEditNameCaption = "Rename";
constexpr const char* kCapNoticeTitle = "Key-term limit";
constexpr const char* kCapNotice =
    "The custom position holds at most 108 key terms; the terms beyond them were not added.";
// The editor's attributes that mark a creation and a renaming under way,
// from the request to its end.
constexpr const char* kCreationPending = "_custom_position_pending";
constexpr const char* kRenamingPending = "_custom_name_pending";

// The copy button's command copies the position checked when it was set.
py::object copy_checked(const Call& call) { return call_kept(call, "copy_position"); }

void warn_name(const Call& call, const char* text) { message_box(call, "showwarning", kNameWarningTitle, text); }

bool name_fits(const Call& call, py::handle name) {
    return count_of(call, kIdeographPattern, name) + count_of(call, kWordPattern, name) <= kNameUnitLimit;
}

// Sets every holder of position_vars to false.
void uncheck_all(const Call& call) {
    for (py::handle holder : call.self().attr("position_vars").attr("values")()) holder.attr("set")(false);
}

// `own + extra`, with extra cut to what still fits beside own under the
// limit; own is never cut. Shows the cap notice when extra is cut.
py::object merged_within_limit(const Call& call, py::handle own, py::handle extra) {
    const std::size_t own_count = py::len(own);
    const std::size_t room = own_count >= kMaxCustomKeyterms ? 0 : kMaxCustomKeyterms - own_count;
    py::object kept = py::reinterpret_borrow<py::object>(extra);
    if (py::len(extra) > room) {
        message_box(call, "showinfo", kCapNoticeTitle, kCapNotice);
        kept = orvane::get_slice(extra, py::none(), py::int_(room));
    }
    return orvane::add(own, kept);
}

// A regular position of the same name gives way once the user agrees; its
// key terms stay under the name, so the custom position takes them over.
// False when the user declined.
bool settle_clash(const Call& call, py::handle name) {
    py::handle self = call.self();
    py::object names = self.attr("position_names");
    for (py::handle regular : call.globals().get("list")(names)) {
        if (!equals(regular, name)) continue;
        if (!truth(message_box(call, "askyesno", kClashTitle, kClashQuestion))) return false;
        names.attr("remove")(regular);
        py::object boxes = self.attr("position_checkboxes");
        if (orvane::contains(boxes, regular)) boxes[regular].attr("pack_forget")();
    }
    return true;
}

void create_custom_position(const Call& call) {
    py::handle self = call.self();
    py::object name = ask_text(call, kCreationTitle, kNamePrompt, py::handle());
    if (name.is_none() || equals(name, py::str(kNoName))) return;
    if (!acceptable(call, name)) return warn_name(call, kNamePatternWarning);
    if (!name_fits(call, name)) return warn_name(call, kNameLengthWarning);
    if (!settle_clash(call, name)) return;
    uncheck_all(call);
    self.attr("custom_name") = name;
    py::object holder = boolean_holder(call, true);
    self.attr("position_vars")[name] = holder;
    build_custom_controls(call, holder);
    self.attr("add_custom_button").attr("pack_forget")();
    self.attr("update_custom_keyterm_db")();
    self.attr("toggle_checkboxes")(holder, name);
}

// Runs `action` unless the one that `mark` marks is under way: the editor's
// own dialog takes no grab, so each click of a double or triple click would
// ask again while the first click's dialog is open.
template <class Action>
void unless_pending(const Call& call, const char* mark, Action action) {
    py::handle self = call.self();
    if (truth(py::getattr(self, mark, py::bool_(false)))) return;
    py::setattr(self, mark, py::bool_(true));
    orvane::try_finally(action, [&] { py::setattr(self, mark, py::bool_(false)); });
}

// There is at most one custom position: a request while one is being
// created, or once there is one, creates nothing.
void request_custom_position(const Call& call) {
    if (!call.self().attr("custom_name").is_none()) return;
    unless_pending(call, kCreationPending, [&] { create_custom_position(call); });
}

}  // namespace

void build_custom_controls(const Call& call, py::handle holder) {
    py::handle self = call.self();
    py::object name = self.attr("custom_name");
    py::object tk = call.globals().get("tk");
    py::object frame = self.attr("positions_frame");
    py::object command = orvane::closure<select_custom>(call, "select_custom", {}, py::make_tuple(self, name));
    self.attr("custom_checkbox") =
        tk.attr("Checkbutton")(frame, "text"_a = name, "variable"_a = holder, "command"_a = command);
    self.attr("custom_checkbox").attr("pack")("anchor"_a = "w");
    py::object rename =
        tk.attr("Button")(frame, "text"_a = kEditNameCaption, "command"_a = self.attr("edit_custom_name"));
    rename.attr("pack")("pady"_a = py::make_tuple(20, 10));
}

py::object select_position(const Call& call) {
    auto [self, name] = orvane::unpack_pair(call.kept());
    self.attr("toggle_checkboxes")(self.attr("position_vars")[name], name);
    return py::none();
}

py::object select_custom(const Call& call) { return select_position(call); }

py::object toggle_checkboxes(const Call& call) {
    py::handle self = call.self();
    py::handle name = call.arg("name");
    py::object holders = self.attr("position_vars");
    for (py::handle item : holders.attr("items")()) {
        auto [other, holder] = orvane::unpack_pair(item);
        if (compare(other, name, Py_NE)) holder.attr("set")(false);
    }
    py::object copy_button = self.attr("copy_button");
    if (truth(holders[name].attr("get")())) {
        self.attr("selected_position").attr("set")(name);
        py::object custom_name = self.attr("custom_name");
        if (!custom_name.is_none() && compare(name, custom_name, Py_NE)) {
            py::object command = orvane::closure<copy_checked>(call, "copy_checked", {}, py::make_tuple(self, name));
            copy_button.attr("configure")("command"_a = command);
            copy_button.attr("pack")("pady"_a = py::make_tuple(10, 5));
        }
    } else {
        self.attr("selected_position") = text_holder(call);
        copy_button.attr("pack_forget")();
    }
    self.attr("position_selected")();
    return py::none();
}

py::object copy_position(const Call& call) {
    py::handle self = call.self();
    uncheck_all(call);
    py::object positions = self.attr("positions");
    py::object custom_name = self.attr("custom_name");
    py::object own = terms_of(call, custom_name);
    py::object copied = readable(positions[call.arg("name")]);
    // A custom list longer than the limit (taken whole from the
    // configuration) keeps all its own terms; only copied ones are cut.
    positions[custom_name] = merged_within_limit(call, own, copied);
    py::object holder = self.attr("position_vars")[custom_name];
    holder.attr("set")(true);
    self.attr("toggle_checkboxes")(self.attr("custom_checkbox"), custom_name);
    self.attr("update_custom_keyterm_db")();
    return py::none();
}

py::object add_custom_checkbox_for_position(const Call& call) {
    orvane::catch_logged(call.globals(), Level::error, "Creating the custom position failed: %s",
                         [&] { request_custom_position(call); });
    return py::none();
}

namespace {

// The checks of a new custom name, in their order; false (after the warning,
// where there is one) stops the renaming.
bool renaming_accepted(const Call& call, py::handle name) {
    if (name.is_none() || equals(name, py::str(kNoName))) {
        warn_name(call, kEmptyNameWarning);
        return false;
    }
    if (equals(name, call.self().attr("custom_name"))) return false;
    if (!settle_clash(call, name)) return false;
    if (!name_fits(call, name)) {
        warn_name(call, kNameLengthWarning);
        return false;
    }
    if (!acceptable(call, name)) {
        warn_name(call, kNamePatternWarning);
        return false;
    }
    return true;
}

// Moves the custom position, its holder, the selection and the commitment
// from the current custom name to `name`.
void rename_custom(const Call& call, py::handle name) {
    py::handle self = call.self();
    py::object positions = self.attr("positions");
    py::object own = positions.attr("get")(self.attr("custom_name"), py::none());
    if (truth(own)) {
        // As in copy_position: the custom position's own terms are never cut.
        positions[name] = merged_within_limit(call, own, terms_of(call, name));
        orvane::del_item(positions, self.attr("custom_name"));
    }
    py::object holders = self.attr("position_vars");
    holders[name] = holders[self.attr("custom_name")];
    orvane::del_item(holders, self.attr("custom_name"));
    if (equals(self.attr("selected_position").attr("get")(), self.attr("custom_name"))) {
        self.attr("selected_position").attr("set")(name);
        self.attr("update_keyterm_view")(name, true);
    }
    if (equals(self.attr("committed_position").attr("get")(), self.attr("custom_name"))) {
        self.attr("committed_position").attr("set")(name);
    }
    self.attr("custom_name") = name;
    py::object box = self.attr("custom_checkbox");
    box.attr("configure")("text"_a = name);
    py::object command = orvane::closure<select_custom>(call, "select_custom", {}, py::make_tuple(self, name));
    box.attr("configure")("command"_a = command);
}

void rename_as_asked(const Call& call) {
    py::handle self = call.self();
    py::object name = ask_text(call, kRenamingTitle, kNamePrompt, self.attr("custom_name"));
    if (!renaming_accepted(call, name)) return;
    rename_custom(call, name);
    const orvane::Globals globals = call.globals();
    log(globals, Level::progress, "Custom position renamed to: %s", self.attr("custom_name"));
    log(globals, Level::progress, "Committed position after renaming: %s",
        self.attr("committed_position").attr("get")());
    log(globals, Level::progress, "Selected position after renaming: %s", self.attr("selected_position").attr("get")());
    self.attr("update_custom_keyterm_db")();
}

}  // namespace

// One dialog for a burst of clicks, as for creation.
py::object edit_custom_name(const Call& call) {
    unless_pending(call, kRenamingPending, [&] { rename_as_asked(call); });
    return py::none();
}

}  // namespace keyterm
