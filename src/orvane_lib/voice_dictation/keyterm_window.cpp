// keyterm: the editor window, its position check boxes, and committing and
// closing it.
#include "keyterm_internal.hpp"

namespace keyterm {
namespace {

using namespace pybind11::literals;

constexpr const char* kWindowTitle = "Key terms";
constexpr const char* kPositionsHeading = "Positions";
constexpr const char* kKeytermsHeading = "Key terms";
constexpr const char* kAddCustomCaption = "New custom position";
constexpr const char* kCopyCaption = "Copy into custom";
constexpr const char* kSaveCaption = "Save";
constexpr const char* kSaveBackground = "#cfe3ff";
constexpr const char* kSaveActiveBackground = "#b3d1fb";
constexpr const char* kSaveSide = "bottom";
constexpr const char* kSizeChangeEvent = "<Configure>";

constexpr int kWidth = 800;
constexpr int kHeight = 550;
// Unscaled, the window is centred as if it were 500 high.
constexpr int kCentringHeight = 500;
constexpr const char* kSizeSeparator = "x";
constexpr const char* kOffsetSeparator = "+";

// str(int(value)): Python's truncation, written in decimal.
py::object integer_text(py::handle value) { return py::str(py::int_(py::reinterpret_borrow<py::object>(value))); }

py::object window_geometry(const Call& call, py::handle window) {
    const orvane::Globals globals = call.globals();
    py::object screen_width = window.attr("winfo_screenwidth")();
    py::object screen_height = window.attr("winfo_screenheight")();
    if (truth(globals.get("is_macos")())) {
        py::object scale = globals.get("get_scale_factor")();
        py::object width = py::int_(orvane::multiply(scale, py::int_(kWidth)));
        py::object height = py::int_(orvane::multiply(scale, py::int_(kHeight)));
        return geometry_text(width, height, centred(screen_width, scale, width), centred(screen_height, scale, height));
    }
    const py::int_ unscaled(1);
    py::object x = centred(screen_width, unscaled, py::int_(kWidth));
    py::object y = centred(screen_height, unscaled, py::int_(kCentringHeight));
    return geometry_text(py::int_(kWidth), py::int_(kHeight), x, y);
}

// The window's close control: nothing is committed and nothing saved.
py::object close_window(const Call& call) {
    // The window was bound into the closure by config_keyterm, so this handler acts on the window
    // it was made for and does not look up editor_window.
    py::handle window = call.kept();
    // Destroying the window also ends the wait_window call in which config_keyterm is blocked.
    window.attr("destroy")();
    // A no-op on the destroyed window; never quit(), which would end the
    // host's main loop.
    window.attr("update_idletasks")();
    return py::none();
}

void build_frames(const Call& call, py::handle window) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    py::object tk = globals.get("tk");
    self.attr("positions_frame") = tk.attr("Frame")(window, **inner_padding());
    self.attr("positions_frame").attr("pack")("side"_a = "left", "fill"_a = "y", "padx"_a = 1, "pady"_a = 1);
    self.attr("positions_label") =
        tk.attr("Label")(self.attr("positions_frame"), "text"_a = kPositionsHeading, "font"_a = heading_style());
    self.attr("positions_label").attr("pack")();
    self.attr("keyterm_frame") = tk.attr("Frame")(window, **inner_padding(), "bg"_a = kKeytermBackground);
    self.attr("keyterm_frame")
        .attr("pack")("side"_a = "right", "fill"_a = "both", "expand"_a = true, "padx"_a = 0, "pady"_a = 0);
    self.attr("keyterm_label") = tk.attr("Label")(self.attr("keyterm_frame"), "text"_a = kKeytermsHeading,
                                                  "font"_a = heading_style(), "bg"_a = kKeytermBackground);
    self.attr("keyterm_label").attr("pack")();
    // No focus ring either: the list sits flat in its frame.
    self.attr("canvas") = globals.get("Canvas")(self.attr("keyterm_frame"), "background"_a = kKeytermBackground,
                                                "borderwidth"_a = 0, "highlightthickness"_a = 0);
    self.attr("scrollbar") = globals.get("ttk").attr("Scrollbar")(self.attr("keyterm_frame"), "orient"_a = "vertical",
                                                                  "command"_a = self.attr("canvas").attr("yview"));
    self.attr("canvas").attr("configure")("yscrollcommand"_a = self.attr("scrollbar").attr("set"));
    self.attr("inner_frame") = globals.get("ttk").attr("Frame")(self.attr("canvas"));
    self.attr("inner_frame_item") = self.attr("canvas").attr("create_window")(
        py::make_tuple(0, 0), "window"_a = self.attr("inner_frame"), "anchor"_a = "nw");
    self.attr("canvas").attr("pack")("side"_a = "left", "fill"_a = "both", "expand"_a = true);
    self.attr("scrollbar").attr("pack")("side"_a = "right", "fill"_a = "y");
}

// The selection starts at the committed position, whose box alone starts
// checked.
void reset_holders(const Call& call) {
    py::handle self = call.self();
    // Anything selected but not saved in an earlier opening is dropped here, since closing the
    // window leaves the committed position unchanged.
    self.attr("selected_position").attr("set")(self.attr("committed_position").attr("get")());
    py::object holders = self.attr("position_vars");
    // Every opening gives each name a new holder, which replaces the one from the previous window.
    for (py::handle name : self.attr("position_names")) holders[name] = boolean_holder(call, false);
    if (!self.attr("custom_name").is_none()) holders[self.attr("custom_name")] = boolean_holder(call, false);
    // This has to come last, because it replaces the unchecked holder just made for the same name.
    // With names A and B and B committed, both start false and B is then replaced by a true one.
    // When the committed value is kNoName, no box starts checked.
    py::object committed = self.attr("committed_position").attr("get")();
    if (compare(committed, py::str(kNoName), Py_NE)) holders[committed] = boolean_holder(call, true);
}

void build_checkboxes(const Call& call) {
    py::handle self = call.self();
    py::object tk = call.globals().get("tk");
    py::object frame = self.attr("positions_frame");
    self.attr("position_checkboxes") = py::dict();
    for (py::handle name : self.attr("position_names")) {
        py::object command = orvane::closure<select_position>(call, "select_position", {}, py::make_tuple(self, name));
        py::object holder = self.attr("position_vars")[name];
        py::object box = tk.attr("Checkbutton")(frame, "text"_a = name, "variable"_a = holder, "command"_a = command);
        box.attr("pack")("anchor"_a = "w", "pady"_a = 4);
        self.attr("position_checkboxes")[name] = box;
    }
    py::object custom_name = self.attr("custom_name");
    if (custom_name.is_none()) {
        self.attr("add_custom_button") = tk.attr("Button")(frame, "text"_a = kAddCustomCaption,
                                                           "command"_a = self.attr("add_custom_checkbox_for_position"));
        self.attr("add_custom_button").attr("pack")("pady"_a = py::make_tuple(20, 5));
    } else {
        build_custom_controls(call, self.attr("position_vars")[custom_name]);
    }
    self.attr("copy_button") = tk.attr("Button")(frame, "text"_a = kCopyCaption);
}

}  // namespace

