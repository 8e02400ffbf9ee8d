// Notices: each finished sentence's index goes on the host's queue once,
// also when several polls run at once.
#include <vector>

#include "common/waits.hpp"
#include "pellora_internal.hpp"

namespace pellora {
namespace {

// `index in notified`. An exact dict answers through the C API as `in` does
// (its keys' own __eq__ still runs); any other mapping is asked through
// Python's protocol.
bool announced(py::handle notified, bool exact_dict, py::handle index) {
    if (!exact_dict) return orvane::contains(notified, index);
    const int found = PyDict_Contains(notified.ptr(), index.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// `notified[index] = True`, likewise.
void record_announced(py::handle notified, bool exact_dict, py::handle index) {
    if (!exact_dict) {
        notified[index] = true;
    } else if (PyDict_SetItem(notified.ptr(), index.ptr(), Py_True) < 0) {
        throw py::error_already_set();
    }
}

using Indexes = std::vector<py::object>;

// The finished sentences' indexes that no poll has taken yet, recorded in
// `notified` as they are taken: one poll at a time, so a poll running at the
// same moment, or one that the host's put or log handler makes, takes
// none of them again.
Indexes take_unannounced(const Call& call, const py::list& pairs, bool finished, py::handle notified,
                         py::handle notice_queue) {
    orvane::LockGuard hold(call.self().attr("notice_lock"));
    const bool exact_dict = PyDict_CheckExact(notified.ptr());
    const Py_ssize_t count = PyList_GET_SIZE(pairs.ptr());
    Indexes taken;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (i == count - 1 && !finished) continue;
        py::handle index = PyList_GET_ITEM(PyList_GET_ITEM(pairs.ptr(), i), 1);
        if (announced(notified, exact_dict, index)) continue;
        if (notice_queue.is_none()) continue;
        record_announced(notified, exact_dict, index);
        taken.push_back(py::reinterpret_borrow<py::object>(index));
    }
    return taken;
}

// The taken indexes from `first` on were not put: a later poll announces them.
void give_back(const Call& call, py::handle notified, const Indexes& taken, std::size_t first) {
    orvane::LockGuard hold(call.self().attr("notice_lock"));
    for (std::size_t i = first; i < taken.size(); ++i) {
        orvane::del_item(notified, taken[i]);
    }
}

}  // namespace

// Puts (i, i) on the host's queue for each finished sentence not announced
// yet. The host's put and its log handler run with no lock held: either may
// poll again.
void announce_finished(const Call& call, const py::list& pairs, bool finished) {
    py::handle self = call.self();
    const py::object notified = self.attr("notified");
    const py::object notice_queue = self.attr("notice_queue");
    const Indexes taken = take_unannounced(call, pairs, finished, notified, notice_queue);
    std::size_t put = 0;
    try {
        for (const py::object& index : taken) {
            notice_queue.attr("put")(py::make_tuple(index, index));
            ++put;
            log(call, Level::notice, "Sentence finished: %s", index);
        }
    } catch (...) {
        give_back(call, notified, taken, put);
        throw;
    }
}

}  // namespace pellora
