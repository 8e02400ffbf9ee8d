// gatelet: signs the user in through the login page, shown in a window of a
// child process, and keeps the credential, bound to this machine and
// enciphered, in a cache file for later starts.
#include "common/errors.hpp"
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/module.hpp"
#include "common/waits.hpp"
#include "gatelet_internal.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace gatelet {

namespace {

// No dots: a credential is a JWT, which always has two.
constexpr const char* kFailureMarkerText = "LOGIN_FAILED";
constexpr const char* kCacheFileName = "login_cache.json";
constexpr const char* kCredentialMask = "***";

constexpr const char* kCachedText = "login: cached credential used";
constexpr const char* kResultText = "login: login result received";
constexpr const char* kUnreachableText = "Login server %s is unreachable; exiting";

py::object login(const Call& call) {
    const Globals globals = call.globals();
    // Taken before anything reads or writes the cache, so the call that
    // writes it first still reports a first run.
    const bool first_run = !truth(globals.get("os").attr("path").attr("exists")(globals.get("CACHE_FILE")));

    py::object cached = globals.get("load_scene_cache")();
    if (truth(cached)) {
        orvane::log(globals, kMainStep, kCachedText);
        return py::make_tuple(cached, py::bool_(first_run));
    }

    py::object address = globals.get("LOGIN_SERVER_ADDRESS");
    if (!truth(globals.get("is_server_reachable")(address))) {
        orvane::print(call.module(), orvane::format(kUnreachableText, address));
        globals.get("show_error_message")();  // ends the process
        return py::none();
    }

    py::object result_queue = globals.get("multiprocessing").attr("Queue")();
    py::object process = globals.get("Process")("target"_a = globals.get("login_process"),
                                                "args"_a = py::make_tuple(result_queue));
    process.attr("start")();
    // A login process that dies without a value must not hold the caller
    // for ever; a value put just before a normal end is still read.
    py::object value = orvane::get_item_while(result_queue, globals.get("queue").attr("Empty"),
                                              [&] { return truth(process.attr("is_alive")()); });
    if (!value) value = globals.get(kFailureMarker);
    orvane::log(globals, kMainStep, kResultText);
    process.attr("terminate")();
    process.attr("join")();
    globals.get("save_scene")(value);
    return py::make_tuple(value, py::bool_(first_run));
}

}  // namespace

py::object without_credential(const Globals& globals, py::handle text, py::handle credential) {
    py::object result = py::reinterpret_borrow<py::object>(text);
    if (credential.is_none()) return result;
    py::object plain;
    // A value without a text form cannot have been part of an address either.
    const auto ignore = [](py::str) {};
    if (!orvane::catch_all([&] { plain = py::str(credential); }, ignore)) return result;
    if (!truth(plain)) return result;
    // A request error names the URL as the HTTP client quoted it. The quoted
    // form goes first: it may hold the plain one. Masking must not fail the
    // line: a text the quoting refuses (a lone surrogate) keeps the plain mask.
    orvane::catch_all(
        [&] {
            py::object quoted = globals.get("requests").attr("utils").attr("requote_uri")(plain);
            result = result.attr("replace")(quoted, kCredentialMask);
        },
        ignore);
    return result.attr("replace")(plain, kCredentialMask);
}

}  // namespace gatelet

ORVANE_MODULE(gatelet, m) {
    orvane::import_module(m, "webview");
    orvane::import_from(m, "webview", {"WebViewException"});
    orvane::import_module(m, "requests");
    orvane::import_from(m, "time", {"sleep"});
    orvane::import_module(m, "logging");
    orvane::import_module(m, "multiprocessing");
    orvane::import_from(m, "multiprocessing", {"Process"});
    // The "nothing arrived" error of a timed read of the result queue.
    orvane::import_module(m, "queue");
    orvane::import_module(m, "threading");
    orvane::import_module(m, "os");
    // The console is flushed before the error dialog ends the process.
    orvane::import_module(m, "sys");
    orvane::import_module(m, "json");
    orvane::import_module(m, "tkinter");
    orvane::import_from(m, "tkinter", {"messagebox"});
    orvane::import_from(m, "orvane_host.device", {"is_server_reachable", "get_machine_id"});
    orvane::import_module(m, "jwt");
    orvane::import_from(m, "orvane_lib.account.tessaril", {"encrypt", "decrypt"});
    orvane::import_from(m, "orvane_host.paths", {"DATA_DIR"});
    orvane::import_from(m, "orvane_host.settings",
                        {"LOGIN_SERVER_ADDRESS", "LOGIN_PAGE_URL", "LOGIN_STATUS_URL", "CREDENTIAL_VERIFY_KEY"});

    const orvane::Globals globals(m);
    globals.set(gatelet::kFailureMarker, py::str(gatelet::kFailureMarkerText));
    globals.set("CACHE_FILE", globals.get("os").attr("path").attr("join")(globals.get("DATA_DIR"),
                                                                         gatelet::kCacheFileName));

    using namespace gatelet;
    orvane::def_function<on_closing>(m, "on_closing", {{"stop_event"}, {"window"}, {"result_queue"}});
    orvane::def_function<show_error_message>(m, "show_error_message", {},
                                             "Show the fixed error dialog, then end the process with status 1.");
    orvane::def_function<poll_login_status>(m, "poll_login_status",
                                            {{"credential"}, {"stop_event"}, {"result_queue"}, {"window"}});
    orvane::def_function<get_scene>(m, "get_scene", {{"window"}, {"stop_event"}, {"result_queue"}});
    orvane::def_function<login_process>(m, "login_process", {{"result_queue"}});
    orvane::def_function<login>(m, "login", {},
                                "Return (credential or FAILURE_MARKER, True when no cache file existed).");
    orvane::def_function<load_scene_cache>(m, "load_scene_cache", {});
    orvane::def_function<load_scene_from_disk>(m, "load_scene_from_disk", {});
    orvane::def_function<save_scene>(m, "save_scene", {{"scene"}});
    orvane::def_function<scene_mix_mac>(m, "scene_mix_mac", {{"scene"}});
    orvane::def_function<extra_scene>(m, "extra_scene", {{"bound"}});
}
