// Error handling shared by every module: C++ exceptions become Python errors
// in one place, and the Parts' "catch-all handling" is one helper.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

namespace orvane {
namespace py = pybind11;

// Sets the Python error indicator from the exception being handled. Call it
// only inside a handler of py::error_already_set or std::exception.
void set_python_error();

// The exception being handled (as above), as a fetched Python error.
py::error_already_set current_python_error();

// Runs `body`; an error of Python's general exception kind (Exception and its
// subclasses, C++ std::exceptions included once translated) goes to
// `handler` with the text that str(error) gives, and the call returns false.
// Everything else (KeyboardInterrupt, SystemExit, a thread's forced unwind)
// passes through untouched.
template <class Body, class Handler>
bool catch_all(Body&& body, Handler&& handler) {
    auto handle = [&](const py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;  // still inside the catch below
        handler(py::str(error.value()));
    };
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const py::error_already_set& error) {
        handle(error);
    } catch (const std::exception&) {
        handle(current_python_error());
    }
    return false;
}

}  // namespace orvane
