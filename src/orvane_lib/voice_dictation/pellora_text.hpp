// Characters of pellora's sentence steps, shared by the general steps and
// the fast ones over exact texts.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pellora {
namespace py = pybind11;

// The counted range, both ends included.
constexpr Py_UCS4 kLowest = 0x4e00;
constexpr Py_UCS4 kHighest = 0x9fa5;
// A sentence stays with more counted characters than this.
constexpr long kDropThreshold = 1;
// Moved from the start of a sentence to the end of the one before.
constexpr char32_t kWidePunctuation[] = U"，。！？、；：";
constexpr char32_t kNarrowPunctuation[] = U",.!?;:";

// The characters of the counted range, looking no further than the first
// `enough` of them.
template <class Char>
Py_ssize_t count_in_range(const void* data, Py_ssize_t length, Py_ssize_t enough) {
    const Char* chars = static_cast<const Char*>(data);
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < length && count < enough; ++i) {
        count += static_cast<Py_UCS4>(chars[i]) - kLowest <= kHighest - kLowest;
    }
    return count;
}

inline Py_ssize_t counted_characters(PyObject* text, Py_ssize_t enough = PY_SSIZE_T_MAX) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_2BYTE_KIND: return count_in_range<Py_UCS2>(PyUnicode_DATA(text), length, enough);
        case PyUnicode_4BYTE_KIND: return count_in_range<Py_UCS4>(PyUnicode_DATA(text), length, enough);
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

constexpr std::size_t text_length(const char32_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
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

// The two punctuation sets as texts, for Python's `in`.
struct PunctuationTexts {
    py::str wide = text_of(kWidePunctuation);
    py::str narrow = text_of(kNarrowPunctuation);

    static py::str text_of(const char32_t* set) {
        PyObject* text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, set, text_length(set));
        if (text == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(text);
    }
};

}  // namespace pellora
