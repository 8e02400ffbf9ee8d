// The sentence steps for the common case, fragment lists of exact texts and
// None, in one pass. Each sentence is kept as the fragments it is made of,
// counted while they are collected, and becomes one text as soon as the next
// kept sentence is known (which says how much leading punctuation moves into
// it), while its fragments are fresh in the cache: every fragment is read
// once and no intermediate text is made. Texts are not objects the garbage
// collector tracks, so making them never starts a collection: no Python code
// runs, and the fragments are borrowed from their lists throughout.
#include <algorithm>
#include <utility>
#include <vector>

#include "pellora_internal.hpp"
#include "pellora_text.hpp"

namespace pellora {
namespace {

// One sentence: its non-empty fragments, in order.
struct Sentence {
    std::vector<PyObject*> pieces;
    Py_ssize_t length = 0;     // characters
    Py_UCS4 largest = 0;       // bound of its widest fragment's kind
    Py_ssize_t counted = 0;    // characters in the counted range, until there are enough to keep it
    Py_ssize_t moved_out = 0;  // leading characters moved to the sentence before

    void clear() {
        pieces.clear();
        length = counted = moved_out = 0;
        largest = 0;
    }

    void add(PyObject* piece) {
        pieces.push_back(piece);
        length += PyUnicode_GET_LENGTH(piece);
        largest = std::max<Py_UCS4>(largest, PyUnicode_MAX_CHAR_VALUE(piece));
        if (!kept()) counted += counted_characters(piece, kDropThreshold + 1 - counted);
    }

    // count_chinese_and_words(text) > 1.
    bool kept() const { return counted > kDropThreshold; }
};

// A position in a sentence's characters.
struct Position {
    std::size_t piece = 0;
    Py_ssize_t offset = 0;
};

// The position `count` characters in; `largest` takes the largest of them.
Position advance(const Sentence& sentence, Py_ssize_t count, Py_UCS4& largest) {
    Position at;
    while (count > 0) {
        PyObject* piece = sentence.pieces[at.piece];
        const Py_ssize_t taken = std::min(count, PyUnicode_GET_LENGTH(piece) - at.offset);
        for (Py_ssize_t i = 0; i < taken; ++i) largest = std::max(largest, PyUnicode_READ_CHAR(piece, at.offset + i));
        count -= taken;
        at.offset += taken;
        if (at.offset == PyUnicode_GET_LENGTH(piece)) {
            ++at.piece;
            at.offset = 0;
        }
    }
    return at;
}

Py_ssize_t leading_punctuation(const Sentence& sentence) {
    Py_ssize_t count = 0;
    for (PyObject* piece : sentence.pieces) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(piece);
        for (Py_ssize_t i = 0; i < length; ++i, ++count) {
            if (!kPunctuation.holds(PyUnicode_READ_CHAR(piece, i))) return count;
        }
    }
    return count;
}

// Sentence text: the characters after those it gave away, then the first
// `moved_in` characters of the next kept sentence.
py::object sentence_text(const Sentence& sentence, const Sentence* next, Py_ssize_t moved_in) {
    if (sentence.moved_out == 0 && moved_in == 0 && sentence.pieces.size() == 1) {
        return py::reinterpret_borrow<py::object>(sentence.pieces.front());
    }
    Py_UCS4 largest = sentence.largest;
    Position start;
    if (sentence.moved_out > 0) {
        // What is left may be narrower than the fragments it comes from.
        Py_UCS4 unused = 0;
        start = advance(sentence, sentence.moved_out, unused);
        largest = 0;
        for (std::size_t i = start.piece; i < sentence.pieces.size(); ++i) {
            PyObject* piece = sentence.pieces[i];
            if (i > start.piece || start.offset == 0) {
                largest = std::max<Py_UCS4>(largest, PyUnicode_MAX_CHAR_VALUE(piece));
                continue;
            }
            for (Py_ssize_t c = start.offset; c < PyUnicode_GET_LENGTH(piece); ++c) {
                largest = std::max(largest, PyUnicode_READ_CHAR(piece, c));
            }
        }
    }
    if (moved_in > 0) advance(*next, moved_in, largest);
    const Py_ssize_t length = sentence.length - sentence.moved_out + moved_in;
    py::object text = py::reinterpret_steal<py::object>(PyUnicode_New(length, largest));
    if (!text) throw py::error_already_set();
    const Target target(text.ptr());
    Py_ssize_t at = 0;
    for (std::size_t i = start.piece; i < sentence.pieces.size(); ++i) {
        const Py_ssize_t from = i == start.piece ? start.offset : 0;
        const Py_ssize_t count = PyUnicode_GET_LENGTH(sentence.pieces[i]) - from;
        copy_characters(target, at, sentence.pieces[i], from, count);
        at += count;
    }
    for (std::size_t i = 0; moved_in > 0; ++i) {
        const Py_ssize_t count = std::min(moved_in, PyUnicode_GET_LENGTH(next->pieces[i]));
        copy_characters(target, at, next->pieces[i], 0, count);
        at += count;
        moved_in -= count;
    }
    return text;
}

class Assembly {
public:
    explicit Assembly(Sentences& sentences) : sentences_(sentences) {}

    Sentence& current() { return current_; }

    // The current sentence has ended.
    void close() {
        if (current_.length == 0) return;
        if (current_.kept()) {
            if (has_pending_) {
                current_.moved_out = leading_punctuation(current_);
                sentences_.push_back(sentence_text(pending_, &current_, current_.moved_out));
            }
            std::swap(pending_, current_);
            has_pending_ = true;
        }
        current_.clear();
    }

    void finish() {
        close();
        if (has_pending_) sentences_.push_back(sentence_text(pending_, nullptr, 0));
    }

private:
    Sentences& sentences_;
    Sentence current_;
    Sentence pending_;
    bool has_pending_ = false;
};

// Feeds one list's fragments; false at a fragment that is neither an exact
// text nor None.
bool feed(Assembly& assembly, PyObject* list) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject* fragment = PyList_GET_ITEM(list, i);
        if (fragment == Py_None) {
            assembly.close();
            continue;
        }
        if (!PyUnicode_CheckExact(fragment)) return false;
        ready(fragment);
        if (PyUnicode_GET_LENGTH(fragment) > 0) assembly.current().add(fragment);
    }
    return true;
}

PyObject* last_fragment(PyObject* first, PyObject* second) {
    if (second != nullptr && PyList_GET_SIZE(second) > 0) return PyList_GET_ITEM(second, PyList_GET_SIZE(second) - 1);
    return PyList_GET_SIZE(first) > 0 ? PyList_GET_ITEM(first, PyList_GET_SIZE(first) - 1) : nullptr;
}

}  // namespace

bool assemble_exact(PyObject* first, PyObject* second, Sentences& sentences, bool& finished) {
    if (kJoiningText[0] != '\0') return false;  // the fragments alone make the sentences
    if (!PyList_CheckExact(first) || (second != nullptr && !PyList_CheckExact(second))) return false;
    Sentences assembled;
    Assembly assembly(assembled);
    // A fragment of another kind drops what is built so far.
    if (!feed(assembly, first) || (second != nullptr && !feed(assembly, second))) return false;
    assembly.finish();
    finished = last_fragment(first, second) == Py_None;
    sentences = std::move(assembled);
    return true;
}

}  // namespace pellora
