// keyterm: the key-term list of a position: read-only lines, or the
// editable rows with the entry row that adds a key term, in pages when
// the list is long.
#include <utility>
#include <vector>

#include "keyterm_internal.hpp"

namespace keyterm {

using namespace pybind11::literals;

namespace {

constexpr const char* kEditCaption = "Edit";
constexpr const char* kDeleteCaption = "Delete";
constexpr const char* kReplaceCaption = "Words";
constexpr const char* kAddCaption = "Add";
constexpr const char* kHintColour = "#8a8a8a";
constexpr const char* kListAnchor = "w";
constexpr int kEntryWidth = 120;
constexpr int kEntryHeight = 35;
constexpr int kButtonHeight = 35;
// X gives a window at most 32767 pixels of height and places no child below
// that: a themed frame taller ends the process (BadAlloc), a plain one shows
// the wrong rows. The list therefore goes on in further frames that the
// canvas stacks below inner_frame and maps only while they are in view: a
// page ends after this many rows (200 editable one-line rows take a third of
// the limit)...
constexpr std::size_t kPageRows = 200;
// ...or before the row that would take it past this height, a little under
// the limit: a row is measured without the padding it is packed with. Terms
// of several lines make tall rows.
constexpr int kPageHeight = 32000;

int pixels(py::handle value) { return value.cast<int>(); }

// The row buttons' commands: each keeps what its row showed when built.
py::object edit_term(const Call& call) {
    auto [self, label] = orvane::unpack_pair(call.kept());
    self.attr("edit_keyterm")(py::none(), label);
    return py::none();
}

py::object delete_term(const Call& call) { return call_kept(call, "delete_keyterm"); }

py::object replace_term(const Call& call) { return call_kept(call, "replace_keyterm"); }

// The add button's command: the entry's text at the click.
py::object add_typed(const Call& call) {
    auto [self, entry] = orvane::unpack_pair(call.kept());
    self.attr("save_new_keyterm")(entry.attr("get")(), entry);
    return py::none();
}

// The entry's hint sits over the empty entry while it lacks the focus, so
// it is never part of the entry's text.
void place_hint(py::handle hint, py::handle entry) {
    hint.attr("place")("in_"_a = entry, "x"_a = 3, "rely"_a = 0.5, "anchor"_a = "w");
}

py::object hide_hint(const Call& call) {
    call.kept().attr("place_forget")();
    return py::none();
}

py::object show_hint(const Call& call) {
    auto [hint, entry] = orvane::unpack_pair(call.kept());
    if (!truth(entry.attr("get")())) place_hint(hint, entry);
    return py::none();
}

py::object focus_entry(const Call& call) {
    call.kept().attr("focus_set")();
    return py::none();
}

// Tk sizes an entry in characters of its font and gives it no height: the
// width takes the most characters that fit with an even remainder, and
// inner padding makes up the rest. Returns (ipadx, ipady) for packing.
std::pair<int, int> size_entry(py::handle entry, int width, int height) {
    entry.attr("configure")("width"_a = 1);
    const int one = pixels(entry.attr("winfo_reqwidth")());
    entry.attr("configure")("width"_a = 2);
    const int character = pixels(entry.attr("winfo_reqwidth")()) - one;
    const int frame = one - character;
    int characters = character > 0 ? (width - frame) / character : 1;
    if (characters > 1 && (width - frame - characters * character) % 2 != 0 && character % 2 != 0) --characters;
    entry.attr("configure")("width"_a = characters);
    const int spare_width = width - pixels(entry.attr("winfo_reqwidth")());
    const int spare_height = height - pixels(entry.attr("winfo_reqheight")());
    return {spare_width > 0 ? spare_width / 2 : 0, spare_height > 0 ? spare_height / 2 : 0};
}

// With an image, even a 1x1 one, Tk counts a button's height in pixels; the
// image is kept on the button so that it lives as long as the button.
void size_button(const Call& call, py::handle button, int height) {
    py::object image = call.globals().get("tk").attr("PhotoImage")("master"_a = button, "width"_a = 1, "height"_a = 1);
    button.attr("configure")("image"_a = image, "compound"_a = "center", "height"_a = height);
    py::setattr(button, "pixel_image", image);
    const int extra = pixels(button.attr("winfo_reqheight")()) - height;
    button.attr("configure")("height"_a = height - extra > 1 ? height - extra : 1);
}

py::object label_for(const Call& call, py::handle parent, py::handle text) {
    return call.globals().get("tk").attr("Label")(parent, "text"_a = text, "font"_a = heading_style(),
                                                  "bg"_a = kKeytermBackground);
}

// An editable row: the term's label and its buttons in a frame of their own,
// and the separator line below it; neither is packed in `page` yet.
py::tuple build_row(const Call& call, py::handle page, py::handle term) {
    py::handle self = call.self();
    py::object tk = call.globals().get("tk");
    py::object row = tk.attr("Frame")(page, **inner_padding(), "bg"_a = kKeytermBackground);
    py::object label = label_for(call, row, term);
    label.attr("pack")("side"_a = "left", "fill"_a = "x", "expand"_a = true);
    const std::pair<const char*, py::object> buttons[] = {
        {kEditCaption, orvane::closure<edit_term>(call, "edit_term", {}, py::make_tuple(self, label))},
        {kDeleteCaption, orvane::closure<delete_term>(call, "delete_term", {}, py::make_tuple(self, term))},
        {kReplaceCaption, orvane::closure<replace_term>(call, "replace_term", {}, py::make_tuple(self, term))},
    };
    for (const auto& [caption, command] : buttons) {
        tk.attr("Button")(row, "text"_a = caption, "command"_a = command).attr("pack")("side"_a = "left");
    }
    return py::make_tuple(row, call.globals().get("ttk").attr("Separator")(page, "orient"_a = "horizontal"));
}

void place_row(py::tuple widgets) {
    widgets[0].attr("pack")("fill"_a = "x", "padx"_a = 0);
    widgets[1].attr("pack")("fill"_a = "x", "pady"_a = 0);
}

// A read-only line, or the empty-state label: one label.
py::tuple line_of(const Call& call, py::handle page, py::handle text) {
    return py::make_tuple(label_for(call, page, text));
}

void place_line(py::tuple widgets) {
    widgets[0].attr("pack")("fill"_a = "x", "expand"_a = true, "anchor"_a = kListAnchor,
                            "pady"_a = py::make_tuple(1, 0));
}

void place_empty_state(py::tuple widgets) {
    widgets[0].attr("pack")("fill"_a = "x", "expand"_a = true, "anchor"_a = kListAnchor);
}

// The frames the list's rows go in: inner_frame, then a new page whenever
// the current one is full, by its rows or by its height.
class Pages {
public:
    using Make = py::tuple (*)(const Call& call, py::handle page, py::handle text);
    using Place = void (*)(py::tuple widgets);

