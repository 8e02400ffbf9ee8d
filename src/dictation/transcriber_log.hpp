// The logger of a transcriber: the host's `logger_factory` gives each
// transcriber one of its own, under a text that holds its start time.
#pragma once

#include <pybind11/pybind11.h>

#include "common/globals.hpp"

namespace orvane {
namespace py = pybind11;

// The logger's name and the parts of its second text: the prefix, the start
// time as `strftime` writes it with `time_format`, the suffix.
struct TranscriberLog {
    const char* name;
    const char* prefix;
    const char* time_format;
    const char* suffix;
};

// `logger_factory(name, prefix + datetime.now().strftime(time_format) +
// suffix)`, with the module's globals `logger_factory` and `datetime` (the
// class) at the call.
py::object transcriber_logger(const Globals& globals, const TranscriberLog& log);

}  // namespace orvane
