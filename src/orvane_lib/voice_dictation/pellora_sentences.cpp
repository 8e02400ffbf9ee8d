// Sentence assembly: the fragments since the transcriber was created become
// sentences at every poll, and each finished sentence is announced once.
//
// Every poll rebuilds all sentences, so the common case (exact texts) runs on
// the characters directly; anything else takes Python's own operations, with
// their results and errors.
#include <algorithm>
#include <vector>

#include "common/errors.hpp"
#include "common/globals.hpp"
#include "common/own_function.hpp"
#include "common/waits.hpp"
#include "pellora_internal.hpp"

namespace pellora {
namespace {

// The counted range, both ends included.
constexpr Py_UCS4 kLowest = 0x4e00;
constexpr Py_UCS4 kHighest = 0x9fa5;
// A sentence stays with more counted characters than this.
constexpr long kDropThreshold = 1;
// Moved from the start of a sentence to the end of the one before.
constexpr const char* kWidePunctuation = "，。！？、；：";
constexpr const char* kNarrowPunctuation = ",.!?;:";

Py_ssize_t counted_characters(PyObject* text) {
    const int kind = PyUnicode_KIND(text);
    if (kind == PyUnicode_1BYTE_KIND) return 0;  // below the counted range
    const void* data = PyUnicode_DATA(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        count += (c >= kLowest && c <= kHighest) ? 1 : 0;
    }
    return count;
}

// `lower <= c and c <= upper` for each item of any iterable text.
py::int_ counted_items(py::handle text) {
    const py::str lowest(std::string("\u4e00")), highest(std::string("\u9fa5"));
    Py_ssize_t count = 0;
    for (py::handle c : text) {
        if (compare(lowest, c, Py_LE) && compare(c, highest, Py_LE)) ++count;
    }
    return py::int_(count);
}

void ready(PyObject* text) {
    if (PyUnicode_READY(text) < 0) throw py::error_already_set();
}

// The accumulator of one sentence: exact texts are kept as pieces and
// joined once; anything else is added to it with Python's `+`.
class Accumulator {
public:
    explicit Accumulator(py::str start) : start_(std::move(start)) { reset(); }

    void add(py::handle fragment) {
        if (!value_ && PyUnicode_CheckExact(fragment.ptr())) {
            push(fragment);
            return;
        }
        py::object sum = value_ ? value_ : joined();
        sum = py::reinterpret_steal<py::object>(PyNumber_Add(sum.ptr(), fragment.ptr()));
        if (!sum) throw py::error_already_set();
        pieces_.clear();
        length_ = 0;
        value_ = py::object();
        if (PyUnicode_CheckExact(sum.ptr())) {
            push(sum);
        } else {
            value_ = sum;
        }
    }

    bool empty() const { return value_ ? !truth(value_) : length_ == 0; }

    // The sentence so far; the accumulator starts again.
    py::object take() {
        py::object sentence = value_ ? value_ : joined();
        reset();
        return sentence;
    }

private:
    void reset() {
        pieces_.clear();
        length_ = 0;
        max_char_ = 0;
        value_ = py::object();
        push(start_);
    }

    void push(py::handle text) {
        ready(text.ptr());
        const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
        if (length == 0 && !pieces_.empty()) return;
        if (length_ == 0) pieces_.clear();  // an empty start adds nothing
        pieces_.push_back(py::reinterpret_borrow<py::object>(text));
        length_ += length;
        max_char_ = std::max<Py_UCS4>(max_char_, PyUnicode_MAX_CHAR_VALUE(text.ptr()));
    }

    py::object joined() const {
        if (pieces_.size() == 1) return pieces_.front();
        py::object text = py::reinterpret_steal<py::object>(PyUnicode_New(length_, max_char_));
        if (!text) throw py::error_already_set();
        Py_ssize_t at = 0;
        for (const py::object& piece : pieces_) {
            const Py_ssize_t length = PyUnicode_GET_LENGTH(piece.ptr());
            if (PyUnicode_CopyCharacters(text.ptr(), at, piece.ptr(), 0, length) < 0) throw py::error_already_set();
            at += length;
        }
        return text;
    }

