// A module for the tests of the shared helpers: each function exercises one
// helper as the package's modules use it.
#include <stdexcept>

#include "common/errors.hpp"
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/module.hpp"
#include "common/operations.hpp"
#include "common/waits.hpp"

namespace py = pybind11;

namespace {

// Loops for ever: takes `lock`, pauses `seconds` through the module's `time`.
py::object loop_waits(const orvane::Call& call) {
    for (;;) {
        {
            orvane::LockGuard hold(call[0]);
            py::list scratch;  // Python objects alive across the wait
            scratch.append(call[1]);
        }
        orvane::pause(call.globals(), call[1]);
    }
}

py::object pause(const orvane::Call& call) {
    orvane::pause(call.globals(), call[0]);
    return py::none();
}

py::object next_item(const orvane::Call& call) {
    return orvane::get_item(call[0], call.globals().get("queue").attr("Empty"));
}

// Loops for ever, waiting on an empty queue.
py::object loop_queue(const orvane::Call& call) {
    for (;;) next_item(call);
}

py::object hold_lock(const orvane::Call& call) {
    orvane::LockGuard hold(call[0]);
    return call[1]();
}

// Calls `target` inside the catch-all; returns the handler's text, or None.
py::object guarded(const orvane::Call& call) {
    py::object seen = py::none();
    orvane::catch_all([&] { call[0](); }, [&](py::str text) { seen = text; });
    return seen;
}

py::object guarded_cpp_error(const orvane::Call& call) {
    py::object seen = py::none();
    orvane::catch_all([&] { throw std::runtime_error(py::str(call[0]).cast<std::string>()); },
                      [&](py::str text) { seen = text; });
    return seen;
}

py::object bind_names(const orvane::Call& call) {
    orvane::import_from(py::reinterpret_borrow<py::module_>(call.module()), py::str(call[0]).cast<std::string>().c_str(),
                        {py::str(call[1]).cast<std::string>().c_str()});
    return py::none();
}

py::object lookup(const orvane::Call& call) {
    return call.globals().get(py::str(call[0]).cast<std::string>().c_str());
}

py::object log_levels(const orvane::Call& call) {
    using orvane::Level;
    for (Level level : {Level::progress, Level::detail, Level::notice, Level::error, Level::fault}) {
        orvane::log(call[0], level, "level %s of %s", static_cast<int>(level), "five");
    }
    return py::none();
}

py::object signature_probe(const orvane::Call& call) {
    return py::make_tuple(call[0], call.get(1, py::none()), call.get(2, py::str("z")));
}

py::object start_thread(const orvane::Call& call) {
    return orvane::start_daemon_thread(call.globals().get("threading"), call[0]);
}

py::object counter_init(const orvane::Call& call) {
    call.self().attr("count") = call.get(1, py::int_(0));
    call.self().attr("steps") = py::list();
    return py::none();
}

py::object counter_bump(const orvane::Call& call) {
    py::object step = call.self().attr("step")();
    call.self().attr("count") = py::object(call.self().attr("count")) + step;
    call.self().attr("steps").attr("append")(step);
    return call.self().attr("count");
}

py::object counter_step(const orvane::Call&) { return py::int_(1); }

py::object compare_values(const orvane::Call& call) {
    const int op = call[2].cast<int>();
    return py::bool_(orvane::compare(call[0], call[1], op));
}

py::object slice_of(const orvane::Call& call) { return orvane::get_slice(call[0], call[1], call[2]); }

// `with manager as value: return then(value)`; None when __exit__ suppressed an error.
py::object with_value(const orvane::Call& call) {
    py::object result = py::none();
    orvane::with_block(call[0], [&](py::handle value) { result = call[1](value); });
    return result;
}

py::object with_cpp_error(const orvane::Call& call) {
    orvane::with_block(call[0], [&](py::handle) { throw std::runtime_error("from C++"); });
    return py::str("suppressed");
}

}  // namespace

ORVANE_MODULE(common_probe, m) {
    orvane::import_module(m, "time");
    orvane::import_module(m, "threading");
    orvane::import_module(m, "queue");

    orvane::def_function<loop_waits>(m, "loop_waits", {{"lock"}, {"seconds"}});
    orvane::def_function<pause>(m, "pause", {{"seconds"}});
    orvane::def_function<next_item>(m, "next_item", {{"queue"}});
    orvane::def_function<loop_queue>(m, "loop_queue", {{"queue"}});
    orvane::def_function<hold_lock>(m, "hold_lock", {{"lock"}, {"then"}});
    orvane::def_function<guarded>(m, "guarded", {{"target"}});
    orvane::def_function<guarded_cpp_error>(m, "guarded_cpp_error", {{"text"}});
    orvane::def_function<bind_names>(m, "bind_names", {{"module"}, {"name"}});
    orvane::def_function<lookup>(m, "lookup", {{"name"}});
    orvane::def_function<log_levels>(m, "log_levels", {{"logger"}});
    orvane::def_function<signature_probe>(m, "signature_probe", {{"a"}, {"b", "None"}, {"c", "'z'"}}, "Three values.");
    orvane::def_function<start_thread>(m, "start_thread", {{"target"}});

    orvane::def_function<compare_values>(m, "compare_values", {{"a"}, {"b"}, {"op"}});
    orvane::def_function<slice_of>(m, "slice_of", {{"sequence"}, {"start"}, {"stop"}});
    orvane::def_function<with_value>(m, "with_value", {{"manager"}, {"then"}});
    orvane::def_function<with_cpp_error>(m, "with_cpp_error", {{"manager"}});

    py::object counter = orvane::make_class(m, "Counter");
    orvane::def_method<counter_init>(counter, m, "__init__", {{"self"}, {"start", "0"}});
    orvane::def_method<counter_bump>(counter, m, "bump", {{"self"}});
    orvane::def_method<counter_step>(counter, m, "step", {{"self"}});
    m.add_object("Counter", counter);
}
