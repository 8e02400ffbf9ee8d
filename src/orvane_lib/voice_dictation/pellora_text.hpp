// Characters of pellora's sentence steps, shared by the general steps and
// the fast ones over exact texts.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pellora {
namespace py = pybind11;

// The counted range, both ends included.
constexpr Py_UCS4 kLowest = 0x4e00;
constexpr Py_UCS4 kHighest = 0x9fa5;
// A sentence stays with more counted characters than this.
constexpr long kDropThreshold = 1;
// Moved from the start of a sentence to the end of the one before.
constexpr const char* kWidePunctuation = "，。！？、；：";
constexpr const char* kNarrowPunctuation = ",.!?;:";

template <class Char>
Py_ssize_t count_in_range(const void* data, Py_ssize_t length) {
    const Char* chars = static_cast<const Char*>(data);
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < length; ++i) count += static_cast<Py_UCS4>(chars[i]) - kLowest <= kHighest - kLowest;
    return count;
}

inline Py_ssize_t counted_characters(PyObject* text) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_2BYTE_KIND: return count_in_range<Py_UCS2>(PyUnicode_DATA(text), length);
        case PyUnicode_4BYTE_KIND: return count_in_range<Py_UCS4>(PyUnicode_DATA(text), length);
        default: return 0;  // every character lies below the counted range
    }
}

inline void ready(PyObject* text) {
    if (!PyUnicode_IS_READY(text) && PyUnicode_READY(text) < 0) throw py::error_already_set();
}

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

// The two punctuation sets, as texts for Python's `in` and as characters.
struct Punctuation {
    py::str wide{kWidePunctuation};
    py::str narrow{kNarrowPunctuation};
    std::vector<Py_UCS4> characters;

    Punctuation() {
        for (const py::str& set : {wide, narrow}) {
            for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(set.ptr()); ++i) {
                characters.push_back(PyUnicode_READ_CHAR(set.ptr(), i));
            }
        }
    }

    bool holds(Py_UCS4 c) const { return std::find(characters.begin(), characters.end(), c) != characters.end(); }
};

}  // namespace pellora
