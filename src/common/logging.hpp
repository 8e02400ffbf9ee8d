// Log calls with the level words the modules use, and console lines.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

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

// `logger.<level>(text, *values)`: `text` holds one %s per value, so a
// standard logging.Logger formats them.
template <class... Values>
void log(py::handle logger, Level level, const char* text, Values&&... values) {
    logger.attr(logger_method(level))(text, std::forward<Values>(values)...);
}

// `print(values...)` as code of `module` calls it (sys.stdout at each call).
template <class... Values>
void print(py::handle module, Values&&... values) {
    Globals(module).get("print")(std::forward<Values>(values)...);
}

}  // namespace orvane
