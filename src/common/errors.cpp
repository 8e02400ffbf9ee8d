#include "errors.hpp"

namespace orvane {

void set_python_error() {
    // pybind11's own translation: error_already_set is restored as it is,
    // builtin_exception and the standard exceptions map to their Python kinds.
    py::detail::translate_exception(std::current_exception());
}

py::error_already_set current_python_error() {
    set_python_error();
    return py::error_already_set();
}

}  // namespace orvane
