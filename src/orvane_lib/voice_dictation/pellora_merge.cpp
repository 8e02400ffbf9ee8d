// Merging the service's partial results into the fragment list of the
// connection that received them.
#include <algorithm>

#include "common/errors.hpp"
#include "common/globals.hpp"
#include "common/waits.hpp"
#include "pellora_internal.hpp"

namespace pellora {
namespace {

constexpr const char* kAppendMode = "apd";
constexpr const char* kReplaceMode = "rpl";

// The positions first to last, both included, as Python's
// range(first, last + 1) takes them (with its errors), held as clipped
// machine integers: a range far beyond the list costs nothing.
struct Positions {
    Py_ssize_t start;
    Py_ssize_t stop;
};

Positions replaced_positions(py::handle range) {
    auto [first, last] = unpack_pair(range);
    py::object span = orvane::range(first, add(last, py::int_(1)));
    const Py_ssize_t start = PyNumber_AsSsize_t(span.attr("start").ptr(), nullptr);
    const Py_ssize_t stop = PyNumber_AsSsize_t(span.attr("stop").ptr(), nullptr);
    return {start, stop};
}

// What one result does to the fragment list, all read before it changes.
struct Merge {
    py::object text;
    bool append = false;
    bool replace = false;
    Positions positions{0, 0};
    bool last_result = false;
};

// Blanks the replaced positions that lie in the list; none is negative.
void blank(py::handle fragments, Positions positions) {
    const Py_ssize_t stop = std::min(positions.stop, static_cast<Py_ssize_t>(py::len(fragments)));
    for (Py_ssize_t i = std::max<Py_ssize_t>(positions.start, 0); i < stop; ++i) {
        fragments[py::int_(i)] = py::none();
    }
}

// Applies `merge` to `fragments` if they still belong to `connection`.
bool apply(py::handle self, py::handle connection, const Merge& merge) {
    orvane::LockGuard hold(self.attr("fragments_lock"));
    if (self.attr("fragments_connection").ptr() != connection.ptr()) return false;
    py::object fragments = self.attr("fragments");
    if (merge.replace) blank(fragments, merge.positions);
    if (merge.append || merge.replace) fragments.attr("append")(merge.text);
    if (merge.last_result) fragments.attr("append")(py::none());
    return true;
}

void merge_message(const Call& call, py::handle connection, py::handle message) {
    if (message.is_none()) return;
    log(call, Level::progress, "Received a result message of %s characters", py::len(message));
    py::object result = call.globals().get("json").attr("loads")(message);
    if (result.is_none()) return;
    py::object code = result.attr("get")("code", 0);
    if (compare(code, py::int_(0), Py_NE)) {
        log(call, Level::progress, "The service reported an error: %s", message);
        return;
    }
    py::object data = result["data"];
    py::object recognised = data["result"];
    py::list words;
    for (py::handle slot : recognised["ws"]) {
        for (py::handle candidate : slot["cw"]) words.append(candidate["w"]);
    }
    py::object mode = recognised["pgs"];
    py::object range = recognised.attr("get")("rg");
    Merge merge;
    merge.text = py::str(kJoiningText).attr("join")(words);
    py::object status = data["status"];
    merge.append = equals(mode, py::str(kAppendMode));
    merge.replace = !merge.append && equals(mode, py::str(kReplaceMode)) && truth(range);
    if (merge.replace) merge.positions = replaced_positions(range);
    merge.last_result = equals(status, py::int_(2));
    if (!apply(call.self(), connection, merge)) {
        log(call, Level::notice, "Dropped a result of an ended connection");
    }
}

}  // namespace

py::object on_message(const Call& call) {
    py::handle message = call.arg("message");
    orvane::catch_all(
        [&] { merge_message(call, call.arg("connection"), message); },
        [&](py::str text) { log(call, Level::fault, "Failed to merge a result: %s; message: %s", text, message); });
    return py::none();
}

}  // namespace pellora
