// The streaming dictation service as both of its clients speak it: the
// audio frames, their pace and the connection. Each function uses the
// calling module's globals of the names it gives (`base64`, `json`, `ssl`,
// `time`: the modules; `urlsplit`: urllib.parse's).
#pragma once

#include <pybind11/pybind11.h>

#include "common/globals.hpp"

namespace orvane {
namespace py = pybind11;

// The service's pace: a pause of this many seconds after each audio frame.
constexpr double kFramePause = 0.04;

// Binds the frame statuses FIRST_FRAME, CONTINUED_FRAME and LAST_FRAME (0, 1
// and 2) in the module, where the clients read them at each use.
void bind_frame_statuses(const Globals& globals);

// The JSON text of a first frame: `ws_param`'s `common_fields` and
// `business_fields`, then the data mapping of `status` and the `audio` bytes.
py::object first_frame_text(const Globals& globals, py::handle ws_param, py::handle status, py::handle audio);

// The JSON text of any later frame: the data mapping alone.
py::object frame_text(const Globals& globals, py::handle status, py::handle audio);

// Sends the last frame, of `status` and the `audio` bytes, on `ws`, then
// gives the service its pause before the connection is closed.
void send_last_frame(const Globals& globals, py::handle ws, py::handle status, py::handle audio);

// The host that a connection to the address split into `parts` (urlsplit's
// result) is signed for: a port other than the scheme's default stays in it.
py::object signed_host(py::handle parts);

// Runs `client`'s loop for its connection to the address it was made for
// (its `url`), with the service's certificate verified and the signed host
// as the Host header (the client would drop a port 80 or 443 whatever the
// scheme); returns what the loop returns.
py::object run_client(const Globals& globals, py::handle client);

}  // namespace orvane
