#include "functions.hpp"

#include <string>


namespace orvane {
namespace {

[[noreturn]] void raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

std::string quoted_list(const std::array<const char*, kMaxParams>& names, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += count > 2 ? ", " : " ";
        if (i > 0 && i + 1 == count) text += "and ";
        text += std::string("'") + names[i] + "'";
    }
    return text;
}

std::size_t required_count(const Signature& s) {
    std::size_t required = 0;
    while (required < s.count && s.params[required].default_text == nullptr) ++required;
    return required;
}

void raise_too_many(const Signature& s, Py_ssize_t given) {
    const std::size_t required = required_count(s);
    std::string takes = required == s.count ? std::to_string(s.count)
                                            : "from " + std::to_string(required) + " to " + std::to_string(s.count);
    raise_type_error(std::string(s.name) + "() takes " + takes + " positional argument" + (s.count == 1 ? "" : "s")
                     + " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
}

// Binds arguments to parameters as Python does for `def f(a, b=...)`.
std::array<PyObject*, kMaxParams> bind(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, kMaxParams> bound{};
    if (static_cast<std::size_t>(nargs) > s.count) raise_too_many(s, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        std::size_t i = 0;
        while (i < s.count && PyUnicode_CompareWithASCIIString(keyword, s.params[i].name) != 0) ++i;
        if (i == s.count) {
            raise_type_error(std::string(s.name) + "() got an unexpected keyword argument '"
                             + py::str(keyword).cast<std::string>() + "'");
        }
        if (bound[i] != nullptr) {
            raise_type_error(std::string(s.name) + "() got multiple values for argument '" + s.params[i].name + "'");
        }
        bound[i] = args[nargs + k];
    }
    std::array<const char*, kMaxParams> missing{};
    std::size_t missing_count = 0;
    for (std::size_t i = 0; i < s.count; ++i) {
        if (bound[i] == nullptr && s.params[i].default_text == nullptr) missing[missing_count++] = s.params[i].name;
    }
    if (missing_count > 0) {
        raise_type_error(std::string(s.name) + "() missing " + std::to_string(missing_count) + " required positional argument"
                         + (missing_count == 1 ? "" : "s") + ": " + quoted_list(missing, missing_count));
    }
    return bound;
}

// "name($module, a, b=None)\n--\n\n" + doc: CPython reads the signature for
// inspect.signature and leaves only `doc` as __doc__.
const char* internal_doc(const char* name, const Signature& s, const char* doc) {
    std::string text = std::string(name) + "($module";
    for (std::size_t i = 0; i < s.count; ++i) {
        text += std::string(", ") + s.params[i].name;
        if (s.params[i].default_text != nullptr) text += std::string("=") + s.params[i].default_text;
    }
    text += ")\n--\n\n";
    if (doc != nullptr) text += doc;
    // Lives as long as the function's PyMethodDef, which is static.
    return (new std::string(std::move(text)))->c_str();
}

}  // namespace

namespace detail {

PyObject* dispatch(const Signature& signature, Body body, PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
    return enter_from_python([&] {
        const std::array<PyObject*, kMaxParams> bound = bind(signature, args, nargs, kwnames);
        return body(Call(module, bound));
    });
}

py::object make_function(PyMethodDef& def, Signature& signature, py::module_ module, const char* name,
                         const char* qualname, std::initializer_list<Param> params, const char* doc) {
    if (def.ml_name != nullptr) throw std::logic_error(std::string("function body defined twice: ") + name);
    if (params.size() > kMaxParams) throw std::logic_error(std::string("too many parameters: ") + name);
    signature.name = qualname;
    signature.count = 0;
    for (const Param& param : params) signature.params[signature.count++] = param;
    def.ml_name = name;
    def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    def.ml_doc = internal_doc(name, signature, doc);
    PyObject* function = PyCFunction_NewEx(&def, module.ptr(), module.attr("__name__").ptr());
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
}

const char* method_qualname(py::handle cls, const char* name) {
    std::string qualname = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + name;
    // Lives as long as the method's static Signature.
    return (new std::string(std::move(qualname)))->c_str();
}

}  // namespace detail

py::object make_class(py::module_ module, const char* name, py::tuple bases) {
    py::dict namespace_;
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = name;
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(name, bases, namespace_);
}

}  // namespace orvane
