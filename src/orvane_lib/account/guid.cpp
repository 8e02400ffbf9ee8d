// guid: fetches the guide over HTTP and shows it in a window or the viewer.
#include "common/errors.hpp"
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/module.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kWindowTitle = "Guide";
constexpr const char* kFailureNotice = "guide fetch failed:";
constexpr const char* kFallbackText = "The guide could not be loaded. Check the network connection and try again.";
constexpr int kDefaultSize = 1000;

// A guide address may hold spaces (the path of a copy shipped with the
// application); the window and the viewer take an address with them escaped.
constexpr const char* kPrepareFrom = " ";
constexpr const char* kPrepareTo = "%20";

// The guide argument as the window and the viewer receive it.
py::object prepared_url(const orvane::Call& call) { return call.arg("url").attr("replace")(kPrepareFrom, kPrepareTo); }

py::object size_value(const orvane::Call& call, const char* name) { return call.get(name, py::int_(kDefaultSize)); }

// The server's body is the guide whatever its status: an error page still
// reads better than the fallback text.
py::object fetch_guide(const orvane::Call& call) {
    py::object text;
    const bool fetched =
        orvane::catch_all([&] { text = call.globals().get("requests").attr("get")(call.arg("url")).attr("text"); },
                          [&](py::str error) { orvane::print(call.module(), kFailureNotice, error); });
    return fetched ? text : py::str(kFallbackText);
}

py::object show_guide_process(const orvane::Call& call) {
    py::object url = prepared_url(call);
    py::object webview = call.globals().get("webview");
    webview.attr("create_window")(kWindowTitle, url, py::arg("width") = size_value(call, "width"),
                                  py::arg("height") = size_value(call, "height"));
    webview.attr("start")();
    return py::none();
}

// The viewer chooses its own size: width and height are accepted so that
// both display functions take the same arguments.
py::object show_guide(const orvane::Call& call) {
    py::object url = prepared_url(call);
    call.globals().get("webbrowser").attr("open")(url);
    return py::none();
}

}  // namespace

ORVANE_MODULE(guid, m) {
    orvane::import_module(m, "webview");
    orvane::import_module(m, "webbrowser");
    orvane::import_module(m, "requests");

    orvane::def_function<fetch_guide>(m, "fetch_guide", {{"url"}},
                                      "The guide page's text; a fixed notice when it cannot be fetched.");
    orvane::def_function<show_guide_process>(
        m, "show_guide_process", {{"url"}, {"width", "1000"}, {"height", "1000"}},
        "Shows the guide page in a window; returns when the window has closed. Runs in a main thread.");
    orvane::def_function<show_guide>(m, "show_guide", {{"url"}, {"width", "1000"}, {"height", "1000"}},
                                     "Hands the guide page to the system's viewer.");
}
