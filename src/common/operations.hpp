// Python operations that a compiled module performs as Python code would:
// truth, comparisons, addition, slices and `with` blocks over any object.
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

// `a + b`, with Python's own rules and errors.
py::object add(py::handle a, py::handle b);

// `sequence[start:stop]`; a None bound is left open, as in Python.
py::object get_slice(py::handle sequence, py::handle start, py::handle stop);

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
