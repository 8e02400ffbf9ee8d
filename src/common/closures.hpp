// Inner functions made at run time: `def name(*args)` defined inside another
// function, keeping one value of its maker, as a closure keeps its cell.
//
// Like the functions of functions.hpp, each is a CPython function that marks
// its thread as running module code (waits.hpp), so it may be handed to a
// thread starter.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane {
namespace py = pybind11;

// The body sees its module and the kept value.
using ClosureBody = py::object (*)(py::handle module, py::handle kept);

namespace detail {

PyObject* dispatch_closure(ClosureBody body, const char* qualname, PyObject* self, Py_ssize_t nargs,
                           PyObject* kwnames);

py::object make_closure(PyMethodDef& def, const char*& qualname_slot, py::handle module, const char* name,
                        const char* qualname, py::handle kept, const char* doc);

template <ClosureBody B>
struct ClosureSlot {
    static inline PyMethodDef def{};
    static inline const char* qualname = nullptr;
    static PyObject* call(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
        return dispatch_closure(B, qualname, self, nargs, kwnames);
    }
};

}  // namespace detail

// A new inner function `name` of `module` that keeps `kept`. It takes any
// positional arguments and ignores them; a keyword argument raises the
// TypeError Python gives, naming `qualname`.
template <ClosureBody B>
py::object closure(py::handle module, const char* name, const char* qualname, py::handle kept,
                   const char* doc = nullptr) {
    using S = detail::ClosureSlot<B>;
    S::def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&S::call));
    return detail::make_closure(S::def, S::qualname, module, name, qualname, kept, doc);
}

}  // namespace orvane
