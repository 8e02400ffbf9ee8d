// Functions and methods defined from C++ that behave like those of Python.
//
// Each is a CPython function bound to its module (as C extension functions
// are), so it keeps `__module__` and `__name__` and pickles by reference
// (`spawn` pickles a process target); a pybind11 function is bound to a
// capsule instead and does not pickle. Arguments are matched to parameters
// by position or by name with Python's rules and errors.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "errors.hpp"
#include "globals.hpp"
#include "waits.hpp"

namespace orvane {
namespace py = pybind11;

// One parameter. An optional parameter the caller leaves out reaches the body
// as a null handle; `default_text` is what the signature shows for it, and
// the body supplies that value (see Call::get).
struct Param {
    const char* name;
    const char* default_text = nullptr;  // nullptr: required
};

constexpr std::size_t kMaxParams = 8;

struct Signature {
    const char* name = nullptr;
    std::array<Param, kMaxParams> params{};
    std::size_t count = 0;
};

// The arguments of one call, bound to the parameters in order.
class Call {
public:
    Call(PyObject* module, const std::array<PyObject*, kMaxParams>& bound) : module_(module), bound_(bound) {}

    py::handle module() const { return module_; }
    Globals globals() const { return Globals(module_); }
    // The argument of parameter `i`; a null handle for an omitted optional one.
    py::handle operator[](std::size_t i) const { return bound_[i]; }
    // A method's first argument.
    py::handle self() const { return bound_[0]; }
    // The argument of parameter `i`, or `fallback` when it was omitted.
    py::object get(std::size_t i, py::handle fallback) const {
        return py::reinterpret_borrow<py::object>(bound_[i] ? py::handle(bound_[i]) : fallback);
    }

private:
    PyObject* module_;
    const std::array<PyObject*, kMaxParams>& bound_;
};

using Body = py::object (*)(const Call&);

namespace detail {

// The body of a C function that CPython calls: marks the thread as in module
// code and hands back `body()` as a new reference, or nullptr with the Python
// error set.
template <class F>
PyObject* enter_from_python(F&& body) {
    InModuleCode in_code;
    try {
        py::object result = std::forward<F>(body)();
        return result ? result.release().ptr() : py::none().release().ptr();
    } catch (const py::error_already_set&) {
        set_python_error();
    } catch (const std::exception&) {
        set_python_error();
    }
    return nullptr;
}

PyObject* dispatch(const Signature& signature, Body body, PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames);

py::object make_function(PyMethodDef& def, Signature& signature, py::module_ module, const char* name,
                         const char* qualname, std::initializer_list<Param> params, const char* doc);

const char* method_qualname(py::handle cls, const char* name);

// One per body: CPython calls a C function with no closure, so the body and
// its signature are reached through the template argument.
template <Body B>
struct Slot {
    static inline PyMethodDef def{};
    static inline Signature signature{};
    static PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return dispatch(signature, B, module, args, nargs, kwnames);
    }
};

}  // namespace detail

// A function of `module` named `name`, not yet bound anywhere; its argument
// errors name it `qualname` (default: `name`).
template <Body B>
py::object function(py::module_ module, const char* name, std::initializer_list<Param> params, const char* doc = nullptr,
                    const char* qualname = nullptr) {
    using S = detail::Slot<B>;
    S::def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&S::call));
    return detail::make_function(S::def, S::signature, module, name, qualname ? qualname : name, params, doc);
}

// `def name(params): ...` at module level.
template <Body B>
void def_function(py::module_ module, const char* name, std::initializer_list<Param> params, const char* doc = nullptr) {
    module.add_object(name, function<B>(module, name, params, doc));
}

// `def name(self, params): ...` in a class built by make_class; the first
// parameter is `self`.
template <Body B>
void def_method(py::handle cls, py::module_ module, const char* name, std::initializer_list<Param> params,
                const char* doc = nullptr) {
    py::object plain = function<B>(module, name, params, doc, detail::method_qualname(cls, name));
    py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(plain.ptr()));
    if (!method) throw py::error_already_set();
    py::setattr(cls, name, method);
}

// `class name(bases): pass` in `module`: a real Python class, whose instances
// have a __dict__.
py::object make_class(py::module_ module, const char* name, py::tuple bases = py::tuple());

}  // namespace orvane