    explicit Pages(const Call& call) : call_(call), page_(call.self().attr("inner_frame")) {}

    // Adds a row of `text`: `make` builds its widgets in the current page,
    // unpacked, and `place` packs them there once the page is complete. A row
    // that would make its page too tall is built again in a new page; a row
    // alone is never too tall.
    void add(Make make, Place place, py::handle text) {
        if (rows_.size() == kPageRows) start_page();
        py::tuple row = make(call_, page_, text);
        int height = measured(row);
        if (!rows_.empty() && height_ + height > kPageHeight) {
            for (py::handle widget : row) widget.attr("destroy")();
            start_page();
            row = make(call_, page_, text);
            height = measured(row);
        }
        rows_.emplace_back(row, place);
        height_ += height;
    }

    // Packs the rows of the last page.
    void finish() { place_rows(); }

private:
    // The idle pass computes the new row's requested height. The rows wait
    // unpacked, so that the pass does not lay out the page again each time.
    int measured(py::tuple row) {
        page_.attr("update_idletasks")();
        if (rows_.empty()) height_ = pixels(page_.attr("winfo_reqheight")());
        int height = 0;
        for (py::handle widget : row) height += pixels(widget.attr("winfo_reqheight")());
        return height;
    }

    void place_rows() {
        for (const auto& [row, place] : rows_) place(row);
        rows_.clear();
    }

    void start_page() {
        place_rows();
        page_ = new_page();
    }

    // Themed, as inner_frame is: the pages look like it.
    py::object new_page() const {
        py::object canvas = call_.self().attr("canvas");
        py::object page = call_.globals().get("ttk").attr("Frame")(canvas);
        py::object width = canvas.attr("itemcget")(call_.self().attr("inner_frame_item"), "width");
        canvas.attr("create_window")(0, 0, "window"_a = page, "anchor"_a = "nw", "tags"_a = kPageTag,
                                     "width"_a = width);
        return page;
    }