// Half of the space left over, by Python's floor division. A window larger than the screen gives a
// negative offset: a screen of 799 and a size of 800 give -1 // 2 = -1. A fractional scale may
// give a float, which geometry_text turns into a whole number.
py::object centred(py::handle screen, py::handle scale, py::handle size) {
    return orvane::floor_divide(orvane::subtract(orvane::multiply(screen, scale), size), py::int_(2));
}

// All four parts are truncated to whole numbers, because Tk rejects a geometry such as
// 1200.0x825.0. A negative offset comes out as +-1, which Tk reads as one pixel beyond the left or
// top edge.
py::object geometry_text(py::handle width, py::handle height, py::handle x, py::handle y) {
    return orvane::add(integer_text(width), py::str(kSizeSeparator), integer_text(height), py::str(kOffsetSeparator),
                       integer_text(x), py::str(kOffsetSeparator), integer_text(y));
}

py::object config_keyterm(const Call& call) {
    py::handle self = call.self();
    const orvane::Globals globals = call.globals();
    self.attr("editor_open") = py::bool_(true);
    py::object window = globals.get("Toplevel")(self.attr("parent"));
    window.attr("transient")(self.attr("parent"));
    // Raised only: a grab would lock the host's other windows.
    window.attr("lift")();
    window.attr("protocol")(kCloseRequest, orvane::closure<close_window>(call, "close_window", {}, window));
    self.attr("editor_window") = window;
    window.attr("title")(kWindowTitle);
    window.attr("geometry")(window_geometry(call, window));
    build_frames(call, window);
    self.attr("canvas").attr("bind")(kSizeChangeEvent, self.attr("on_canvas_configure"));
    reset_holders(call);
    build_checkboxes(call);
    // No look is set: the widget set has no look functions of its own, the
    // editor gives its widgets their colours, and the themed widgets keep
    // the theme the host chose (setting even the same theme again would
    // send every themed widget of the host <<ThemeChanged>>).
    self.attr("position_selected")();
    self.attr("show_keyterm_controls")();
    self.attr("parent").attr("wait_window")(self.attr("editor_window"));
    return py::none();
}

