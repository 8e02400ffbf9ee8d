// The audio frames of the streaming dictation service, as both of its
// clients write them. Each function uses the calling module's `base64` and
// `json` globals (the modules of those names).
#pragma once

#include <pybind11/pybind11.h>

#include "globals.hpp"

namespace orvane {
namespace py = pybind11;

// The JSON text of a first frame: `ws_param`'s `common_fields` and
// `business_fields`, then the data mapping of `status` and the `audio` bytes.
py::object first_frame_text(const Globals& globals, py::handle ws_param, py::handle status, py::handle audio);

// The JSON text of any later frame: the data mapping alone.
py::object frame_text(const Globals& globals, py::handle status, py::handle audio);

}  // namespace orvane
