#include "transcriber_log.hpp"

#include "common/operations.hpp"

namespace orvane {

py::object transcriber_logger(const Globals& globals, const TranscriberLog& log) {
    py::object started = globals.get("datetime").attr("now")().attr("strftime")(log.time_format);
    py::object second_text = add(py::str(log.prefix), started, py::str(log.suffix));
    return globals.get("logger_factory")(log.name, second_text);
}

}  // namespace orvane
