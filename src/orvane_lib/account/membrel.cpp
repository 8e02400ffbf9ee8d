// membrel: requests the account record of a signed-in user.
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/module.hpp"
#include "common/operations.hpp"

namespace py = pybind11;

namespace {

// Field names of the request, in the order the server reads them.
constexpr const char* kTokenField = "token";
constexpr const char* kMachineField = "machine_id";
constexpr const char* kRefreshField = "refresh";
constexpr const char* kVersionField = "app_version";

constexpr const char* kSuccessField = "success";
constexpr const char* kDataField = "data";

// Each line ends with the reply's text form (its status).
constexpr const char* kStatusFailed = "account record request failed: %s";
constexpr const char* kNotSucceeded = "account record refused by the server: %s";
constexpr const char* kNoRecord = "account record missing from the reply: %s";

py::object get_membrel(const orvane::Call& call) {
    const orvane::Globals globals = call.globals();
    // Asked before anything is built, so that its failure sends nothing.
    py::object machine_id = globals.get("get_machine_id")();

    // Our own dict, handed only to the HTTP client; its JSON keeps this order.
    py::dict request;
    request[kTokenField] = call.arg("token");
    request[kMachineField] = machine_id;
    request[kRefreshField] = call.get("refresh", py::bool_(true));
    request[kVersionField] = globals.get("APP_VERSION");

    py::object reply =
        globals.get("requests").attr("post")(globals.get("ACCOUNT_SERVER_URL"), py::arg("json") = request);
    if (orvane::compare(reply.attr("status_code"), py::int_(200), Py_NE)) {
        orvane::log(globals, orvane::Level::error, kStatusFailed, reply);
        return py::none();
    }
    py::object body = reply.attr("json")();
    if (!orvane::truth(body[kSuccessField])) {
        orvane::log(globals, orvane::Level::error, kNotSucceeded, reply);
        return py::none();
    }
    py::object record = body[kDataField];
    if (record.is_none()) {
        orvane::log(globals, orvane::Level::error, kNoRecord, reply);
        return py::none();
    }
    // The caller keeps the token with the record; the server's copy, if any, gives way.
    record[kTokenField] = call.arg("token");
    return record;
}

}  // namespace

ORVANE_MODULE(membrel, m) {
    orvane::import_module(m, "requests");
    orvane::import_module(m, "logging");
    orvane::import_from(m, "orvane_host.app_info", {"APP_VERSION"});
    orvane::import_from(m, "orvane_host.device", {"get_machine_id"});
    orvane::import_from(m, "orvane_host.settings", {"ACCOUNT_SERVER_URL"});

    orvane::def_function<get_membrel>(m, "get_membrel", {{"token"}, {"refresh", "True"}},
                                      "The account record of the signed-in user, or None when the server gives none.");
}
