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
    py::object process =
        globals.get("Process")("target"_a = globals.get("login_process"), "args"_a = py::make_tuple(result_queue));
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

void mask(py::object& text, py::handle form) {
    if (truth(form)) text = text.attr("replace")(form, kCredentialMask);
}

// The HTTP client names the address as it prepared it for the request, and
// that preparation quotes, normalises and cuts it (`tok[1]` becomes
// `tok%5B1%5D`, `a/../b` becomes `b`), so only the client's own preparation
// gives those forms: the URL of the request line to a proxy (fragment and
// login dropped) and the request target, each masked whole. An address the
// client refuses to prepare is named as given (the plain mask) or as its repr.
// A form that cannot be made masks nothing, and must not fail the line.
void mask_address(const Globals& globals, py::object& text, py::handle address) {
    orvane::suppress([&] {
        py::object requests = globals.get("requests");
        py::object prepared = requests.attr("Request")("GET", address).attr("prepare")();
        mask(text, requests.attr("utils").attr("urldefragauth")(prepared.attr("url")));
        mask(text, prepared.attr("path_url"));
    });
    orvane::suppress([&] { mask(text, orvane::get_slice(py::repr(address), py::int_(1), py::int_(-1))); });
}

}  // namespace

py::object without_credential(const Globals& globals, py::handle text, py::handle credential, py::handle address) {
    py::object result = py::reinterpret_borrow<py::object>(text);
    if (credential.is_none()) return result;
    py::object plain;
    // A value without a text form cannot have been part of an address either.
    if (orvane::suppress([&] { plain = py::str(credential); })) return result;
    if (!truth(plain)) return result;
    if (address) mask_address(globals, result, address);
    // The quoted form goes first: it may hold the plain one. A lone surrogate
    // cannot be quoted, and then there is no quoted form to mask.
    orvane::suppress([&] { mask(result, globals.get("requests").attr("utils").attr("requote_uri")(plain)); });
    mask(result, plain);
    return result;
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
    // The new file that each save of the cache renames over the old one.
    orvane::import_module(m, "tempfile");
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
    globals.set("CACHE_FILE",
                globals.get("os").attr("path").attr("join")(globals.get("DATA_DIR"), gatelet::kCacheFileName));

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
