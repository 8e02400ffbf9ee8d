/*
 * Looks a name up in a module's globals and then the builtins, and closes a guarded file on scope
 * exit if close() was not tried.
 */
#include "builtins.hpp"

namespace orvane {

py::object builtin(py::handle module, const char* name) {
    PyObject* value = PyDict_GetItemString(PyModule_GetDict(module.ptr()), name);
    if (value == nullptr) value = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

ClosingGuard::~ClosingGuard() {
    if (closed_) return;
    try {
        file_.attr("close")();
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("closing a file");
    }
}

void ClosingGuard::close() {
    // Set before the call, so that an error from it does not make the destructor close again.
    closed_ = true;
    file_.attr("close")();
}

}  // namespace orvane
