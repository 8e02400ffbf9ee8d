#include "functions.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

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

// Python says "arguments" for a range, even "from 0 to 1".
void raise_too_many(const Signature& s, Py_ssize_t given) {
    const std::size_t count = positional_count(s);
    const std::size_t required = required_count(s);
    std::string takes =
        required == count ? std::to_string(count) : "from " + std::to_string(required) + " to " + std::to_string(count);
    const bool plural = required != count || count != 1;
    raise_type_error(std::string(s.name) + "() takes " + takes + " positional argument" + (plural ? "s" : "") + " but "
                     + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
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
        raise_type_error(std::string(s.name) + "() missing " + std::to_string(missing_count)
                         + " required positional argument" + (missing_count == 1 ? "" : "s") + ": "
                         + quoted_list(missing, missing_count));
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
std::string internal_doc(const std::string& name, const Signature& s, const char* doc) {
    std::string text = name + "($module";
    for (std::size_t i = 0; i < s.count; ++i) {
        text += std::string(", ") + s.params[i].name;
        if (s.params[i].default_text != nullptr) text += std::string("=") + s.params[i].default_text;
    }
    text += ")\n--\n\n";
    if (doc != nullptr) text += doc;
    return text;
}

}  // namespace

namespace detail {

// One `def` statement. Made once and never freed: every function made from
// it points at its PyMethodDef, and the strings the def and the signature
// point at live here.
struct Definition {
    Body body = nullptr;
    std::string name;
    std::string qualname;
    std::string scope;  // what the qualified name has before ".name"; empty at module level
    std::string text;   // the doc as CPython reads it, signature line first
    Signature signature;
    PyMethodDef method{};
    // Leads the self of a method or inner function back here; made at the
    // first such function.
    mutable PyObject* capsule = nullptr;
};

}  // namespace detail

namespace {

using detail::Definition;

std::unique_ptr<Definition> make_definition(Body body, PyCFunction c_function, const char* name, std::string scope,
                                            std::initializer_list<Param> params, const char* doc) {
    auto made = std::make_unique<Definition>();
    made->body = body;
    made->name = name;
    made->scope = std::move(scope);
    made->qualname = made->scope.empty() ? made->name : made->scope + "." + made->name;
    if (params.size() > kMaxParams) throw std::logic_error("too many parameters: " + made->qualname);
    Signature& signature = made->signature;
    signature.name = made->qualname.c_str();
    for (const Param& param : params) {
        if (signature.rest) throw std::logic_error("parameter after *rest: " + made->qualname);
        signature.rest = param.name[0] == '*';
        signature.params[signature.count++] = param;
    }
    made->text = internal_doc(made->name, signature, doc);
    made->method.ml_name = made->name.c_str();
    made->method.ml_meth = c_function;
    made->method.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    made->method.ml_doc = made->text.c_str();
    return made;
}

// Every definition of this module, by qualified name; used with the GIL
// held. Never destroyed: a daemon thread may still make an inner function
// while the process exits.
std::unordered_map<std::string, std::unique_ptr<Definition>>& definitions() {
    static auto* registry = new std::unordered_map<std::string, std::unique_ptr<Definition>>();
    return *registry;
}

bool same_definition(const Definition& a, const Definition& b) {
    return a.body == b.body && a.method.ml_meth == b.method.ml_meth && a.text == b.text;
}

// The definition that `made` describes: added when its qualified name is
// new. An inner function's def runs each time its maker does, so for
// `inner` the one already there, when it is the same in every respect.
const Definition& define(std::unique_ptr<Definition> made, bool inner) {
    auto [entry, added] = definitions().try_emplace(made->qualname);
    if (added) {
        entry->second = std::move(made);
    } else if (!inner || !same_definition(*entry->second, *made)) {
        throw std::logic_error("two definitions of " + made->qualname);
    }
    return *entry->second;
}

PyObject* call_scoped(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

const Definition& definition_in(PyObject* self) {
    return *static_cast<const Definition*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(self, 1), nullptr));
}

// A method's or inner function's self is (module, definition[, kept]), a
// tuple whose type's __qualname__ is the scope of the definition: CPython
// puts that before the function's name in its __qualname__, as Python gives
// `Keyterm.config_keyterm.<locals>.close_window`. One type per scope, kept,
// like the definitions, for the life of the process.
py::handle scope_type(py::handle module, const std::string& scope) {
    static auto* types = new std::unordered_map<std::string, PyObject*>();
    auto found = types->find(scope);
    if (found != types->end()) return found->second;
    py::dict namespace_;
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = scope;
    namespace_["__slots__"] = py::tuple();
    py::handle type(reinterpret_cast<PyObject*>(&PyType_Type));
    py::handle tuple(reinterpret_cast<PyObject*>(&PyTuple_Type));
    py::object made = type("scope", py::make_tuple(tuple), namespace_);
    // Another thread may have made it while the type was built.
    auto [entry, added] = types->try_emplace(scope, made.ptr());
    if (added) made.release();
    return entry->second;
}

py::object make_function(const Definition& definition, py::handle self, py::handle module) {
    PyObject* function =
        PyCFunction_NewEx(const_cast<PyMethodDef*>(&definition.method), self.ptr(), module.attr("__name__").ptr());
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
}

py::object make_scoped(const Definition& definition, py::handle module, py::handle kept) {
    if (definition.capsule == nullptr) {
        PyObject* capsule = PyCapsule_New(const_cast<Definition*>(&definition), nullptr, nullptr);
        if (capsule == nullptr) throw py::error_already_set();
        definition.capsule = capsule;
    }
    py::handle capsule(definition.capsule);
    py::tuple items = kept ? py::make_tuple(module, capsule, kept) : py::make_tuple(module, capsule);
    return make_function(definition, scope_type(module, definition.scope)(items), module);
}

PyObject* call_scoped(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* kept = PyTuple_GET_SIZE(self) > 2 ? PyTuple_GET_ITEM(self, 2) : nullptr;
    return detail::dispatch(definition_in(self), PyTuple_GET_ITEM(self, 0), kept, args, nargs, kwnames);
}

}  // namespace

