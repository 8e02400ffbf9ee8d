// Sentence assembly: the fragments since the transcriber was created become
// sentences at every poll, and each finished sentence is announced once.
//
// Every poll rebuilds all sentences, so the common case (exact lists of exact
// texts and None, the module's own steps) takes the one pass of
// pellora_one_pass_sentences.cpp; anything else takes the steps below, in
// Python's own operations, with their results and errors.
#include <memory>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/globals.hpp"
#include "common/own_function.hpp"
#include "common/waits.hpp"
#include "pellora_internal.hpp"
#include "pellora_text.hpp"

namespace pellora {
namespace {

// `lower <= c and c <= upper` for each item of any iterable text.
py::int_ counted_items(py::handle text) {
    const py::str lowest(std::string("\u4e00")), highest(std::string("\u9fa5"));
    Py_ssize_t count = 0;
    for (py::handle c : text) {
        if (compare(lowest, c, Py_LE) && compare(c, highest, Py_LE)) ++count;
    }
    return py::int_(count);
}

// The texts between None boundaries, in order; the last one may be open.
Sentences split(py::handle fragment_list) {
    // An exact list is read by index, as Python's list iterator reads it, in
    // case a `+` changes it; anything else is iterated once, like `for`.
    py::object items = py::reinterpret_borrow<py::object>(fragment_list);
    if (!PyList_CheckExact(items.ptr())) {
        items = py::reinterpret_steal<py::object>(PySequence_List(fragment_list.ptr()));
        if (!items) throw py::error_already_set();
    }
    Sentences sentences;
    const py::str start(kJoiningText);
    py::object sentence = start;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        // Held while a `+` may run code that changes the list.
        const py::object fragment = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), i));
        if (!fragment.is_none()) {
            sentence = add(sentence, fragment);
        } else if (truth(sentence)) {
            sentences.push_back(sentence);
            sentence = start;
        }
    }
    if (truth(sentence)) sentences.push_back(sentence);
    return sentences;
}

// The sentences with more than one counted character.
Sentences keep_counted(const orvane::Globals& globals, const Sentences& sentences) {
    py::object counter = globals.get("count_chinese_and_words");
    const py::int_ threshold(kDropThreshold);
    Sentences kept;
    for (const py::object& sentence : sentences) {
        if (compare(counter(sentence), threshold, Py_GT)) kept.push_back(sentence);
    }
    return kept;
}

// Whether the last sentence has been ended by a boundary.
bool last_finished(py::handle fragment_list) {
    if (py::len(fragment_list) == 0) return false;
    return fragment_list[py::int_(-1)].is_none();
}

// Moves the leading punctuation of one sentence to the end of the one before.
py::object move_leading_items(const PunctuationTexts& punctuation, Sentences& result, py::object sentence) {
    while (truth(sentence) && !result.empty()) {
        py::object first = sentence[py::int_(0)];
        if (!orvane::contains(punctuation.wide, first) && !orvane::contains(punctuation.narrow, first)) break;
        result.back() = add(result.back(), first);
        sentence = sentence[py::slice(1, PY_SSIZE_T_MAX, 1)];
    }
    return sentence;
}

py::list as_list(Sentences&& sentences) {
    py::list list(sentences.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) PyList_SET_ITEM(list.ptr(), i, sentences[i].release().ptr());
    return list;
}

// Every sentence's leading punctuation joins the end of the sentence before.
py::list move_punctuation(const Sentences& kept) {
    const PunctuationTexts punctuation;
    Sentences result;
    result.reserve(kept.size());
    for (py::object sentence : kept) {
        sentence = move_leading_items(punctuation, result, sentence);
        result.push_back(sentence);
    }
    return as_list(std::move(result));
}

// A new list of the archived fragments followed by the current ones, taken
// while no close moves fragments into the archive.
py::list fragment_snapshot(py::handle self) {
    orvane::LockGuard hold(self.attr("fragments_lock"));
    py::list sequence = py::reinterpret_steal<py::list>(PySequence_List(self.attr("archived_fragments").ptr()));
    if (!sequence) throw py::error_already_set();
    py::object current = self.attr("fragments");
    const Py_ssize_t end = PyList_GET_SIZE(sequence.ptr());
    if (PyList_SetSlice(sequence.ptr(), end, end, current.ptr()) < 0) throw py::error_already_set();
    return sequence;
}

// The index ints of the sentence pairs, 0 up to the longest dictation so
// far, kept from poll to poll so that `notified` finds its keys by identity.
// They live in a capsule: a host can unbind or replace it, which costs the
// next poll a new one, but cannot change what is in it.
using IndexInts = std::vector<py::object>;

constexpr const char* kIndexIntsName = "orvane_lib.voice_dictation.pellora._sentence_indexes";

void release_index_ints(PyObject* capsule) {
    delete static_cast<IndexInts*>(PyCapsule_GetPointer(capsule, kIndexIntsName));
}

