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
// the body supplies that value (see Call::get). A last parameter named
// "*name" takes the remaining positional arguments as a tuple, as `*args`.
struct Param {
    const char* name;
    const char* default_text = nullptr;  // nullptr: required
};

constexpr std::size_t kMaxParams = 8;

struct Signature {
    const char* name = nullptr;  // the qualified name that argument errors give
    std::array<Param, kMaxParams> params{};
    std::size_t count = 0;
    bool rest = false;  // the last parameter is `*name`
};

using Bound = std::array<PyObject*, kMaxParams>;

// The arguments of one call, read by their parameters' names.
class Call {
public:
    Call(PyObject* module, PyObject* kept, const Signature& signature, const Bound& bound)
        : module_(module), kept_(kept), signature_(signature), bound_(bound) {}

    py::handle module() const { return module_; }
    Globals globals() const { return Globals(module_); }
    // A method's first argument.
    py::handle self() const { return bound_[0]; }
    // The argument of parameter `name` (without the `*` of a rest parameter);
    // a null handle for an omitted optional one.
    py::handle arg(const char* name) const { return bound_[index_of(name)]; }
    // The argument of parameter `name`, or `fallback` when it was omitted.
    py::object get(const char* name, py::handle fallback) const {
        py::handle value = arg(name);
        return py::reinterpret_borrow<py::object>(value ? value : fallback);
    }
    // What an inner function keeps of its maker (closure()); null elsewhere.
    py::handle kept() const { return kept_; }

private:
    // The position of `name`; a name the signature lacks is a slip of ours.
    std::size_t index_of(const char* name) const;

    PyObject* module_;
    PyObject* kept_;
    const Signature& signature_;
    const Bound& bound_;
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

PyObject* dispatch(const Signature& signature, Body body, PyObject* module, PyObject* kept, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames);

// Fills `def` and `signature` on the first use of a body.
void define_once(PyMethodDef& def, Signature& signature, const char* name, const char* qualname,
                 std::initializer_list<Param> params, const char* doc);

py::object make_function(PyMethodDef& def, py::handle self, py::handle module);

const char* method_qualname(py::handle cls, const char* name);

// One per body: CPython calls a C function with no closure, so the body and
// its signature are reached through the template argument. A function's
// self is its module; an inner function's self is (module, kept value).
template <Body B>
struct Slot {
    static inline PyMethodDef def{};
    static inline Signature signature{};
    static PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return dispatch(signature, B, module, nullptr, args, nargs, kwnames);
    }
    static PyObject* call_inner(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return dispatch(signature, B, PyTuple_GET_ITEM(self, 0), PyTuple_GET_ITEM(self, 1), args, nargs, kwnames);
    }
};

template <class F>
PyCFunction as_c_function(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace detail

// A function of `module` named `name`, not yet bound anywhere; its argument
// errors name it `qualname` (default: `name`).
template <Body B>
py::object function(py::module_ module, const char* name, std::initializer_list<Param> params, const char* doc = nullptr,
                    const char* qualname = nullptr) {
    using S = detail::Slot<B>;
    if (S::def.ml_name != nullptr) throw std::logic_error(std::string("function body defined twice: ") + name);
    S::def.ml_meth = detail::as_c_function(&S::call);
    detail::define_once(S::def, S::signature, name, qualname ? qualname : name, params, doc);
    return detail::make_function(S::def, module, module);
}

// `def name(params): ...` at module level.
template <Body B>
void def_function(py::module_ module, const char* name, std::initializer_list<Param> params, const char* doc = nullptr) {
    Globals(module).set(name, function<B>(module, name, params, doc));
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

// An inner function made at run time, `def name(params): ...` inside another
// function, keeping `kept` (one value, or a tuple of several) as a closure
// keeps its cells; the body reads it as Call::kept. Like the functions
// above, it marks its thread as running module code, so it may be handed to
// a thread starter or a toolkit. `qualname` is `maker.<locals>.name`.
template <Body B>
py::object closure(py::handle module, const char* name, const char* qualname, std::initializer_list<Param> params,
                   py::handle kept, const char* doc = nullptr) {
    using S = detail::Slot<B>;
    if (S::def.ml_name == nullptr) {
        S::def.ml_meth = detail::as_c_function(&S::call_inner);
        detail::define_once(S::def, S::signature, name, qualname, params, doc);
    } else if (S::def.ml_meth != detail::as_c_function(&S::call_inner)) {
        throw std::logic_error(std::string("closure body also defined as a function: ") + name);
    }
    return detail::make_function(S::def, py::make_tuple(module, kept), module);
}

// `class name(bases): pass` in `module`: a real Python class, whose instances
// have a __dict__.
py::object make_class(py::module_ module, const char* name, py::tuple bases = py::tuple());

}  // namespace orvane
