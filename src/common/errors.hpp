// Error handling shared by every module: C++ exceptions become Python errors
// in one place, and Python's `try`/`except` clauses are one helper.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace orvane {
namespace py = pybind11;

// Sets the Python error indicator from the exception being handled. Call it
// only inside a handler of py::error_already_set or std::exception.
void set_python_error();

// The exception being handled (as above), as a fetched Python error.
py::error_already_set current_python_error();

// One `except` clause of try_except: `type()` gives the exception type (or a
// tuple of types) and is called only once an error is being handled, so it
// may read a module global that a host or test replaces
// (`requests.RequestException`); `handler` gets the text that str(error)
// gives, or nothing when it takes no argument: str(error) is then never
// asked for, so an error whose __str__ fails is handled too.
template <class Type, class Handler>
struct Except {
    Type type;
    Handler handler;
};

template <class Type, class Handler>
Except<std::decay_t<Type>, std::decay_t<Handler>> except(Type&& type, Handler&& handler) {
    return {std::forward<Type>(type), std::forward<Handler>(handler)};
}

// `except Exception:`, Python's general exception kind. KeyboardInterrupt,
// SystemExit, GeneratorExit and a thread's forced unwind are not of it.
template <class Handler>
auto except_all(Handler&& handler) {
    return except([] { return py::handle(PyExc_Exception); }, std::forward<Handler>(handler));
}

namespace detail {

inline bool handled(const py::error_already_set&) { return false; }

template <class Clause, class... Rest>
bool handled(const py::error_already_set& error, const Clause& clause, const Rest&... rest) {
    if (!error.matches(clause.type())) return handled(error, rest...);
    if constexpr (std::is_invocable_v<decltype(clause.handler), py::str>) {
        clause.handler(py::str(error.value()));
    } else {
        clause.handler();
    }
    return true;
}

}  // namespace detail

// `try: body() except ...:` with the clauses tried in order: the first whose
// type matches the error handles it and the call returns false; an error that
// no clause matches passes on untouched. C++ std::exceptions are matched as
// the Python errors they become.
template <class Body, class... Clauses>
bool try_except(Body&& body, const Clauses&... clauses) {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const py::error_already_set& error) {
        if (!detail::handled(error, clauses...)) throw;
    } catch (const std::exception&) {
        if (!detail::handled(current_python_error(), clauses...)) throw;
    }
    return false;
}

// The catch-all: `try: body() except Exception as error: handler(str(error))`.
template <class Body, class Handler>
bool catch_all(Body&& body, Handler&& handler) {
    return try_except(std::forward<Body>(body), except_all(std::forward<Handler>(handler)));
}

// `try: body() except Exception: pass`: true when it suppressed an error,
// false when body ran through.
template <class Body>
bool suppress(Body&& body) {
    return !try_except(std::forward<Body>(body), except_all([] {}));
}

// `try: body() finally: cleanup()`: cleanup runs however body ends, and an
// error of body passes on after it; one of cleanup takes its place, as in
// Python.
template <class Body, class Cleanup>
void try_finally(Body&& body, Cleanup&& cleanup) {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        cleanup();
        throw;
    }
    std::forward<Cleanup>(cleanup)();
}

}  // namespace orvane
