// The login process: the login window, its page-loaded and closing hooks,
// the status polling thread, and the fixed error dialog.
#include "common/errors.hpp"
#include "common/waits.hpp"
#include "gatelet_internal.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace gatelet {
namespace {

constexpr const char* kWindowTitle = "Sign in";
constexpr long kWindowWidth = 1400;
constexpr long kWindowHeight = 850;
// What the login page offers as the credential of this login.
constexpr const char* kPageScript = "window.loginCredential";

constexpr const char* kErrorTitle = "Login unavailable";
constexpr const char* kErrorText =
    "The login cannot go on. Please check your network connection and start the application again.";
constexpr int kErrorExitStatus = 1;

constexpr const char* kStatusField = "status";
constexpr long kStatusDone = 200;
constexpr long kStatusPending = 201;
constexpr long kStatusStillPending = 202;
constexpr long kStatusTimeout = 8;
constexpr double kPollPause = 2.0;

constexpr const char* kPageReadText = "login page: credential read";
constexpr const char* kPageToolkitError = "login page: web view error: %s";
constexpr const char* kPageError = "login page: handling failed: %s";
constexpr const char* kWindowToolkitError = "login window: web view error: %s";
constexpr const char* kDoneText = "login status: done";
constexpr const char* kPendingText = "login status: pending";
constexpr const char* kOtherStatusText = "login status: not done";
constexpr const char* kRequestError = "login status: request failed: %s";
constexpr const char* kPollError = "login status: poll failed: %s";

// The web-view toolkit's own error type, looked up when an error is handled.
auto toolkit_error(const Globals& globals) {
    return [globals] { return globals.get("WebViewException"); };
}

// `window.<event> += handler`.
void add_handler(py::handle window, const char* event, py::handle handler) {
    window.attr(event) = orvane::add_in_place(window.attr(event), handler);
}

// show_error_message's scheduled call: brings the box to the front.
py::object show_error_message_lambda(const Call& call) { return call.kept().attr("focus_force")(); }

py::object get_scene_wrap(const Call& call) {
    const Globals globals = call.globals();
    globals.get("get_scene")(call.kept(), globals.get("stop_event"), globals.get("result_queue"));
    return py::none();
}

// "warp", not "wrap" as beside it: the name this hook is known by outside the
// module, kept as it is spelled there.
py::object on_closing_warp(const Call& call) {
    const Globals globals = call.globals();
    globals.get("on_closing")(globals.get("stop_event"), call.kept(), globals.get("result_queue"));
    return py::none();
}

// The stop event is used only by threads of the login process, which `login`
// terminates: made as the `fork` start method makes it, its semaphores lose
// their names at once, where under `spawn` they would stay registered, and
// be reported as leaked, until the host exits. Nothing is forked.
py::object stop_event_of_this_process(const Globals& globals) {
    return globals.get("multiprocessing").attr("get_context")("fork").attr("Event")();
}

// Flushes a console stream; a failure must not keep the process from ending.
void flush_quietly(py::handle stream) {
    if (stream.is_none()) return;
    orvane::suppress([&] { stream.attr("flush")(); });
}

}  // namespace

py::object on_closing(const Call& call) {
    py::handle stop_event = call.arg("stop_event");
    // Closing the window runs this handler again: close it only on the
    // first run. The paths that set the event before (a confirmed login, an
    // earlier run of this handler) are closing it already.
    const bool already_stopping = truth(stop_event.attr("is_set")());
    stop_event.attr("set")();
    call.arg("result_queue").attr("put")(call.globals().get(kFailureMarker));
    if (!already_stopping) call.arg("window").attr("destroy")();
    return py::none();
}

py::object show_error_message(const Call& call) {
    const Globals globals = call.globals();
    py::object root = globals.get("tkinter").attr("Tk")();
    // The box is the only window the user sees.
    root.attr("withdraw")();
    root.attr("after")(0, orvane::closure<show_error_message_lambda>(call, "<lambda>", {}, root));
    globals.get("messagebox").attr("showerror")(kErrorTitle, kErrorText);
    root.attr("destroy")();
    // os._exit drops what the console streams still buffer.
    py::object sys = globals.get("sys");
    flush_quietly(sys.attr("stdout"));
    flush_quietly(sys.attr("stderr"));
    globals.get("os").attr("_exit")(kErrorExitStatus);
    return py::none();
}

