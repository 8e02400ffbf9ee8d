// Log calls with the level words the modules use, and console lines.
//
// Every log text holds one %s per value it reports. Two kinds of log:
// a transcriber's own logger (`self.logger`, handed the text and the values,
// as a standard logging.Logger takes them), and the module-level functions of
// the `logging` global, which the editor and account modules call with one
// finished text.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "errors.hpp"
#include "functions.hpp"
#include "globals.hpp"

namespace orvane {
namespace py = pybind11;

enum class Level { progress, detail, notice, error, fault };

constexpr const char* logger_method(Level level) {
    switch (level) {
        case Level::progress: return "info";
        case Level::detail: return "debug";
        case Level::notice: return "warning";
        case Level::error: return "error";
        case Level::fault: return "critical";
    }
    return "info";
}

// `text % (values...)`, Python's formatting of a text; the text itself
// when there are no values.
template <class... Values>
py::object format(const char* text, Values&&... values) {
    if constexpr (sizeof...(Values) == 0) return py::str(text);
    py::tuple arguments = py::make_tuple(std::forward<Values>(values)...);
    PyObject* result = PyUnicode_Format(py::str(text).ptr(), arguments.ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// `logger.<level>(text, *values)`.
template <class... Values>
void log(py::handle logger, Level level, const char* text, Values&&... values) {
    logger.attr(logger_method(level))(text, std::forward<Values>(values)...);
}

// `self.logger.<level>(text, *values)`, in a method of a class that keeps
// its logger as `logger`.
template <class... Values>
void log(const Call& call, Level level, const char* text, Values&&... values) {
    log(call.self().attr("logger"), level, text, std::forward<Values>(values)...);
}

// `logging.<level>(text % (values...))`: the module's `logging` global at
// each call, handed one text.
template <class... Values>
void log(const Globals& globals, Level level, const char* text, Values&&... values) {
    globals.get("logging").attr(logger_method(level))(format(text, std::forward<Values>(values)...));
}

// The catch-all as the modules mostly write it: an error of the general kind
// is logged as `log(to, level, text, str(error))` (`to` is the Call of a
// transcriber's method or a module's Globals) and the call returns false.
template <class To, class Body>
bool catch_logged(const To& to, Level level, const char* text, Body&& body) {
    return catch_all(std::forward<Body>(body), [&](py::str error) { log(to, level, text, error); });
}

// `print(values...)` as code of `module` calls it (sys.stdout at each call).
template <class... Values>
void print(py::handle module, Values&&... values) {
    Globals(module).get("print")(std::forward<Values>(values)...);
}

}  // namespace orvane
