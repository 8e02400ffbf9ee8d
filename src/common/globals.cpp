#include "globals.hpp"

#include <string>

#include "operations.hpp"

namespace orvane {

// PyModule_GetDict lends its reference and none is taken here, so the view must not outlive the
// module.
Globals::Globals(py::handle module) : dict_(PyModule_GetDict(module.ptr())) {
    if (dict_ == nullptr) throw py::error_already_set();
}

py::object Globals::get(const char* name) const {
    PyObject* value = PyDict_GetItemString(dict_, name);
    if (value == nullptr) value = PyDict_GetItemString(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object Globals::find(const char* name) const {
    // A missing name gives nullptr, which becomes a null object rather than an error.
    return py::reinterpret_borrow<py::object>(PyDict_GetItemString(dict_, name));
}

void Globals::set(const char* name, py::handle value) const {
    if (PyDict_SetItemString(dict_, name, value.ptr()) != 0) throw py::error_already_set();
}

void import_module(py::module_ target, const char* module, const char* as_name) {
    py::object imported = py::module_::import(module);
    if (as_name == nullptr) {
        std::string top(module);
        // "a.b" is cut to "a"; without a dot, find returns npos and the whole name stays.
        top = top.substr(0, top.find('.'));
        // The first import returned the submodule itself, so the top-level package has to be
        // fetched separately.
        Globals(target).set(top.c_str(), py::module_::import(top.c_str()));
    } else {
        Globals(target).set(as_name, imported);
    }
}

namespace {

// The attribute `name` of `source`, or a null object when it has none.
py::object attribute_or_null(py::handle source, const char* name) {
    PyObject* value = PyObject_GetAttrString(source.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// As `from package import name` does for a package: imports the submodule
// `package.name`; that submodule's absence is no error here.
void import_submodule(const char* module, const char* name) {
    const std::string dotted = std::string(module) + "." + name;
    PyObject* submodule = PyImport_ImportModule(dotted.c_str());
    if (submodule != nullptr) {
        // The reference is not needed: importing a submodule also sets it as an attribute of its
        // package, where import_value looks next.
        Py_DECREF(submodule);
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw py::error_already_set();
    // Takes the pending error out of the interpreter, so that the calls below can run. With
    // package "a" and name "b", a missing "a.b" is ignored, but a missing "c" imported inside a.b
    // is thrown on.
    py::error_already_set error;
    py::object missing = py::getattr(error.value(), "name", py::none());
    if (equals(missing, py::str(dotted))) return;
    throw error;
}

}  // namespace

py::object import_value(const char* module, const char* name) {
    py::module_ source = py::module_::import(module);
    py::object value = attribute_or_null(source, name);
    if (!value && py::hasattr(source, "__path__")) {
        import_submodule(module, name);
        value = attribute_or_null(source, name);
    }
    if (value) return value;
    // The message and attributes of `from m import x` for a missing `x`.
    py::object path = py::getattr(source, "__file__", py::none());
    py::str message = path.is_none()
                          ? py::str("cannot import name '{}' from '{}' (unknown location)").format(name, module)
                          : py::str("cannot import name '{}' from '{}' ({})").format(name, module, path);
    PyErr_SetImportError(message.ptr(), py::str(module).ptr(), path.ptr());
    throw py::error_already_set();
}

void import_from(py::module_ target, const char* module, std::initializer_list<const char*> names) {
    Globals globals(target);
    // If a later name fails, the earlier ones stay bound.
    for (const char* name : names) globals.set(name, import_value(module, name));
}

}  // namespace orvane
