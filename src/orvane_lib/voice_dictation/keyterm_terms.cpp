// keyterm: adding, editing and deleting key terms, their replacement words,
// and the validation of what the user types.
#include "keyterm_internal.hpp"

namespace keyterm {

using namespace pybind11::literals;

namespace {

// Joins a term's replacement words in the one line the user edits; the
// full-width comma, which Chinese keyboards type, counts as one too.
constexpr const char* kListSeparator = ",";
constexpr const char* kAlternativeSeparator = "\xef\xbc\x8c";  // U+FF0C

// Letters, digits, CJK characters and spaces, with at least one non-space.
// No list separator and no `|`: either would change the key-term text that
// the dictation service reads (term|weight,term|weight).
constexpr const char* kAcceptancePattern = R"(\A(?=.*[^\W_])(?:[^\W_]| )+\Z)";

constexpr const char* kWarningTitle = "Key term";
constexpr const char* kLimitWarning = "The custom position already holds 108 key terms.";
constexpr const char* kEditTitle = "Edit key term";
constexpr const char* kEditPrompt = "Key term:";
constexpr const char* kDeleteTitle = "Delete key term";
constexpr const char* kDeleteQuestion = "Delete this key term and its replacement words?";
constexpr const char* kReplacementTitle = "Replacement words";
constexpr const char* kReplacementPrompt = "Comma-separated words heard instead:";
constexpr std::size_t kReplacementLength = 30;

constexpr const char* kPatternWarning = "Use letters, digits, Chinese characters and spaces only.";
constexpr const char* kIdeographWarning =
    "A key term holds at most 8 Chinese characters, and at most 8 characters and words in all when it mixes them.";
constexpr const char* kWordWarning = "A key term holds at most 20 words.";
constexpr const char* kReplacementWarning =
    "Use letters, digits, Chinese characters and spaces, with commas between the words.";
constexpr std::size_t kIdeographLimit = 8;
constexpr std::size_t kWordLimit = 20;
constexpr std::size_t kMixedLimit = 8;

// Texts that the window shows and that never become replacement words.
constexpr const char* kExcludedWords[] = {kEmptyStateText, kEntryHint, kNoName};

void warn(const Call& call, const char* text) { message_box(call, "showwarning", kWarningTitle, text); }

// None and the no-name marker pass both validators untested.
bool untested(py::handle text) { return text.is_none() || equals(text, py::str(kNoName)); }

// Rebuilds the list of the custom position, editable.
void show_custom(const Call& call) {
    call.self().attr("update_keyterm_view")(call.self().attr("custom_name"), "editable"_a = true);
}

bool excluded(py::handle word) {
    for (const char* text : kExcludedWords) {
        if (equals(word, py::str(text))) return true;
    }
    return false;
}

// A replacement map stored as None (null in the configuration) holds no
// words, and stays None until a word is stored.
py::object words_of(py::handle replace_map, py::handle term) {
    if (replace_map.is_none()) return py::none();
    return replace_map.attr("get")(term, py::none());
}

// A new map of the entries whose key term `terms` still holds.
py::object words_kept(py::handle replace_map, py::handle terms) {
    if (replace_map.is_none()) return py::none();
    py::dict kept;
    for (py::handle item : replace_map.attr("items")()) {
        auto [term, term_words] = orvane::unpack_pair(item);
        if (orvane::contains(terms, term)) kept[term] = term_words;
    }
    return kept;
}

void store_words(py::handle self, py::handle term, py::handle words) {
    if (!self.attr("replace_map").is_none()) {
        self.attr("replace_map")[term] = words;
    } else if (truth(words)) {
        py::dict replace_map;
        replace_map[term] = words;
        self.attr("replace_map") = replace_map;
    }
}

}  // namespace

bool acceptable(const Call& call, py::handle text) {
    return truth(call.globals().get("re").attr("match")(kAcceptancePattern, text));
}

std::size_t count_of(const Call& call, const char* pattern, py::handle text) {
    return py::len(call.globals().get("re").attr("findall")(pattern, text));
}

py::object save_new_keyterm(const Call& call) {
    py::handle self = call.self();
    py::handle word = call.arg("word");
    if (!truth(self.attr("is_word_valid")(word))) return py::none();
    py::object custom_name = self.attr("custom_name");
    py::object positions = self.attr("positions");
    py::object stored = positions.attr("get")(custom_name, py::none());
    py::object terms = readable(stored);
    if (py::len(terms) >= kMaxCustomKeyterms) {
        warn(call, kLimitWarning);
        return py::none();
    }
    if (truth(word) && !orvane::contains(terms, word)) {
        // No entry yet, or one stored as None: the first term starts a list.
        if (stored.is_none()) positions[custom_name] = py::list();
        positions[custom_name].attr("append")(word);
        call.arg("entry").attr("delete")(0, "end");
        show_custom(call);
    }
    self.attr("update_custom_keyterm_db")();
    return py::none();
}

py::object edit_keyterm(const Call& call) {
    py::handle self = call.self();
    py::object old_term = call.arg("label").attr("cget")("text");
    py::object new_term = ask_text(call, kEditTitle, kEditPrompt, old_term);
    if (!truth(self.attr("is_word_valid")(new_term))) return py::none();
    if (truth(new_term) && compare(new_term, old_term, Py_NE)) {
        py::object custom_name = self.attr("custom_name");
        py::object terms = self.attr("positions")[custom_name];
        terms[terms.attr("index")(old_term)] = new_term;
        py::object replace_map = self.attr("replace_map");
        py::object words = words_of(replace_map, old_term);
        if (truth(words)) replace_map[new_term] = words;
        log(call.globals(), Level::progress, "Editing a key term; words: %s; edited list: %s", replace_map, terms);
        self.attr("replace_map") = words_kept(replace_map, terms);
        log(call.globals(), Level::progress, "Replacement words after the edit: %s", self.attr("replace_map"));
        show_custom(call);
    }
    self.attr("update_custom_keyterm_db")();
    return py::none();
}

py::object delete_keyterm(const Call& call) {
    py::handle self = call.self();
    py::handle word = call.arg("word");
    if (truth(message_box(call, "askyesno", kDeleteTitle, kDeleteQuestion))) {
        self.attr("positions")[self.attr("custom_name")].attr("remove")(word);
        py::object replace_map = self.attr("replace_map");
        if (!replace_map.is_none()) replace_map.attr("pop")(word, py::none());
        show_custom(call);
    }
    self.attr("update_custom_keyterm_db")();
    return py::none();
}

py::object replace_keyterm(const Call& call) {
    py::handle self = call.self();
    py::handle word = call.arg("word");
    py::object stored = words_of(self.attr("replace_map"), word);
    py::object initial = truth(stored) ? py::str(kListSeparator).attr("join")(stored) : py::str(kEmptyText);
    py::object result = ask_text(call, kReplacementTitle, kReplacementPrompt, initial);
    // None: cancelled, or the dialog went with the editor window; either way
    // the stored words stay as they are.
    if (result.is_none()) return py::none();
    // Unchanged: storing it again would cut the stored words to the typed
    // length and lose characters of a list from the configuration.
    if (equals(result, initial)) return py::none();

    py::list words;
    if (!equals(result, py::str(kNoName))) {
        py::object text = orvane::get_slice(result, py::none(), py::int_(kReplacementLength));
        text = text.attr("replace")(kAlternativeSeparator, kListSeparator);
        if (!truth(self.attr("is_replace_word_valid")(text))) return py::none();
        for (py::handle part : text.attr("split")(kListSeparator)) {
            py::object stripped = part.attr("strip")();
            if (truth(stripped) && !excluded(stripped)) words.append(stripped);
        }
    }
    store_words(self, word, words);
    self.attr("update_custom_keyterm_db")();
    return py::none();
}

py::object is_word_valid(const Call& call) {
    py::handle word = call.arg("word");
    if (untested(word)) return py::bool_(true);
    if (!acceptable(call, word)) {
        warn(call, kPatternWarning);
        return py::bool_(false);
    }
    const std::size_t ideographs = count_of(call, kIdeographPattern, word);
    const std::size_t words = count_of(call, kWordPattern, word);
    const char* failure = nullptr;
    if (ideographs > kIdeographLimit) {
        failure = kIdeographWarning;
    } else if (words > kWordLimit) {
        failure = kWordWarning;
    } else if (ideographs != 0 && words != 0 && ideographs + words > kMixedLimit) {
        failure = kIdeographWarning;
    }
    if (failure == nullptr) return py::bool_(true);
    warn(call, failure);
    return py::bool_(false);
}

py::object is_replace_word_valid(const Call& call) {
    py::handle text = call.arg("text");
    if (untested(text)) return py::bool_(true);
    if (acceptable(call, text.attr("replace")(kListSeparator, kEmptyText))) return py::bool_(true);
    warn(call, kReplacementWarning);
    return py::bool_(false);
}

}  // namespace keyterm
