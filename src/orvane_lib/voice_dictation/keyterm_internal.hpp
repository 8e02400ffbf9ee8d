// keyterm's method and function bodies, shared by its topic files; the module
// entry (keyterm.cpp) defines them on the class in its order.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/operations.hpp"

namespace keyterm {
namespace py = pybind11;
using orvane::Call;
using orvane::compare;
using orvane::equals;
using orvane::Level;
using orvane::log;
using orvane::truth;

// The empty text, where a text means nothing at all: what the save carries
// for a replacement map that is None, what the words dialog starts from for
// a term without words, what the list separators become before the
// acceptance test.
constexpr const char* kEmptyText = "";

// Stands for no name and for nothing entered. The empty text, because a new
// text value holder holds it: any other marker would leave a stray holder
// under "" in position_vars at every opening with nothing committed.
constexpr const char* kNoName = kEmptyText;

// The actions that add key terms keep the custom position at this many.
constexpr std::size_t kMaxCustomKeyterms = 108;

// The units that key terms and position names are counted in: CJK
// ideographs, one per character...
constexpr const char* kIdeographPattern = R"([\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff])";
// ...and words, runs of other letters and digits.
constexpr const char* kWordPattern = R"([^\W_\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]+)";

// The toolkit's name of a window's close request.
constexpr const char* kCloseRequest = "WM_DELETE_WINDOW";

constexpr const char* kKeytermBackground = "#f7f7f7";
// The canvas items of the key-term list's further pages.
constexpr const char* kPageTag = "keyterm_page";
// Texts the window shows that the user might type back as replacement words.
constexpr const char* kEmptyStateText = "No key terms";
constexpr const char* kEntryHint = "New key term";

// The editor's helpers (keyterm.cpp).

// The font tuple of every label of the window.
py::object heading_style();

// A key-term list to read: one stored as None (null in the configuration)
// reads as empty. The stored None itself stays; the save call sends null.
py::object readable(py::object terms);

// The key terms to read of position `name`: positions.get(name, []), readable.
py::object terms_of(const Call& call, py::handle name);

// The keyword options of a frame with the inner padding: padx and pady.
py::dict inner_padding();

// `messagebox.<kind>(title, text)`.
py::object message_box(const Call& call, const char* kind, const char* title, const char* text);

// Holders: tk.BooleanVar(value=...) and tk.StringVar().
py::object boolean_holder(const Call& call, bool value);
py::object text_holder(const Call& call);

// `self.<method>(value)`, with the editor and the one value that an inner
// function keeps beside it: a command acting on what its row or box showed
// when it was built.
py::object call_kept(const Call& call, const char* method);

// The editor window, its check boxes and closing (keyterm_window.cpp).

// The geometry text "<width>x<height>+<x>+<y>" of four numbers, each
// written as a decimal integer (int() of it).
py::object geometry_text(py::handle width, py::handle height, py::handle x, py::handle y);

// The offset that centres `size` on a screen `screen` wide, both sides in
// units scaled by `scale`: (screen * scale - size) // 2.
py::object centred(py::handle screen, py::handle scale, py::handle size);

py::object config_keyterm(const Call& call);
py::object on_canvas_configure(const Call& call);
py::object position_selected(const Call& call);
py::object show_keyterm_controls(const Call& call);
py::object save_keyterms(const Call& call);
py::object close_keyterms_window(const Call& call);

// Selection, copying, creating and renaming the custom position
// (keyterm_positions.cpp).

// The check boxes' commands, each keeping the editor and its box's
// position name: toggle_checkboxes with the holder that position_vars holds
// under the name at the click, and the name.
py::object select_position(const Call& call);
py::object select_custom(const Call& call);

// The custom position's check box, kept with `holder`, and its Rename
// button, packed last in the positions column; the box's command is an
// inner function of the method whose call builds them.
void build_custom_controls(const Call& call, py::handle holder);

py::object add_custom_checkbox_for_position(const Call& call);
py::object edit_custom_name(const Call& call);
py::object copy_position(const Call& call);
py::object toggle_checkboxes(const Call& call);

// The key-term list (keyterm_list.cpp).
py::object update_keyterm_view(const Call& call);
py::object add_new_keyterm_entry(const Call& call);

// Adding, editing and deleting key terms, and validation (keyterm_terms.cpp).

// The acceptance pattern matches `text`.
bool acceptable(const Call& call, py::handle text);

// The number of matches of `pattern` in `text`.
std::size_t count_of(const Call& call, const char* pattern, py::handle text);

py::object save_new_keyterm(const Call& call);
py::object edit_keyterm(const Call& call);
py::object delete_keyterm(const Call& call);
py::object replace_keyterm(const Call& call);
py::object is_word_valid(const Call& call);
py::object is_replace_word_valid(const Call& call);

// The ask-for-a-text dialog (keyterm_dialog.cpp).

// Asks for a text through the editor's own dialog when the platform
// predicate holds, else the toolkit's: title and prompt by position, the
// editor window as parent and, unless `initial` is null, the initial value
// by name. None or the text the dialog returned.
py::object ask_text(const Call& call, const char* title, const char* prompt, py::handle initial);

py::object custom_askstring(const Call& call);

}  // namespace keyterm
