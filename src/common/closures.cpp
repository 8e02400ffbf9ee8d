/*
 * Turns a C++ body into a Python function that carries its module and one kept value. make_closure
 * fills the body's static PyMethodDef on first use and gives each new function its own pair as
 * self. When Python calls the function, dispatch_closure unpacks that pair, runs the body and
 * turns a C++ exception into a Python error.
 */
#include "closures.hpp"

#include <string>

#include "errors.hpp"
#include "waits.hpp"

namespace orvane {
namespace detail {

// The function's self is the pair (module, kept value).
PyObject* dispatch_closure(ClosureBody body, const char* qualname, PyObject* self, Py_ssize_t,
                           PyObject* kwnames) {
    InModuleCode in_code;
    try {
        if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", qualname,
                         PyTuple_GET_ITEM(kwnames, 0));
            throw py::error_already_set();
        }
        py::object result = body(PyTuple_GET_ITEM(self, 0), PyTuple_GET_ITEM(self, 1));
        // An empty result becomes None, because a null return would tell CPython that an error is
        // set.
        return result ? result.release().ptr() : py::none().release().ptr();
    } catch (const py::error_already_set&) {
        set_python_error();
    } catch (const std::exception&) {
        set_python_error();
    }
    return nullptr;
}

py::object make_closure(PyMethodDef& def, const char*& qualname_slot, py::handle module, const char* name,
                        const char* qualname, py::handle kept, const char* doc) {
    if (def.ml_name == nullptr) {
        def.ml_name = name;
        def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
        def.ml_doc = doc;
        qualname_slot = qualname;
    } else if (std::string(def.ml_name) != name) {
        // All functions of one body share def, so a second name would not show.
        throw std::logic_error(std::string("closure body defined twice: ") + name);
    }
    py::tuple self = py::make_tuple(module, kept);
    PyObject* function = PyCFunction_NewEx(&def, self.ptr(), module.attr("__name__").ptr());
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
}

}  // namespace detail
}  // namespace orvane
