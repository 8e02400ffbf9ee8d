// keyterm: asking the user for a text, in the editor's own dialog or the
// toolkit's.
#include "keyterm_internal.hpp"

namespace keyterm {

using namespace pybind11::literals;

namespace {

constexpr const char* kSubmitCaption = "OK";
constexpr const char* kTypeface = "Helvetica";
constexpr int kWidth = 400;
constexpr int kHeight = 180;
// Multiplied by the scale factor and cut to an integer: at a scale of 1.25 the font size is 16,
// from 16.25.
constexpr int kFontSize = 13;

// What the two handlers of one dialog share: the result slot, the dialog,
// its entry and the initial value.
enum Cell : int { kResult, kDialog, kEntry, kInitial };

// The same list that custom_askstring fills and reads, so a handler's write reaches it.
py::list cells_of(const Call& call) { return py::reinterpret_borrow<py::list>(call.kept()); }

py::object submit(const Call& call) {
    py::list cells = cells_of(call);
    // Read before the dialog goes: destroying it also destroys the entry, and get() would then
    // fail.
    cells[kResult] = cells[kEntry].attr("get")();
    cells[kDialog].attr("destroy")();
    return py::none();
}

// Closing the window answers with the initial value, not None, so replace_keyterm and the renaming
// see unchanged text and store nothing.
py::object on_close(const Call& call) {
    py::list cells = cells_of(call);
    cells[kResult] = py::object(cells[kInitial]);
    cells[kDialog].attr("destroy")();
    return py::none();
}

}  // namespace

py::object ask_text(const Call& call, const char* title, const char* prompt, py::handle initial) {
    const orvane::Globals globals = call.globals();
    py::dict options;
    options["parent"] = call.self().attr("editor_window");
    if (initial) options["initialvalue"] = initial;
    py::object dialog = truth(globals.get("is_macos")()) ? globals.get("custom_askstring")
                                                         : globals.get("simpledialog").attr("askstring");
    return dialog(title, prompt, **options);
}

py::object custom_askstring(const Call& call) {
    const orvane::Globals globals = call.globals();
    py::handle parent = call.arg("parent");
    py::object initial = call.get("initialvalue", py::str(kNoName));
    py::list cells;
    for (int cell = kResult; cell < kInitial; ++cell) cells.append(py::none());
    cells.append(initial);
    py::object submit_handler = orvane::closure<submit>(call, "submit", {}, cells);
    py::object close_handler = orvane::closure<on_close>(call, "on_close", {}, cells);

    py::object dialog = globals.get("Toplevel")(parent);
    cells[kDialog] = dialog;
    dialog.attr("title")(call.arg("title"));
    dialog.attr("protocol")(kCloseRequest, close_handler);
    py::object scale = globals.get("get_scale_factor")();
    // Kept unrounded for the centring; only the geometry text truncates them.
    py::object width = orvane::multiply(py::int_(kWidth), scale);
    py::object height = orvane::multiply(py::int_(kHeight), scale);
    py::object screen_width = parent.attr("winfo_screenwidth")();
    py::object screen_height = parent.attr("winfo_screenheight")();
    dialog.attr("geometry")(
        geometry_text(width, height, centred(screen_width, scale, width), centred(screen_height, scale, height)));

    // Held here until the dialog is gone: a dropped Font deletes the font
    // that the widgets show.
    py::object dialog_font = globals.get("font").attr("Font")(
        "family"_a = kTypeface, "size"_a = py::int_(orvane::multiply(py::int_(kFontSize), scale)));
    globals.get("Label")(dialog, "text"_a = call.arg("prompt"), "font"_a = dialog_font)
        .attr("pack")("padx"_a = 10, "pady"_a = 10);
    py::object entry = globals.get("Entry")(dialog, "font"_a = dialog_font);
    cells[kEntry] = entry;
    entry.attr("pack")("padx"_a = 10, "pady"_a = 5);
    entry.attr("insert")(0, initial);
    entry.attr("focus_set")();
    globals.get("Button")(dialog, "text"_a = kSubmitCaption, "command"_a = submit_handler, "font"_a = dialog_font)
        .attr("pack")("pady"_a = 10);
    dialog.attr("transient")(parent);
    dialog.attr("wait_window")(dialog);
    return cells[kResult];
}

}  // namespace keyterm
