#include "operations.hpp"

namespace orvane {

bool truth(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

bool compare(py::handle a, py::handle b, int op) {
    py::object result = py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), op));
    if (!result) throw py::error_already_set();
    return truth(result);
}

py::object add(py::handle a, py::handle b) {
    py::object result = py::reinterpret_steal<py::object>(PyNumber_Add(a.ptr(), b.ptr()));
    if (!result) throw py::error_already_set();
    return result;
}

py::object get_slice(py::handle sequence, py::handle start, py::handle stop) {
    py::slice bounds(start, stop, py::none());
    py::object part = py::reinterpret_steal<py::object>(PyObject_GetItem(sequence.ptr(), bounds.ptr()));
    if (!part) throw py::error_already_set();
    return part;
}

namespace detail {

bool exit_suppresses(py::handle exit, py::handle manager, const py::error_already_set& error) {
    py::handle traceback = error.trace() ? error.trace() : py::none();
    return truth(exit(manager, error.type(), error.value(), traceback));
}

}  // namespace detail

}  // namespace orvane
