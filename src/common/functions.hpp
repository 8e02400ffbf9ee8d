// Functions and methods defined from C++ that behave like those of Python.
//
// Each is a CPython function, as C extension functions are. A module-level
// function is bound to its module, so it keeps `__module__` and `__name__`
// and pickles by reference (`spawn` pickles a process target); a pybind11
// function is bound to a capsule instead and does not pickle. Arguments are
// matched to parameters by position or by name with Python's rules and
// errors.
//
// What a `def` statement fixes (name, qualified name, parameters, doc) is
// one definition, made the first time the statement runs and kept with every
// function made from it. One C++ body may serve several definitions; a
// qualified name defined again with another body, signature or doc is a slip
// and fails at once, as does a body defined twice at module level.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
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
// Both texts must live as long as the process: literals.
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

namespace detail {
struct Definition;  // functions.cpp
}

// The arguments of one call, read by their parameters' names.
class Call {
public:
    Call(PyObject* module, PyObject* kept, const detail::Definition& definition, const Bound& bound)
        : module_(module), kept_(kept), definition_(definition), bound_(bound) {}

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
    // The name the function was defined under, its `__name__`: what tells
    // apart the definitions that one body serves.
    const char* name() const;
    // Its `__qualname__`.
    const char* qualname() const;

private:
    // The position of `name`; a name the signature lacks is a slip of ours.
    std::size_t index_of(const char* name) const;

    PyObject* module_;
    PyObject* kept_;
    const detail::Definition& definition_;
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

PyObject* dispatch(const Definition& definition, PyObject* module, PyObject* kept, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames);

// A module-level function's self is its module, so that it pickles: only its
// C function, one per body, leads a call back to its definition.
template <Body B>
struct Slot {
    static inline const Definition* definition = nullptr;
    static PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return dispatch(*definition, module, nullptr, args, nargs, kwnames);
    }
};

template <class F>
PyCFunction as_c_function(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

const Definition& define_module_function(Body body, PyCFunction c_function, const char* name,
                                         std::initializer_list<Param> params, const char* doc);
py::object make_module_function(const Definition& definition, py::handle module);

py::object make_method(Body body, py::handle cls, py::handle module, const char* name,
                       std::initializer_list<Param> params, const char* doc);
py::object make_closure(Body body, const Call& maker, const char* name, std::initializer_list<Param> params,
                        py::handle kept, const char* doc);

// The body of a method or inner function made here; nullptr for any other object.
Body scoped_body(py::handle function);

}  // namespace detail

// A function of `module` named `name`, not yet bound anywhere.
template <Body B>
py::object function(py::module_ module, const char* name, std::initializer_list<Param> params,
                    const char* doc = nullptr) {
    using S = detail::Slot<B>;
    if (S::definition != nullptr) throw std::logic_error(std::string("one body, two module functions: ") + name);
    S::definition = &detail::define_module_function(B, detail::as_c_function(&S::call), name, params, doc);
    return detail::make_module_function(*S::definition, module);
}

// `def name(params): ...` at module level.
template <Body B>
void def_function(py::module_ module, const char* name, std::initializer_list<Param> params,
                  const char* doc = nullptr) {
    Globals(module).set(name, function<B>(module, name, params, doc));
}

// `def name(self, params): ...` in a class built by make_class; the first
// parameter is `self`. Its qualified name is `<class>.name`.
template <Body B>
void def_method(py::handle cls, py::module_ module, const char* name, std::initializer_list<Param> params,
                const char* doc = nullptr) {
    py::setattr(cls, name, detail::make_method(B, cls, module, name, params, doc));
}

// An inner function made at run time, `def name(params): ...` in the body of
// the function whose call is `maker`, keeping `kept` (one value, or a tuple
// of several) as a closure keeps its cells; the body reads it as
// Call::kept. Like the functions above, it marks its thread as running
// module code, so it may be handed to a thread starter or a toolkit. Its
// `__qualname__` is the maker's, then `.<locals>.` and `name`, as Python
// gives it; every run of the maker finds the same definition.
template <Body B>
py::object closure(const Call& maker, const char* name, std::initializer_list<Param> params, py::handle kept,
                   const char* doc = nullptr) {
    return detail::make_closure(B, maker, name, params, kept, doc);
}

// `class name(bases): pass` in `module`: a real Python class, whose instances
// have a __dict__.
py::object make_class(py::module_ module, const char* name, py::tuple bases = py::tuple());

}  // namespace orvane