// The module's capsule of index ints, bound anew when a host took it away.
py::object index_ints_capsule(const orvane::Globals& globals) {
    py::object capsule = globals.find("_sentence_indexes");
    if (capsule && PyCapsule_CheckExact(capsule.ptr()) && PyCapsule_GetName(capsule.ptr()) == kIndexIntsName) {
        return capsule;
    }
    capsule = new_index_ints();
    globals.set("_sentence_indexes", capsule);
    return capsule;
}

// [[sentence, i], ...]. Ints are immutable, so no caller can tell the kept
// ones from new ones.
py::list sentence_pairs(const orvane::Globals& globals, Sentences&& sentences) {
    // Held to the end: code that a collection runs may unbind it meanwhile.
    const py::object capsule = index_ints_capsule(globals);
    IndexInts& ints = *static_cast<IndexInts*>(PyCapsule_GetPointer(capsule.ptr(), kIndexIntsName));
    const std::size_t count = sentences.size();
    while (ints.size() < count) {
        py::object index = py::reinterpret_steal<py::object>(PyLong_FromSize_t(ints.size()));
        if (!index) throw py::error_already_set();
        ints.push_back(std::move(index));
    }
    py::list pairs(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A new list may start a collection, which can run any Python code
        // (another poll that adds ints included): `ints` is read after it.
        PyObject* pair = PyList_New(2);
        if (pair == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(pairs.ptr(), i, pair);
        PyList_SET_ITEM(pair, 0, sentences[i].release().ptr());
        PyList_SET_ITEM(pair, 1, ints[i].inc_ref().ptr());
    }
    return pairs;
}

bool own_steps(const Call& call, py::handle method) {
    const orvane::Globals globals = call.globals();
    return PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == call.self().ptr()
           && orvane::is_function_of<process_statements>(PyMethod_GET_FUNCTION(method.ptr()))
           && orvane::is_function_of<_process_statements>(globals.get("_process_statements"))
           && orvane::is_function_of<count_chinese_and_words>(globals.get("count_chinese_and_words"));
}

// The module's own steps over both lists as they stand, without the copy.
bool assemble_in_place(py::handle self, Sentences& sentences, bool& finished) {
    orvane::LockGuard hold(self.attr("fragments_lock"));
    py::object archived = self.attr("archived_fragments"), current = self.attr("fragments");
    return assemble_exact(archived.ptr(), current.ptr(), sentences, finished);
}

}  // namespace

py::object new_index_ints() {
    auto owned = std::make_unique<IndexInts>();
    PyObject* capsule = PyCapsule_New(owned.get(), kIndexIntsName, release_index_ints);
    if (capsule == nullptr) throw py::error_already_set();
    owned.release();
    return py::reinterpret_steal<py::object>(capsule);
}

py::object get_sentences(const Call& call) {
    py::object pairs = py::none();
    orvane::catch_logged(call, Level::fault, "Failed to assemble the sentences: %s", [&] {
        py::object method = call.self().attr("process_statements");
        Sentences sentences;
        bool finished = false;
        if (!own_steps(call, method) || !assemble_in_place(call.self(), sentences, finished)) {
            auto [listed, flag] = unpack_pair(method(fragment_snapshot(call.self())));
            for (py::handle sentence : listed) sentences.push_back(py::reinterpret_borrow<py::object>(sentence));
            finished = truth(flag);
        }
        // Built before the notices, which cannot change it: a failed put
        // drops it with the rest.
        const py::list built = sentence_pairs(call.globals(), std::move(sentences));
        announce_finished(call, built, finished);
        pairs = built;
    });
    return pairs;
}

py::object manual_end_sentence(const Call&) { return py::none(); }

py::object process_statements(const Call& call) {
    py::handle fragment_list = call.arg("fragment_list");
    py::object result = py::none();
    orvane::catch_all(
        [&] { result = call.globals().get("_process_statements")(py::arg("fragment_list") = fragment_list); },
        [&](py::str text) {
            py::object line = add(add(add(py::str("process_statements error: "), text), py::str("; fragments: ")),
                                  py::str(fragment_list));
            call.self().attr("logger").attr(orvane::logger_method(Level::fault))(line);
        });
    return result;
}

py::object _process_statements(const Call& call) {
    py::handle fragment_list = call.arg("fragment_list");
    Sentences fast;
    bool finished_fast = false;
    if (orvane::is_function_of<count_chinese_and_words>(call.globals().get("count_chinese_and_words"))
        && assemble_exact(fragment_list.ptr(), nullptr, fast, finished_fast)) {
        return py::make_tuple(as_list(std::move(fast)), py::bool_(finished_fast));
    }
    const Sentences sentences = split(fragment_list);
    const Sentences kept = keep_counted(call.globals(), sentences);
    const bool finished = last_finished(fragment_list);
    return py::make_tuple(move_punctuation(kept), py::bool_(finished));
}

py::object count_chinese_and_words(const Call& call) {
    py::handle text = call.arg("text");
    if (text.is_none()) return py::int_(0);
    if (PyUnicode_CheckExact(text.ptr())) {
        ready(text.ptr());
        return py::int_(counted_characters(text.ptr()));
    }
    return counted_items(text);
}

}  // namespace pellora