    py::str start_;
    std::vector<py::object> pieces_;
    Py_ssize_t length_ = 0;
    Py_UCS4 max_char_ = 0;
    py::object value_;
};

// Step 1: texts between None boundaries, in order; the last one may be open.
py::list split(py::handle fragment_list) {
    py::list sentences;
    Accumulator sentence{py::str(kJoiningText)};
    auto visit = [&](py::handle fragment) {
        if (!fragment.is_none()) {
            sentence.add(fragment);
        } else if (!sentence.empty()) {
            sentences.append(sentence.take());
        }
    };
    if (PyList_CheckExact(fragment_list.ptr())) {
        // By index, as Python's list iterator goes, in case `+` changes the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fragment_list.ptr()); ++i) {
            visit(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(fragment_list.ptr(), i)));
        }
    } else {
        for (py::handle fragment : fragment_list) visit(fragment);
    }
    if (!sentence.empty()) sentences.append(sentence.take());
    return sentences;
}

// Step 2: the sentences with more than one counted character.
py::list keep_counted(const orvane::Globals& globals, const py::list& sentences) {
    py::object counter = globals.get("count_chinese_and_words");
    const bool own_counter = orvane::is_function_of<count_chinese_and_words>(counter);
    const py::int_ threshold(kDropThreshold);
    py::list kept;
    for (py::handle sentence : sentences) {
        const bool keep = own_counter && PyUnicode_CheckExact(sentence.ptr())
            ? counted_characters(sentence.ptr()) > kDropThreshold
            : compare(counter(sentence), threshold, Py_GT);
        if (keep) kept.append(sentence);
    }
    return kept;
}

// Step 3: the last sentence has been ended by a boundary.
bool last_finished(py::handle fragment_list) {
    if (py::len(fragment_list) == 0) return false;
    return fragment_list[py::int_(-1)].is_none();
}

struct Punctuation {
    py::str wide{kWidePunctuation};
    py::str narrow{kNarrowPunctuation};

    bool holds(Py_UCS4 c) const { return holds(wide, c) || holds(narrow, c); }

    static bool holds(const py::str& set, Py_UCS4 c) {
        const Py_ssize_t at = PyUnicode_FindChar(set.ptr(), c, 0, PyUnicode_GET_LENGTH(set.ptr()), 1);
        if (at == -2) throw py::error_already_set();
        return at >= 0;
    }
};