// Runs whenever the canvas changes size. Embedded items do not follow the canvas width by
// themselves, so the inner frame and the items tagged kPageTag are given the new width here.
py::object on_canvas_configure(const Call& call) {
    py::handle self = call.self();
    py::object canvas = self.attr("canvas");
    py::object width = call.arg("event").attr("width");
    canvas.attr("itemconfig")(self.attr("inner_frame_item"), "width"_a = width);
    canvas.attr("itemconfig")(kPageTag, "width"_a = width);
    // Measured after the widths are set, so that the scrollable area matches the resized items.
    canvas.attr("configure")("scrollregion"_a = canvas.attr("bbox")("all"));
    return py::none();
}

py::object position_selected(const Call& call) {
    py::handle self = call.self();
    py::object name = self.attr("selected_position").attr("get")();
    // Only the custom position can be edited. While custom_name is None, no name string equals it,
    // so every position is shown with the flag false.
    const bool editable = equals(name, self.attr("custom_name"));
    log(call.globals(), Level::progress, "Position selected: %s", name);
    self.attr("update_keyterm_view")(name, py::bool_(editable));
    return py::none();
}

py::object show_keyterm_controls(const Call& call) {
    py::handle self = call.self();
    self.attr("save_button") = call.globals().get("tk").attr("Button")(
        self.attr("positions_frame"), "text"_a = kSaveCaption, "bg"_a = kSaveBackground,
        "activebackground"_a = kSaveActiveBackground, "command"_a = self.attr("save_keyterms"));
    // Packed against the bottom of a frame that fills the window's height, so the button stays at
    // the lower edge however many boxes stand above it.
    self.attr("save_button").attr("pack")("side"_a = kSaveSide, "padx"_a = 10, "pady"_a = py::make_tuple(10, 20));
    return py::none();
}

py::object save_keyterms(const Call& call) {
    py::handle self = call.self();
    // The commit has to come before the close, because close_keyterms_window logs the committed
    // position and then runs the database update.
    self.attr("committed_position").attr("set")(self.attr("selected_position").attr("get")());
    log(call.globals(), Level::progress, "Committed position: %s", self.attr("committed_position").attr("get")());
    self.attr("close_keyterms_window")();
    return py::none();
}

py::object close_keyterms_window(const Call& call) {
    py::handle self = call.self();
    log(call.globals(), Level::progress, "Closing the key-term editor; committed position: %s",
        self.attr("committed_position").attr("get")());
    // Runs while the window's widgets still exist, since Tk calls on them would fail after
    // destroy. If the update raises, the destroy is not reached and the window stays open.
    self.attr("update_custom_keyterm_db")();
    self.attr("editor_window").attr("destroy")();
    return py::none();
}

}  // namespace keyterm
