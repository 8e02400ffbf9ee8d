// Characters of pellora's sentence steps, shared by the general steps and
// the one-pass steps over exact texts.
#pragma once

#include <pybind11/pybind11.h>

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

constexpr std::size_t text_length(const char32_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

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
