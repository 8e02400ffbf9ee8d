// The streaming dictation service as both of its clients speak it: the
// audio frames and the connection. Each function uses the calling module's
// globals of the names it gives (`base64`, `json`, `ssl`: the modules;
// `urlsplit`: urllib.parse's).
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

// The host that a connection to the address split into `parts` (urlsplit's
// result) is signed for: a port other than the scheme's default stays in it.
py::object signed_host(py::handle parts);

// Runs `client`'s loop for its connection to `url`, with the service's
// certificate verified and the signed host as the Host header (the client
// would drop a port 80 or 443 whatever the scheme); returns what the loop
// returns.
py::object run_client(const Globals& globals, py::handle client, py::handle url);

}  // namespace orvane