py::object poll_login_status(const Call& call) {
    const Globals globals = call.globals();
    py::handle credential = call.arg("credential");
    py::handle stop_event = call.arg("stop_event");
    py::object address;
    const auto log_error = [&](const char* text) {
        return [&globals, &credential, &address, text](py::str error) {
            log(globals, kGeneral, text, without_credential(globals, error, credential, address));
        };
    };
    for (;;) {
        if (truth(stop_event.attr("is_set")())) return py::none();
        bool done = false;
        orvane::try_except(
            [&] {
                address = orvane::add(globals.get("LOGIN_STATUS_URL"), py::str(credential));
                py::object reply =
                    globals.get("requests").attr("get")(address, "timeout"_a = kStatusTimeout).attr("json")();
                if (equals(reply[py::str(kStatusField)], py::int_(kStatusDone))) {
                    log(globals, kGeneral, kDoneText);
                    call.arg("result_queue").attr("put")(credential);
                    stop_event.attr("set")();
                    call.arg("window").attr("destroy")();
                    done = true;
                    return;
                }
                py::object status = reply[py::str(kStatusField)];
                if (equals(status, py::int_(kStatusPending)) || equals(status, py::int_(kStatusStillPending))) {
                    log(globals, kGeneral, kPendingText);
                } else {
                    log(globals, kGeneral, kOtherStatusText);
                }
            },
            orvane::except([&] { return globals.get("requests").attr("RequestException"); }, log_error(kRequestError)),
            orvane::except_all(log_error(kPollError)));
        if (done) return py::none();
        orvane::pause(globals.get("sleep"), kPollPause);
    }
}

py::object get_scene(const Call& call) {
    const Globals globals = call.globals();
    py::handle window = call.arg("window");
    py::handle stop_event = call.arg("stop_event");
    py::handle result_queue = call.arg("result_queue");
    py::object credential = py::none();
    orvane::try_except(
        [&] {
            credential = window.attr("evaluate_js")(kPageScript);
            log(globals, kMainStep, kPageReadText);
            orvane::start_daemon_thread(globals.get("threading"), globals.get("poll_login_status"),
                                        py::make_tuple(credential, stop_event, result_queue, window));
        },
        orvane::except(toolkit_error(globals),
                       [&](py::str error) {
                           log(globals, kGeneral, kPageToolkitError, without_credential(globals, error, credential));
                           py::object dialog = globals.get("Process")("target"_a = globals.get("show_error_message"));
                           dialog.attr("start")();
                           dialog.attr("join")();
                           result_queue.attr("put")(globals.get(kFailureMarker));
                       }),
        orvane::except_all([&](py::str error) {
            log(globals, kGeneral, kPageError, without_credential(globals, error, credential));
        }));
    return py::none();
}

py::object login_process(const Call& call) {
    const Globals globals = call.globals();
    orvane::try_except(
        [&] {
            globals.set("stop_event", stop_event_of_this_process(globals));
            globals.set("result_queue", call.arg("result_queue"));
            py::object webview = globals.get("webview");
            py::object window = webview.attr("create_window")(kWindowTitle, globals.get("LOGIN_PAGE_URL"),
                                                              "width"_a = kWindowWidth, "height"_a = kWindowHeight);
            py::object page_loaded = orvane::closure<get_scene_wrap>(call, "get_scene_wrap", {}, window);
            py::object closing = orvane::closure<on_closing_warp>(call, "on_closing_warp", {}, window);
            add_handler(window, "loaded", page_loaded);
            add_handler(window, "closing", closing);
            webview.attr("start")("args"_a =
                                      py::make_tuple(window, globals.get("stop_event"), globals.get("result_queue")));
        },
        orvane::except(toolkit_error(globals),
                       [&](py::str error) { log(globals, kGeneral, kWindowToolkitError, error); }));
    return py::none();
}

}  // namespace gatelet
