// The sentence steps for the common case, fragment lists of exact texts and
// None, in one pass. Each sentence is kept as the fragments it is made of,
// counted while they are collected, and becomes one text as soon as the next
// kept sentence is known (which says how much leading punctuation moves into
// it), while its fragments are fresh in the cache: every fragment is read
// once and no intermediate text is made. Texts are not objects the garbage
// collector tracks, so making them never starts a collection: no Python code
// runs, and the fragments are borrowed from their lists throughout.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "pellora_internal.hpp"
#include "pellora_text.hpp"

namespace pellora {
namespace {

template <class From, class To>
void widen(const void* from, void* to, Py_ssize_t length) {
    std::copy_n(static_cast<const From*>(from), length, static_cast<To*>(to));
}

// A new text's characters, written in place.
struct Target {
    explicit Target(PyObject* text) : kind(PyUnicode_KIND(text)), data(static_cast<char*>(PyUnicode_DATA(text))) {}
    int kind;
    char* data;
};

// Copies characters [from, from + count) of `piece` into `text` at `at`;
// `text` can hold every character copied.
inline void copy_characters(const Target& text, Py_ssize_t at, PyObject* piece, Py_ssize_t from, Py_ssize_t count) {
    const int kind = text.kind, piece_kind = PyUnicode_KIND(piece);
    char* target = text.data + at * kind;
    const char* source = static_cast<const char*>(PyUnicode_DATA(piece)) + from * piece_kind;
    if (kind == piece_kind) {
        std::memcpy(target, source, static_cast<std::size_t>(count) * kind);
    } else if (kind == PyUnicode_2BYTE_KIND && piece_kind == PyUnicode_1BYTE_KIND) {
        widen<Py_UCS1, Py_UCS2>(source, target, count);
    } else if (kind == PyUnicode_4BYTE_KIND && piece_kind == PyUnicode_1BYTE_KIND) {
        widen<Py_UCS1, Py_UCS4>(source, target, count);
    } else if (kind == PyUnicode_4BYTE_KIND && piece_kind == PyUnicode_2BYTE_KIND) {
        widen<Py_UCS2, Py_UCS4>(source, target, count);
    } else {
        for (Py_ssize_t i = 0; i < count; ++i) PyUnicode_WRITE(kind, target, i, PyUnicode_READ(piece_kind, source, i));
    }
}

// The two punctuation sets as one bit per character of the Basic
// Multilingual Plane: a constant-time test for every character read.
class PunctuationBits {
public:
    constexpr PunctuationBits() {
        for (const char32_t* set : {kWidePunctuation, kNarrowPunctuation}) {
            for (std::size_t i = 0; set[i] != 0; ++i) words_[set[i] / 64] |= std::uint64_t{1} << (set[i] % 64);
        }
    }

    constexpr bool holds(Py_UCS4 c) const { return c < kPlane && (words_[c / 64] >> (c % 64) & 1) != 0; }

    static constexpr bool in_plane(const char32_t* set) {
        for (std::size_t i = 0; set[i] != 0; ++i) {
            if (set[i] >= kPlane) return false;
        }
        return true;
    }

private:
    static constexpr Py_UCS4 kPlane = 0x10000;
    std::uint64_t words_[kPlane / 64] = {};
};
static_assert(PunctuationBits::in_plane(kWidePunctuation) && PunctuationBits::in_plane(kNarrowPunctuation),
              "the punctuation bits cover the Basic Multilingual Plane only");
inline constexpr PunctuationBits kPunctuation{};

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

static_assert(kJoiningText[0] == '\0', "the one pass makes each sentence of its fragments alone");

}  // namespace

bool assemble_exact(PyObject* first, PyObject* second, Sentences& sentences, bool& finished) {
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
