#include "functions.hpp"

#include <cstring>
#include <string>

namespace orvane {
namespace {

[[noreturn]] void raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

const char* bare_name(const Param& param) { return param.name[0] == '*' ? param.name + 1 : param.name; }

// The parameters that positional arguments fill, the rest parameter aside.
std::size_t positional_count(const Signature& s) { return s.rest ? s.count - 1 : s.count; }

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
    while (required < positional_count(s) && s.params[required].default_text == nullptr) ++required;
    return required;
}

void raise_too_many(const Signature& s, Py_ssize_t given) {
    const std::size_t count = positional_count(s);
    const std::size_t required = required_count(s);
    std::string takes = required == count ? std::to_string(count)
                                          : "from " + std::to_string(required) + " to " + std::to_string(count);
    raise_type_error(std::string(s.name) + "() takes " + takes + " positional argument" + (count == 1 ? "" : "s")
                     + " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
}

// The keyword goes into the message as the text object it is: a name that
// UTF-8 cannot encode (a lone surrogate) is still named, as Python names it.
[[noreturn]] void raise_unexpected_keyword(const Signature& s, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.name, keyword);
    throw py::error_already_set();
}

std::size_t keyword_index(const Signature& s, PyObject* keyword) {
    for (std::size_t i = 0; i < positional_count(s); ++i) {
        if (PyUnicode_CompareWithASCIIString(keyword, s.params[i].name) == 0) return i;
    }
    raise_unexpected_keyword(s, keyword);
}

void check_required(const Signature& s, const Bound& bound) {
    std::array<const char*, kMaxParams> missing{};
    std::size_t missing_count = 0;
    for (std::size_t i = 0; i < positional_count(s); ++i) {
        if (bound[i] == nullptr && s.params[i].default_text == nullptr) missing[missing_count++] = s.params[i].name;
    }
    if (missing_count > 0) {
        raise_type_error(std::string(s.name) + "() missing " + std::to_string(missing_count) + " required positional argument"
                         + (missing_count == 1 ? "" : "s") + ": " + quoted_list(missing, missing_count));
    }
}

// Binds arguments to parameters as Python does for `def f(a, b=..., *rest)`;
// `rest` receives the tuple of a rest parameter and keeps it alive.
Bound bind(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, py::object& rest) {
    Bound bound{};
    const auto filled = static_cast<Py_ssize_t>(positional_count(s));
    if (nargs > filled && !s.rest) raise_too_many(s, nargs);
    for (Py_ssize_t i = 0; i < nargs && i < filled; ++i) bound[i] = args[i];
    if (s.rest) {
        const Py_ssize_t extra = nargs > filled ? nargs - filled : 0;
        rest = py::reinterpret_steal<py::object>(PyTuple_New(extra));
        if (!rest) throw py::error_already_set();
        for (Py_ssize_t i = 0; i < extra; ++i) {
            Py_INCREF(args[filled + i]);
            PyTuple_SET_ITEM(rest.ptr(), i, args[filled + i]);
        }
        bound[s.count - 1] = rest.ptr();
    }
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        const std::size_t i = keyword_index(s, PyTuple_GET_ITEM(kwnames, k));
        if (bound[i] != nullptr) {
            raise_type_error(std::string(s.name) + "() got multiple values for argument '" + s.params[i].name + "'");
        }
        bound[i] = args[nargs + k];
    }
    check_required(s, bound);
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

std::size_t Call::index_of(const char* name) const {
    for (std::size_t i = 0; i < signature_.count; ++i) {
        if (std::strcmp(bare_name(signature_.params[i]), name) == 0) return i;
    }
    throw std::logic_error(std::string(signature_.name) + "() has no parameter " + name);
}

namespace detail {

PyObject* dispatch(const Signature& signature, Body body, PyObject* module, PyObject* kept, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames) {
    return enter_from_python([&] {
        py::object rest;
        const Bound bound = bind(signature, args, nargs, kwnames, rest);
        return body(Call(module, kept, signature, bound));
    });
}

void define_once(PyMethodDef& def, Signature& signature, const char* name, const char* qualname,
                 std::initializer_list<Param> params, const char* doc) {
    if (params.size() > kMaxParams) throw std::logic_error(std::string("too many parameters: ") + name);
    signature.name = qualname;
    signature.count = 0;
    for (const Param& param : params) {
        if (signature.rest) throw std::logic_error(std::string("parameter after *rest: ") + name);
        signature.rest = param.name[0] == '*';
        signature.params[signature.count++] = param;
    }
    def.ml_name = name;
    def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    def.ml_doc = internal_doc(name, signature, doc);
}

py::object make_function(PyMethodDef& def, py::handle self, py::handle module) {
    PyObject* function = PyCFunction_NewEx(&def, self.ptr(), module.attr("__name__").ptr());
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