    const Call& call_;
    py::object page_;
    // The current page's rows, not yet packed, and its height with them.
    std::vector<std::pair<py::tuple, Place>> rows_;
    int height_ = 0;
};

py::object page_of(py::handle canvas, py::handle item) {
    return canvas.attr("nametowidget")(canvas.attr("itemcget")(item, "window"));
}

// A rebuild starts from nothing: every row goes, the pages with theirs.
void clear_list(const Call& call) {
    for (py::handle child : call.self().attr("inner_frame").attr("winfo_children")()) child.attr("destroy")();
    py::object canvas = call.self().attr("canvas");
    for (py::handle item : canvas.attr("find_withtag")(kPageTag)) page_of(canvas, item).attr("destroy")();
    canvas.attr("delete")(kPageTag);
}

// Each page goes right below the one before, once the layout is known.
void stack_pages(const Call& call) {
    py::object canvas = call.self().attr("canvas");
    py::object top = call.self().attr("inner_frame").attr("winfo_reqheight")();
    for (py::handle item : canvas.attr("find_withtag")(kPageTag)) {
        canvas.attr("coords")(item, 0, top);
        top = orvane::add(top, page_of(canvas, item).attr("winfo_reqheight")());
    }
}

}  // namespace

py::object update_keyterm_view(const Call& call) {
    py::handle name = call.arg("name");
    py::object inner = call.self().attr("inner_frame");
    clear_list(call);
    Pages pages(call);
    if (truth(call.get("editable", py::bool_(false)))) {
        call.self().attr("add_new_keyterm_entry")();
        py::object terms = terms_of(call, name);
        log(call.globals(), Level::progress, "Key terms shown for editing: %s", terms);
        for (py::handle term : terms) pages.add(build_row, place_row, term);
    } else {
        py::object terms = terms_of(call, name);
        for (py::handle term : terms) pages.add(line_of, place_line, term);
        if (name.is_none() || equals(name, py::str(kNoName)) || !truth(terms)) {
            pages.add(line_of, place_empty_state, py::str(kEmptyStateText));
        }
    }
    pages.finish();
    inner.attr("update_idletasks")();
    stack_pages(call);
    py::object canvas = call.self().attr("canvas");
    canvas.attr("configure")("scrollregion"_a = canvas.attr("bbox")("all"));
    return py::none();
}

py::object add_new_keyterm_entry(const Call& call) {
    py::handle self = call.self();
    py::object tk = call.globals().get("tk");
    py::object outer = tk.attr("Frame")(self.attr("inner_frame"), "bg"_a = kKeytermBackground);
    outer.attr("pack")("fill"_a = "x", "pady"_a = 0, "anchor"_a = kListAnchor);
    py::object group = tk.attr("Frame")(outer, "bg"_a = kKeytermBackground);
    group.attr("pack")("pady"_a = 15, "anchor"_a = kListAnchor);

    py::object keyterms_entry = tk.attr("Entry")(group, "bg"_a = kKeytermBackground);
    const auto [ipadx, ipady] = size_entry(keyterms_entry, kEntryWidth, kEntryHeight);
    keyterms_entry.attr("pack")("side"_a = "left", "fill"_a = "x", "expand"_a = false, "padx"_a = py::make_tuple(0, 5),
                                "ipadx"_a = ipadx, "ipady"_a = ipady);
    py::object hint = tk.attr("Label")(group, "text"_a = kEntryHint, "bg"_a = kKeytermBackground, "fg"_a = kHintColour,
                                       "font"_a = keyterms_entry.attr("cget")("font"), "padx"_a = 0, "pady"_a = 0,
                                       "borderwidth"_a = 0);
    place_hint(hint, keyterms_entry);
    keyterms_entry.attr("bind")("<FocusIn>", orvane::closure<hide_hint>(call, "hide_hint", {{"*args"}}, hint));
    keyterms_entry.attr("bind")(
        "<FocusOut>", orvane::closure<show_hint>(call, "show_hint", {{"*args"}}, py::make_tuple(hint, keyterms_entry)));
    hint.attr("bind")("<Button-1>", orvane::closure<focus_entry>(call, "focus_entry", {{"*args"}}, keyterms_entry));

    py::object command = orvane::closure<add_typed>(call, "add_typed", {}, py::make_tuple(self, keyterms_entry));
    py::object add_button = tk.attr("Button")(group, "text"_a = kAddCaption, "command"_a = command);
    size_button(call, add_button, kButtonHeight);
    add_button.attr("pack")("side"_a = "left", "padx"_a = py::make_tuple(5, 0));
    return py::none();
}

}  // namespace keyterm