std::size_t Call::index_of(const char* name) const {
    const Signature& signature = definition_.signature;
    for (std::size_t i = 0; i < signature.count; ++i) {
        if (std::strcmp(bare_name(signature.params[i]), name) == 0) return i;
    }
    throw std::logic_error(std::string(signature.name) + "() has no parameter " + name);
}

const char* Call::name() const { return definition_.method.ml_name; }

const char* Call::qualname() const { return definition_.qualname.c_str(); }

namespace detail {

PyObject* dispatch(const Definition& definition, PyObject* module, PyObject* kept, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames) {
    return enter_from_python([&] {
        py::object rest;
        const Bound bound = bind(definition.signature, args, nargs, kwnames, rest);
        return definition.body(Call(module, kept, definition, bound));
    });
}

const Definition& define_module_function(Body body, PyCFunction c_function, const char* name,
                                         std::initializer_list<Param> params, const char* doc) {
    return define(make_definition(body, c_function, name, std::string(), params, doc), false);
}

py::object make_module_function(const Definition& definition, py::handle module) {
    return make_function(definition, module, module);
}

py::object make_method(Body body, py::handle cls, py::handle module, const char* name,
                       std::initializer_list<Param> params, const char* doc) {
    std::string scope = py::str(cls.attr("__qualname__")).cast<std::string>();
    const Definition& definition =
        define(make_definition(body, as_c_function(&call_scoped), name, std::move(scope), params, doc), false);
    py::object plain = make_scoped(definition, module, py::handle());
    py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(plain.ptr()));
    if (!method) throw py::error_already_set();
    return method;
}

py::object make_closure(Body body, const Call& maker, const char* name, std::initializer_list<Param> params,
                        py::handle kept, const char* doc) {
    std::string scope = std::string(maker.qualname()) + ".<locals>";
    const Definition& definition =
        define(make_definition(body, as_c_function(&call_scoped), name, std::move(scope), params, doc), true);
    return make_scoped(definition, maker.module(), kept);
}

Body scoped_body(py::handle function) {
    if (!PyCFunction_Check(function.ptr())) return nullptr;
    if (PyCFunction_GET_FUNCTION(function.ptr()) != as_c_function(&call_scoped)) return nullptr;
    return definition_in(PyCFunction_GET_SELF(function.ptr())).body;
}

}  // namespace detail

py::object make_class(py::module_ module, const char* name, py::tuple bases) {
    py::dict namespace_;
    namespace_["__module__"] = module.attr("__name__");
    namespace_["__qualname__"] = name;
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(name, bases, namespace_);
}

}  // namespace orvane
