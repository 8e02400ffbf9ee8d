// cumulet: the service callbacks' texts, the sentence store and word
// replacement.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "common/errors.hpp"
#include "cumulet_internal.hpp"

namespace cumulet {
namespace {

// Fields of the service's response mappings.
constexpr const char* kResult = "result";
constexpr const char* kText = "voice_text_str";
constexpr const char* kIndex = "index";

// The text of a sentence that the service reported without one, and of the
// gaps below a sentence that arrived before the ones in front of it.
constexpr const char* kDefaultText = "";

py::object result_of(const Call& call) { return call.arg("response").attr("get")(kResult, py::dict()); }

py::object default_text() { return py::str(kDefaultText); }

// The callback's own store, offered its hand-over: update_sentences checks
// it against the callback's run.
void store(const Call& call, Handover* run, py::handle index, py::handle text, bool final) {
    constexpr const char* kStore = "update_sentences";
    Offer offer(run, kStore);
    call.self().attr(kStore)(index, text, py::bool_(final));
}

// Per transcriber, the end of its entries that were ever stored final. It
// is kept here, out of the transcriber's attributes (the host's contract)
// and out of Python's reach, and it goes when its transcriber does.
struct FinalEnd {
    Py_ssize_t end;
    py::object watch;  // a weak reference to the transcriber, whose callback drops the record
};

std::unordered_map<PyObject*, FinalEnd>& final_ends() {
    // Leaked on purpose: the records' references must not be released after
    // the interpreter has gone, at process exit.
    static auto* ends = new std::unordered_map<PyObject*, FinalEnd>();
    return *ends;
}

// Called with `sentence_lock` held.
void mark_final(py::handle self, Py_ssize_t end) {
    PyObject* key = self.ptr();
    auto found = final_ends().find(key);
    if (found != final_ends().end()) {
        found->second.end = std::max(found->second.end, end);
        return;
    }
    py::weakref watch(self, py::cpp_function([key](py::handle) { final_ends().erase(key); }));
    final_ends().emplace(key, FinalEnd{end, std::move(watch)});
}

py::object gap_entry() { return py::list(py::make_tuple(default_text(), py::none(), py::bool_(false))); }

// Items that copy.deepcopy returns as they are.
bool kept_by_deepcopy(PyObject* item) {
    return PyUnicode_CheckExact(item) || PyLong_CheckExact(item) || PyBool_Check(item) || item == Py_None;
}

// A new list of the entry's items, or null when one is not kept as it is.
py::object entry_copy(PyObject* entry) {
    // Held while the copy is made: a new list may start a collection, which
    // can run any Python code, the entry's removal included.
    const py::object held = py::reinterpret_borrow<py::object>(entry);
    py::object copy = py::reinterpret_steal<py::object>(PyList_GetSlice(entry, 0, PY_SSIZE_T_MAX));
    if (!copy) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(copy.ptr()); ++i) {
        if (!kept_by_deepcopy(PyList_GET_ITEM(copy.ptr(), i))) return py::object();
    }
    return copy;
}

// copy.deepcopy(sentences) for the store as the module writes it: an exact
// list of exact lists of texts, ints, bools and None, no entry in it twice.
// Its deep copy is the list and each entry copied once, without the memo.
// Null for any other store.
py::object store_copy(py::handle sentences) {
    if (!PyList_CheckExact(sentences.ptr())) return py::object();
    const Py_ssize_t count = PyList_GET_SIZE(sentences.ptr());
    py::object copy = py::reinterpret_steal<py::object>(PyList_New(count));
    if (!copy) throw py::error_already_set();
    // An entry that only the store holds is in it once; the others may be in
    // it twice, and a deep copy keeps that: their addresses are compared.
    std::vector<PyObject*> shared;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Read anew after each new list, which may have run code that changed it.
        if (i >= PyList_GET_SIZE(sentences.ptr())) return py::object();
        PyObject* entry = PyList_GET_ITEM(sentences.ptr(), i);
        if (!PyList_CheckExact(entry)) return py::object();
        if (Py_REFCNT(entry) > 1) shared.push_back(entry);
        py::object item_copies = entry_copy(entry);
        if (!item_copies) return py::object();
        PyList_SET_ITEM(copy.ptr(), i, item_copies.release().ptr());
    }
    std::sort(shared.begin(), shared.end());
    if (std::adjacent_find(shared.begin(), shared.end()) != shared.end()) return py::object();
    return copy;
}

// `re.sub` reads backslashes in a replacement as escapes; doubled, the key
// term is inserted as it stands.
py::object literal_replacement(py::handle keyterm) { return keyterm.attr("replace")("\\", "\\\\"); }

}  // namespace

