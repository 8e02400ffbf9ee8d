// Recognises a module's own function behind a global, so that a hot loop can
// run its body directly and still call whatever a host or test put in its
// place.
#pragma once

#include <pybind11/pybind11.h>

#include "functions.hpp"

namespace orvane {
namespace py = pybind11;

// True when `value` is a function that functions.hpp defined from body B:
// the module-level one, or any of its methods and inner functions.
template <Body B>
bool is_function_of(py::handle value) {
    if (!PyCFunction_Check(value.ptr())) return false;
    return PyCFunction_GET_FUNCTION(value.ptr()) == detail::as_c_function(&detail::Slot<B>::call)
           || detail::scoped_body(value) == B;
}

}  // namespace orvane
