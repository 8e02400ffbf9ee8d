// Module globals that behave like those of compiled Python: bound at import as
// module attributes and looked up in the module's dict at every use, so a host
// or a test can replace `module.name`.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace orvane {
namespace py = pybind11;

// A borrowed view of one module's dict. The module owns the dict; it is
// trivially copyable so that it can live in statics and lambda captures
// without a destructor running after the interpreter is gone.
class Globals {
public:
    explicit Globals(py::handle module);

    // The value bound to `name`, else the builtin of that name (print, open, ...),
    // as Python looks a global up; NameError, as Python raises it, when neither.
    py::object get(const char* name) const;
    // The value bound to `name` in the module itself, or a null object.
    py::object find(const char* name) const;
    void set(const char* name, py::handle value) const;

private:
    PyObject* dict_;
};

// `import <module>` (or `import <module> as <as_name>`): binds the module.
// For a dotted name without `as_name`, binds the top-level package, as Python does.
void import_module(py::module_ target, const char* module, const char* as_name = nullptr);

// `from <module> import <names...>`, bound in this order. A name that the
// module lacks is imported as its submodule when the module is a package, as
// Python does (`from tkinter import simpledialog`); one missing still raises
// ImportError naming it.
void import_from(py::module_ target, const char* module, std::initializer_list<const char*> names);

// The value of `from <module> import <name>`, without binding it.
py::object import_value(const char* module, const char* name);

}  // namespace orvane
