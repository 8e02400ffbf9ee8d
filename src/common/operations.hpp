// Python operations that a compiled module performs as Python code would:
// truth, comparisons, arithmetic, `in`, unpacking, slices, `del`, `range` and
// `with` blocks over any object. These are the module code's one vocabulary for them.
//
// Why not pybind11's own spellings: `a.equal(b)` is PyObject_RichCompareBool,
// which takes identity for equality before it asks the objects (a NaN, or an
// object whose __eq__ says otherwise, compares equal to itself); Python's
// `==` does not. `compare` is the rich comparison followed by the truth of
// its result, exactly as an `if a == b:` runs.
//
// Values that a host, a library or a server hands in are read through
// Python's protocol (`value.attr("get")(key, default)`, `value[key]`,
// compare, truth), never through a dict or str fast path of the C API
// (PyDict_GetItem, PyUnicode_Compare...): hosts and tests pass subclasses and
// mappings of their own, whose methods those paths skip. A module's own
// objects that nobody else can reach may take a fast path, with a comment.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

#include "errors.hpp"

namespace orvane {
namespace py = pybind11;

// `bool(value)`, as an `if` tests it.
bool truth(py::handle value);

// The truth of `a <op> b` (op: Py_EQ, Py_NE, Py_LT, ...), as an `if` tests
// it: the rich comparison first, then the truth of its result.
bool compare(py::handle a, py::handle b, int op);

inline bool equals(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }

// `item in container`.
bool contains(py::handle container, py::handle item);

// `a + b`, `a - b`, `a * b`, `a / b`, with Python's own rules and errors.
py::object add(py::handle a, py::handle b);
py::object subtract(py::handle a, py::handle b);
py::object multiply(py::handle a, py::handle b);
py::object divide(py::handle a, py::handle b);

// `a += b` as the statement computes it: the in-place operation when the
// type has one, else `a + b`. The caller binds the result back (`target.x
// += y` is `target.x = add_in_place(target.x, y)`).
py::object add_in_place(py::handle a, py::handle b);

// `a // b`: floor division, rounding toward minus infinity as Python does
// (a float stays a float: 7.0 // 2 is 3.0).
py::object floor_divide(py::handle a, py::handle b);

// `a + b + c + ...`, added from the left.
template <class... More>
py::object add(py::handle a, py::handle b, py::handle c, More&&... more) {
    return add(add(a, b), c, std::forward<More>(more)...);
}

// `first, second = value`, with Python's own rules and errors.
std::pair<py::object, py::object> unpack_pair(py::handle value);

// `sequence[start:stop]`; a None bound is left open, as in Python.
py::object get_slice(py::handle sequence, py::handle start, py::handle stop);

// `del container[key]`.
void del_item(py::handle container, py::handle key);

// `range(arguments...)`: the builtin type called with its rules and errors
// (C++ numbers become Python ints).
template <class... Arguments>
py::object range(Arguments&&... arguments) {
    py::handle type(reinterpret_cast<PyObject*>(&PyRange_Type));
    return type(std::forward<Arguments>(arguments)...);
}

namespace detail {
// Calls `exit(manager, type, value, traceback)` for `error`; true when
// __exit__ asks to suppress it.
bool exit_suppresses(py::handle exit, py::handle manager, const py::error_already_set& error);
}  // namespace detail

// `with manager as value: body(value)`: __enter__ and __exit__ are looked up
// on the type; an error in `body` reaches __exit__ and is raised again unless
// __exit__ returns true.
template <class Body>
void with_block(py::handle manager, Body&& body) {
    py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(manager.ptr())));
    py::object enter = type.attr("__enter__");
    py::object exit = type.attr("__exit__");
    py::object value = enter(manager);
    try {
        std::forward<Body>(body)(value);
    } catch (const py::error_already_set& error) {
        if (!detail::exit_suppresses(exit, manager, error)) throw;
        return;
    } catch (const std::exception&) {
        py::error_already_set error = current_python_error();
        if (!detail::exit_suppresses(exit, manager, error)) throw error;
        return;
    }
    exit(manager, py::none(), py::none(), py::none());
}

}  // namespace orvane
