/*
 * Runs Python operators and protocols through the C API, turning each failure into a thrown
 * py::error_already_set. Results that are new references pass through checked, while int results
 * are tested for a negative value before use. The caller must hold the GIL, since these calls can
 * run Python code.
 */
#include "operations.hpp"

namespace orvane {
namespace {

// Takes over the reference, so it must be given a new one, not a borrowed one.
py::object checked(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace

bool truth(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    // -1 means that __bool__ or __len__ raised; cast straight to bool it would read as true.
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

bool compare(py::handle a, py::handle b, int op) { return truth(checked(PyObject_RichCompare(a.ptr(), b.ptr(), op))); }

bool contains(py::handle container, py::handle item) {
    const int result = PySequence_Contains(container.ptr(), item.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object add(py::handle a, py::handle b) { return checked(PyNumber_Add(a.ptr(), b.ptr())); }

py::object add_in_place(py::handle a, py::handle b) { return checked(PyNumber_InPlaceAdd(a.ptr(), b.ptr())); }

py::object subtract(py::handle a, py::handle b) { return checked(PyNumber_Subtract(a.ptr(), b.ptr())); }

py::object multiply(py::handle a, py::handle b) { return checked(PyNumber_Multiply(a.ptr(), b.ptr())); }

py::object divide(py::handle a, py::handle b) { return checked(PyNumber_TrueDivide(a.ptr(), b.ptr())); }

py::object floor_divide(py::handle a, py::handle b) { return checked(PyNumber_FloorDivide(a.ptr(), b.ptr())); }

std::pair<py::object, py::object> unpack_pair(py::handle value) {
    PyObject* iterator = PyObject_GetIter(value.ptr());
    if (iterator == nullptr) {
        // Only a TypeError is reworded as an unpacking error; others pass through unchanged.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    // Owns the iterator from here on, so that every throw below releases it.
    py::object items = py::reinterpret_steal<py::object>(iterator);
    py::object values[2];
    for (int i = 0; i < 2; ++i) {
        values[i] = py::reinterpret_steal<py::object>(PyIter_Next(iterator));
        if (values[i]) continue;
        // PyIter_Next returns nullptr both at the end and on failure; only a pending error tells
        // them apart. A one-item value ends at i = 1, giving "expected 2, got 1".
        if (PyErr_Occurred()) throw py::error_already_set();
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        throw py::error_already_set();
    }
    // A third step detects surplus items, so even an endless iterator is stopped after three.
    py::object extra = py::reinterpret_steal<py::object>(PyIter_Next(iterator));
    if (extra) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return {values[0], values[1]};
}

py::object get_slice(py::handle sequence, py::handle start, py::handle stop) {
    py::slice bounds(start, stop, py::none());
    return checked(PyObject_GetItem(sequence.ptr(), bounds.ptr()));
}

void del_item(py::handle container, py::handle key) {
    if (PyObject_DelItem(container.ptr(), key.ptr()) < 0) throw py::error_already_set();
}

namespace detail {

bool exit_suppresses(py::handle exit, py::handle manager, const py::error_already_set& error) {
    // A null handle cannot be passed as a call argument, so an error without a traceback passes
    // None.
    py::handle traceback = error.trace() ? error.trace() : py::none();
    // `exit` comes from the manager's type and is unbound, hence the explicit manager argument.
    return truth(exit(manager, error.type(), error.value(), traceback));
}

}  // namespace detail

}  // namespace orvane