bool contains(py::handle container, py::handle item) {
    const int result = PySequence_Contains(container.ptr(), item.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

Py_ssize_t leading_punctuation(const Punctuation& punctuation, PyObject* text) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    Py_ssize_t count = 0;
    while (count < length && punctuation.holds(PyUnicode_READ(kind, data, count))) ++count;
    return count;
}

// Step 4.1 with Python's operations, for what is not an exact text.
py::object move_leading_items(const Punctuation& punctuation, py::list& result, py::object sentence) {
    const py::int_ last(-1);
    while (truth(sentence) && py::len(result) > 0) {
        py::object first = sentence[py::int_(0)];
        if (!contains(punctuation.wide, first) && !contains(punctuation.narrow, first)) break;
        result[last] = add(result[last], first);
        sentence = sentence[py::slice(1, PY_SSIZE_T_MAX, 1)];
    }
    return sentence;
}

// Step 4: leading punctuation joins the end of the sentence before.
py::list move_punctuation(const py::list& kept) {
    const Punctuation punctuation;
    py::list result;
    for (py::handle entry : kept) {
        py::object sentence = py::reinterpret_borrow<py::object>(entry);
        const Py_ssize_t count = PyList_GET_SIZE(result.ptr());
        PyObject* previous = count > 0 ? PyList_GET_ITEM(result.ptr(), count - 1) : nullptr;
        if (previous != nullptr && PyUnicode_CheckExact(sentence.ptr()) && PyUnicode_CheckExact(previous)) {
            const Py_ssize_t moved = leading_punctuation(punctuation, sentence.ptr());
            if (moved > 0) {
                py::object head = py::reinterpret_steal<py::object>(PyUnicode_Substring(sentence.ptr(), 0, moved));
                if (!head) throw py::error_already_set();
                result[py::int_(count - 1)] = add(previous, head);
                sentence = py::reinterpret_steal<py::object>(
                    PyUnicode_Substring(sentence.ptr(), moved, PyUnicode_GET_LENGTH(sentence.ptr())));
                if (!sentence) throw py::error_already_set();
            }
        } else if (previous != nullptr) {
            sentence = move_leading_items(punctuation, result, sentence);
        }
        result.append(sentence);
    }
    return result;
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

// Puts (i, i) on the host's queue for each finished sentence not announced
// yet; one poll at a time, so no index is announced twice.
void announce_finished(const Call& call, Py_ssize_t count, bool finished) {
    py::handle self = call.self();
    orvane::LockGuard hold(self.attr("notice_lock"));
    py::object notified = self.attr("notified");
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (i == count - 1 && !finished) continue;
        py::int_ index(i);
        if (contains(notified, index)) continue;
        py::object notice_queue = self.attr("notice_queue");
        if (notice_queue.is_none()) continue;
        notice_queue.attr("put")(py::make_tuple(index, index));
        notified[index] = true;
        log(call, orvane::Level::notice, "Sentence finished: %s", index);
    }
}

py::list sentence_pairs(const py::list& sentences) {
    const Py_ssize_t count = PyList_GET_SIZE(sentences.ptr());
    py::list pairs(count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::list pair(2);
        pair[0] = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(sentences.ptr(), i));
        pair[1] = py::int_(i);
        pairs[i] = pair;
    }
    return pairs;
}

}  // namespace

py::object get_sentences(const Call& call) {
    py::object pairs = py::none();
    orvane::catch_all(
        [&] {
            py::list sequence = fragment_snapshot(call.self());
            auto [sentences, finished] = unpack_pair(call.self().attr("process_statements")(sequence));
            py::list sentence_list = py::reinterpret_steal<py::list>(PySequence_List(sentences.ptr()));
            if (!sentence_list) throw py::error_already_set();
            announce_finished(call, PyList_GET_SIZE(sentence_list.ptr()), truth(finished));
            pairs = sentence_pairs(sentence_list);
        },
        [&](py::str text) { log(call, orvane::Level::fault, "Failed to assemble the sentences: %s", text); });
    return pairs;
}

py::object manual_end_sentence(const Call&) { return py::none(); }

py::object process_statements_method(const Call& call) {
    py::handle fragment_list = call[1];
    py::object result = py::none();
    orvane::catch_all(
        [&] { result = call.globals().get("_process_statements")(py::arg("fragment_list") = fragment_list); },
        [&](py::str text) {
            py::object line = add(add(add(py::str("process_statements error: "), text), py::str("; fragments: ")),
                                  py::str(fragment_list));
            call.self().attr("logger").attr(orvane::logger_method(orvane::Level::fault))(line);
        });
    return result;
}

py::object process_statements(const Call& call) {
    py::handle fragment_list = call[0];
    py::list sentences = split(fragment_list);
    py::list kept = keep_counted(call.globals(), sentences);
    const bool finished = last_finished(fragment_list);
    return py::make_tuple(move_punctuation(kept), py::bool_(finished));
}

py::object count_chinese_and_words(const Call& call) {
    py::handle text = call[0];
    if (text.is_none()) return py::int_(0);
    if (PyUnicode_CheckExact(text.ptr())) {
        ready(text.ptr());
        return py::int_(counted_characters(text.ptr()));
    }
    return counted_items(text);
}

}  // namespace pellora
