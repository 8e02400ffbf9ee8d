// gatelet's function bodies, shared by its topic files; the module entry
// (gatelet.cpp) binds the outside names and defines the functions in its order.
#pragma once

#include <pybind11/pybind11.h>

#include "common/functions.hpp"
#include "common/logging.hpp"
#include "common/operations.hpp"

namespace gatelet {
namespace py = pybind11;
using orvane::Call;
using orvane::equals;
using orvane::Globals;
using orvane::log;
using orvane::truth;

// The two log functions: the main steps of a login, and every other line.
// The login process has no logging set up of its own, so its lines at the
// general level stay quiet there unless the host configures otherwise.
constexpr orvane::Level kMainStep = orvane::Level::progress;
constexpr orvane::Level kGeneral = orvane::Level::detail;

// The module global that holds the failure marker.
constexpr const char* kFailureMarker = "FAILURE_MARKER";

// `text` with every occurrence of `credential` replaced by a mask: its text
// form and the form that a requested URL carries it in; with `address`, the
// status address made from it, that address first, whole, in every form the
// HTTP client names it. Unchanged when the credential is None or its text
// form is empty.
py::object without_credential(const Globals& globals, py::handle text, py::handle credential,
                              py::handle address = py::handle());

// The login window process, its hooks, the status polling and the error
// dialog (gatelet_window.cpp).
py::object on_closing(const Call& call);
py::object show_error_message(const Call& call);
py::object poll_login_status(const Call& call);
py::object get_scene(const Call& call);
py::object login_process(const Call& call);

// The credential cache (gatelet_cache.cpp).
py::object load_scene_cache(const Call& call);
py::object load_scene_from_disk(const Call& call);
py::object save_scene(const Call& call);
py::object scene_mix_mac(const Call& call);
py::object extra_scene(const Call& call);

}  // namespace gatelet