Py_ssize_t final_end(py::handle self) {
    auto found = final_ends().find(self.ptr());
    return found == final_ends().end() ? 0 : found->second.end;
}

// --- service callbacks ---

py::object on_sentence_begin(const Call& call) {
    Handover* run = claim_handover(call);
    orvane::catch_logged(call, Level::error, "Sentence begin failed: %s", [&] {
        py::object result = result_of(call);
        py::object text = result.attr("get")(kText, default_text());
        py::object index = result.attr("get")(kIndex, 0);
        if (orvane::equals(text, py::dict())) return;
        if (orvane::equals(text, default_text())) return;
        store(call, run, index, text, false);
    });
    return py::none();
}

py::object on_sentence_end(const Call& call) {
    py::handle self = call.self();
    Handover* run = claim_handover(call);
    orvane::catch_logged(call, Level::error, "Sentence end failed: %s", [&] {
        py::object result = result_of(call);
        py::object index = result.attr("get")(kIndex);
        py::object text = result.attr("get")(kText, default_text());
        if (index.is_none()) return;
        store(call, run, index, text, true);
        // Stored final while its run was current: announced, also when the
        // run has ended since (the next run keeps it, as it is final).
        py::object absolute = run != nullptr ? run->stored_at() : py::object();
        py::object entry;
        {
            RunGuard guard(self, run);
            if (!absolute) {
                if (!guard.current()) return;
                absolute = orvane::add(index, self.attr("sentence_offset"));
            }
            entry = self.attr("sentences")[absolute];
        }
        log(call, Level::progress, "Sentence %s ended: %s", index, entry);
        notify(self.attr("notifier"), absolute);
    });
    return py::none();
}

py::object on_recognition_result_change(const Call& call) {
    Handover* run = claim_handover(call);
    orvane::catch_logged(call, Level::error, "Result change failed: %s", [&] {
        py::object result = result_of(call);
        py::object index = result.attr("get")(kIndex, 0);
        py::object text = result.attr("get")(kText, default_text());
        store(call, run, index, text, false);
    });
    return py::none();
}

// --- sentence store ---

py::object update_sentences(const Call& call) {
    py::handle self = call.self();
    Handover* run = claim_handover(call);
    py::handle index = call.arg("index"), text = call.arg("text");
    py::object final = call.get("final", py::bool_(false));
    log(call, Level::progress, "Sentence update, for index: %s, text: %s, final: %s", index, text, final);
    const bool stored_final = truth(final);
    RunGuard guard(self, run);
    if (!guard.current()) return py::none();
    py::object absolute = orvane::add(index, self.attr("sentence_offset"));
    // Python's negative indexing would overwrite the newest entries.
    if (orvane::compare(absolute, py::int_(0), Py_LT)) {
        PyErr_SetObject(PyExc_IndexError, py::str("sentence index below 0: {}").format(absolute).ptr());
        throw py::error_already_set();
    }
    py::object sentences = self.attr("sentences");
    while (orvane::compare(py::int_(py::len(sentences)), absolute, Py_LE)) sentences.attr("append")(gap_entry());
    py::object replaced = call.globals().get("exec_replace_words")(text, self.attr("replace_map"));
    py::object entry = sentences[absolute];
    entry[py::int_(0)] = replaced;
    entry[py::int_(1)] = absolute;
    entry[py::int_(kFinal)] = final;
    if (stored_final) mark_final(self, absolute.cast<Py_ssize_t>() + 1);
    if (run != nullptr) run->stored(absolute);
    return py::none();
}

py::object get_sentences(const Call& call) {
    orvane::LockGuard hold(call.self().attr("sentence_lock"));
    py::object sentences = call.self().attr("sentences");
    if (py::object copy = store_copy(sentences)) return copy;
    return call.globals().get("copy").attr("deepcopy")(sentences);
}

// --- word replacement ---

py::object exec_replace_words(const Call& call) {
    py::object text = py::reinterpret_borrow<py::object>(call.arg("text"));
    py::handle replace_map = call.arg("replace_map");
    if (!truth(text) || !truth(replace_map)) return text;
    py::object re = call.globals().get("re");
    for (py::handle item : replace_map.attr("items")()) {
        py::object keyterm = item[py::int_(0)];
        py::list kept;
        for (py::handle word : item[py::int_(1)]) {
            if (truth(word)) kept.append(re.attr("escape")(word));
        }
        if (py::len(kept) == 0) continue;
        py::object pattern = re.attr("compile")(py::str("|").attr("join")(kept), re.attr("IGNORECASE"));
        text = pattern.attr("sub")(literal_replacement(keyterm), text);
    }
    return text;
}

}  // namespace cumulet
