// A module for the tests of the shared helpers: each function exercises one
// helper as the package's modules use it.
#include <stdexcept>

#include "common/errors.hpp"
#include "common/functions.hpp"
#include "common/globals.hpp"
#include "common/logging.hpp"
#include "common/module.hpp"
#include "common/operations.hpp"
#include "common/own_function.hpp"
#include "common/waits.hpp"

namespace py = pybind11;

namespace {

using orvane::Call;

// Applies Python's str() to any object and copies the result, so an error from a `__str__` comes
// out of here. Callers that take `.c_str()` of the result rely on the temporary living to the end
// of their full expression.
std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// Loops for ever: takes `lock`, pauses `seconds` through the module's `time`.
py::object loop_waits(const Call& call) {
    // No return statement ends this loop: an exception from taking the lock, the list or the pause
    // is the way out.
    for (;;) {
        {
            // The inner block ends the guard's life before the pause below; without it the guard
            // would last through every pause.
            orvane::LockGuard hold(call.arg("lock"));
            // Declared after the guard, so it is destroyed before it, while the guard still lives.
            py::list scratch;  // Python objects alive across the wait
            scratch.append(call.arg("seconds"));
        }
        orvane::pause(call.globals(), call.arg("seconds"));
    }
}

py::object pause(const Call& call) {
    orvane::pause(call.globals(), call.arg("seconds"));
    return py::none();
}

// Pauses through the module's bound `sleep`, as `from time import sleep` binds it.
py::object pause_bound(const Call& call) {
    // `sleep` is looked up at each call, so a test that rebinds the module's name is noticed here,
    // whatever `time` is bound to.
    orvane::pause(call.globals().get("sleep"), call.arg("seconds"));
    return py::none();
}

py::object next_item(const Call& call) {
    // Two different things are called `queue`: the argument to wait on, and the module global that
    // supplies the `Empty` class. The class is fetched anew at each call.
    return orvane::get_item(call.arg("queue"), call.globals().get("queue").attr("Empty"));
}

// Loops for ever, waiting on an empty queue.
py::object loop_queue(const Call& call) {
    // Items that arrive are dropped and the wait starts again, so an exception is what ends the
    // loop.
    for (;;) next_item(call);
}

// The first item of `queue` while `alive()` is true; None when none came.
py::object item_while(const Call& call) {
    // `alive` may return any object: truth() turns it into a C++ bool, and an error it raises
    // passes through the lambda.
    py::handle alive = call.arg("alive");
    py::object item = orvane::get_item_while(call.arg("queue"), call.globals().get("queue").attr("Empty"),
                                             [&] { return orvane::truth(alive()); });
    // This tests for a null object, not Python truth: an item such as 0 or "" is returned as it
    // is. A None taken from the queue looks the same to the caller as no item.
    return item ? item : py::none();
}

py::object hold_lock(const Call& call) {
    // The guard is destroyed after the result of `then` has been obtained, or while its error
    // unwinds, so the whole call runs under it.
    orvane::LockGuard hold(call.arg("lock"));
    return call.arg("then")();
}

// Calls `target` inside the catch-all; returns the handler's text, or None.
py::object guarded(const Call& call) {
    // Stays None unless the handler runs, which is how the caller tells a clean run from a caught
    // error.
    py::object seen = py::none();
    orvane::catch_all([&] { call.arg("target")(); }, [&](py::str text) { seen = text; });
    return seen;
}

py::object guarded_cpp_error(const Call& call) {
    py::object seen = py::none();
    // The error starts as a C++ exception, not a Python one. The text is converted inside the
    // body, so a failing str() is also raised where catch_all can see it.
    orvane::catch_all([&] { throw std::runtime_error(text_of(call.arg("text"))); }, [&](py::str text) { seen = text; });
    return seen;
}

// try: target() except Exception: pass; returns whether an error was suppressed.
py::object suppressed(const Call& call) {
    return py::bool_(orvane::suppress([&] { call.arg("target")(); }));
}

// try: target() except <module global `first`>: ... except Exception: ...;
// returns (clause, text), or None when the body ran through.
py::object guarded_by_type(const Call& call) {
    // The module's set-up binds no global named `first`; a test has to set it before the clause's
    // type is asked for. The type is given as a lambda, so the name is looked up at that moment
    // and not when the clauses are built.
    const orvane::Globals globals = call.globals();
    py::object seen = py::none();
    orvane::try_except([&] { call.arg("target")(); },
                       orvane::except([&] { return globals.get("first"); },
                                      [&](py::str text) { seen = py::make_tuple("first", text); }),
                       orvane::except_all([&](py::str text) { seen = py::make_tuple("general", text); }));
    return seen;
}

// try: target() finally: cleanup()
py::object guarded_by_finally(const Call& call) {
    orvane::try_finally([&] { call.arg("target")(); }, [&] { call.arg("cleanup")(); });
    return py::none();
}

// The catch-all that logs through the module's `logging`; returns whether
// the body ran through.
py::object logged_failure(const Call& call) {
    return py::bool_(
        orvane::catch_logged(call.globals(), orvane::Level::error, "probe failed: %s", [&] { call.arg("target")(); }));
}

py::object bind_names(const Call& call) {
    // Both strings are temporaries that live until this full expression ends. Storing the
    // `.c_str()` pointers in variables first would leave them dangling.
    orvane::import_from(py::reinterpret_borrow<py::module_>(call.module()), text_of(call.arg("module")).c_str(),
                        {text_of(call.arg("name")).c_str()});
    return py::none();
}

py::object lookup(const Call& call) { return call.globals().get(text_of(call.arg("name")).c_str()); }

py::object log_levels(const Call& call) {
    using orvane::Level;
    // The level's number is also the first value of the line, so a test can match the logger
    // method called with the level that was asked for.
    for (Level level : {Level::progress, Level::detail, Level::notice, Level::error, Level::fault}) {
        orvane::log(call.arg("logger"), level, "level %s of %s", static_cast<int>(level), "five");
    }
    return py::none();
}

// One line through the module-level functions of the module's `logging`.
py::object log_line(const Call& call) {
    // One line with values to format and one without any, so both forms of the call are used.
    orvane::log(call.globals(), orvane::Level::progress, "value %s and %s", call.arg("first"), call.arg("second"));
    orvane::log(call.globals(), orvane::Level::error, "fixed text");
    return py::none();
}

py::object signature_probe(const Call& call) {
    // `a` is required; the other two fall back to the defaults given here. The definition in the
    // module set-up repeats them as signature text, so the two places have to agree:
    // signature_probe(1) gives (1, None, 'z').
    return py::make_tuple(call.arg("a"), call.get("b", py::none()), call.get("c", py::str("z")));
}

// The star belongs to the definition, `*rest`; the body reads the gathered arguments by the bare
// name.
py::object rest_probe(const Call& call) { return py::make_tuple(call.arg("first"), call.arg("rest")); }

py::object start_thread(const Call& call) {
    // The py::tuple conversion accepts any iterable for `args`, so a list works too; left out, it
    // is an empty tuple.
    return orvane::start_daemon_thread(call.globals().get("threading"), call.arg("target"),
                                       py::tuple(call.get("args", py::tuple())));
}

py::object counter_init(const Call& call) {
    call.self().attr("count") = call.get("start", py::int_(0));
    // A new list for each instance, so counters do not share their history.
    call.self().attr("steps") = py::list();
    return py::none();
}

py::object counter_bump(const Call& call) {
    // `step` is found through the instance, so an override in a subclass is used. It runs before
    // `count` is read: if it raises, neither attribute has changed, and if it changes `count`, the
    // addition uses the new value. A new Counter bumped once has count 0 + 1 = 1 and steps [1].
    py::object step = call.self().attr("step")();
    call.self().attr("count") = orvane::add(call.self().attr("count"), step);
    call.self().attr("steps").attr("append")(step);
    // Read again instead of returning the sum, so the caller gets what the attribute holds after
    // the append.
    return call.self().attr("count");
}

py::object counter_step(const Call&) { return py::int_(1); }

py::object compare_values(const Call& call) {
    // `op` is one of Python's rich comparison codes, Py_LT (0) to Py_GE (5); for example 2 is
    // Py_EQ. A value that does not convert to int makes the cast throw.
    const int op = call.arg("op").cast<int>();
    return py::bool_(orvane::compare(call.arg("a"), call.arg("b"), op));
}

py::object add_values(const Call& call) { return orvane::add(call.arg("a"), call.arg("b"), call.arg("c")); }

// `target.<name> += value`; returns what was bound back.
py::object add_to_attribute(const Call& call) {
    py::handle target = call.arg("target");
    py::str name(call.arg("name"));
    // The result must be bound back even when the object changed in place, as `+=` does: an
    // attribute of 1 plus 2 gives a new int 3, while a list is extended and the same list is set
    // again.
    py::object result = orvane::add_in_place(target.attr(name), call.arg("value"));
    target.attr(name) = result;
    return result;
}

py::object floor_divide_values(const Call& call) { return orvane::floor_divide(call.arg("a"), call.arg("b")); }

py::object unpack(const Call& call) {
    auto [first, second] = orvane::unpack_pair(call.arg("value"));
    return py::make_tuple(first, second);
}

py::object slice_of(const Call& call) {
    return orvane::get_slice(call.arg("sequence"), call.arg("start"), call.arg("stop"));
}

// `del container[key]`.
py::object delete_item(const Call& call) {
    orvane::del_item(call.arg("container"), call.arg("key"));
    return py::none();
}

// range(start, stop) or range(start, stop, step).
py::object range_of(const Call& call) {
    py::handle step = call.arg("step");
    // The test is for a null handle. A handle to None or to 0 is not null and takes the form with
    // three arguments.
    return step ? orvane::range(call.arg("start"), call.arg("stop"), step)
                : orvane::range(call.arg("start"), call.arg("stop"));
}

// `with manager as value: return then(value)`; None when __exit__ suppressed an error.
py::object with_value(const Call& call) {
    // Keeps None when `then` raises and the manager suppresses it; a `then` that returns None
    // gives the same result.
    py::object result = py::none();
    orvane::with_block(call.arg("manager"), [&](py::handle value) { result = call.arg("then")(value); });
    return result;
}

py::object with_cpp_error(const Call& call) {
    // A C++ exception leaves the block here, so the manager has to be told of an error that did
    // not start in Python. The return below is reached only if with_block does not let it out.
    orvane::with_block(call.arg("manager"), [&](py::handle) { throw std::runtime_error("from C++"); });
    return py::str("suppressed");
}

// Inner functions: one of no parameters returning what it keeps, one taking
// any positional arguments, one keeping two values and taking one argument.
py::object kept_value(const Call& call) { return py::reinterpret_borrow<py::object>(call.kept()); }

py::object kept_and_rest(const Call& call) { return py::make_tuple(call.kept(), call.arg("args")); }

py::object kept_pair(const Call& call) {
    // What is kept is the pair built in make_closures: with kept 1 and other 2, pair(3) gives (1,
    // 2, 3).
    auto [first, second] = orvane::unpack_pair(call.kept());
    return py::make_tuple(first, second, call.arg("value"));
}

py::object make_closures(const Call& call) {
    py::handle kept = call.arg("kept");
    return py::make_tuple(
        orvane::closure<kept_value>(call, "plain", {}, kept),
        orvane::closure<kept_and_rest>(call, "rest", {{"*args"}}, kept),
        orvane::closure<kept_pair>(call, "pair", {{"value"}}, py::make_tuple(kept, call.get("other", py::none())),
                                   "Keeps two values."));
}

// An inner function `inner` keeping `kept`, made by whatever this body
// serves: the method Counter.make_inner, and make_nested's inner function.
py::object make_inner(const Call& call) { return orvane::closure<kept_value>(call, "inner", {}, call.arg("kept")); }

py::object make_nested(const Call& call) { return orvane::closure<make_inner>(call, "outer", {{"kept"}}, py::none()); }

// One body for several definitions: each function gives the name it was
// defined under, and what it keeps.
py::object defined_name(const Call& call) {
    py::handle kept = call.kept();
    // The same body also serves the methods Counter.first and Counter.second, which are defined
    // with nothing to keep; a null handle becomes None here.
    return py::make_tuple(call.name(), kept ? kept : py::none());
}

py::object make_named(const Call& call) {
    return py::make_tuple(
        orvane::closure<defined_name>(call, "one", {}, call.arg("kept")),
        orvane::closure<defined_name>(call, "two", {{"value", "None"}}, call.arg("kept"), "The second."));
}

// Definitions that reuse a name by mistake; each fails at once.
py::object misdefine(const Call& call) {
    const auto module = py::reinterpret_borrow<py::module_>(call.module());
    const std::string which = text_of(call.arg("which"));
    if (which == "module function, body again") {
        orvane::function<signature_probe>(module, "again", {});
    } else if (which == "module function, name again") {
        orvane::function<kept_value>(module, "pause", {{"seconds"}});
    } else if (which == "method, name again") {
        py::object counter = orvane::Globals(module).get("Counter");
        orvane::def_method<counter_bump>(counter, module, "step", {{"self"}});
    } else if (which.rfind("inner function", 0) == 0) {
        // Two inner functions of one maker under one name.
        orvane::closure<kept_value>(call, "plain", {}, py::none());
        if (which == "inner function, another body") {
            orvane::closure<kept_pair>(call, "plain", {}, py::none());
        } else if (which == "inner function, other parameters") {
            orvane::closure<kept_value>(call, "plain", {{"x"}}, py::none());
        } else if (which == "inner function, another doc") {
            orvane::closure<kept_value>(call, "plain", {}, py::none(), "Another.");
        }
    }
    return py::none();
}

// Which of three bodies made `value`: (module function pause, method
// Counter.step, inner function of defined_name).
py::object made_from(const Call& call) {
    py::handle value = call.arg("value");
    return py::make_tuple(orvane::is_function_of<pause>(value), orvane::is_function_of<counter_step>(value),
                          orvane::is_function_of<defined_name>(value));
}

}  // namespace

ORVANE_MODULE(common_probe, m) {
    orvane::import_module(m, "time");
    orvane::import_from(m, "time", {"sleep"});
    orvane::import_module(m, "threading");
    orvane::import_module(m, "queue");
    orvane::import_module(m, "logging");

    orvane::def_function<loop_waits>(m, "loop_waits", {{"lock"}, {"seconds"}});
    orvane::def_function<pause>(m, "pause", {{"seconds"}});
    orvane::def_function<pause_bound>(m, "pause_bound", {{"seconds"}});
    orvane::def_function<next_item>(m, "next_item", {{"queue"}});
    orvane::def_function<loop_queue>(m, "loop_queue", {{"queue"}});
    orvane::def_function<item_while>(m, "item_while", {{"queue"}, {"alive"}});
    orvane::def_function<hold_lock>(m, "hold_lock", {{"lock"}, {"then"}});
    orvane::def_function<guarded>(m, "guarded", {{"target"}});
    orvane::def_function<guarded_cpp_error>(m, "guarded_cpp_error", {{"text"}});
    orvane::def_function<suppressed>(m, "suppressed", {{"target"}});
    orvane::def_function<guarded_by_type>(m, "guarded_by_type", {{"target"}});
    orvane::def_function<guarded_by_finally>(m, "guarded_by_finally", {{"target"}, {"cleanup"}});
    orvane::def_function<logged_failure>(m, "logged_failure", {{"target"}});
    orvane::def_function<bind_names>(m, "bind_names", {{"module"}, {"name"}});
    orvane::def_function<lookup>(m, "lookup", {{"name"}});
    orvane::def_function<log_levels>(m, "log_levels", {{"logger"}});
    orvane::def_function<log_line>(m, "log_line", {{"first"}, {"second"}});
    orvane::def_function<signature_probe>(m, "signature_probe", {{"a"}, {"b", "None"}, {"c", "'z'"}}, "Three values.");
    orvane::def_function<rest_probe>(m, "rest_probe", {{"first"}, {"*rest"}});
    orvane::def_function<start_thread>(m, "start_thread", {{"target"}, {"args", "()"}});
    orvane::def_function<make_closures>(m, "make_closures", {{"kept"}, {"other", "None"}});
    orvane::def_function<make_named>(m, "make_named", {{"kept"}});
    orvane::def_function<make_nested>(m, "make_nested", {});
    orvane::def_function<misdefine>(m, "misdefine", {{"which"}});
    orvane::def_function<made_from>(m, "made_from", {{"value"}});

    orvane::def_function<compare_values>(m, "compare_values", {{"a"}, {"b"}, {"op"}});
    orvane::def_function<add_values>(m, "add_values", {{"a"}, {"b"}, {"c"}});
    orvane::def_function<add_to_attribute>(m, "add_to_attribute", {{"target"}, {"name"}, {"value"}});
    orvane::def_function<floor_divide_values>(m, "floor_divide_values", {{"a"}, {"b"}});
    orvane::def_function<unpack>(m, "unpack", {{"value"}});
    orvane::def_function<slice_of>(m, "slice_of", {{"sequence"}, {"start"}, {"stop"}});
    orvane::def_function<delete_item>(m, "delete_item", {{"container"}, {"key"}});
    orvane::def_function<range_of>(m, "range_of", {{"start"}, {"stop"}, {"step", "None"}});
    orvane::def_function<with_value>(m, "with_value", {{"manager"}, {"then"}});
    orvane::def_function<with_cpp_error>(m, "with_cpp_error", {{"manager"}});

    py::object counter = orvane::make_class(m, "Counter");
    orvane::def_method<counter_init>(counter, m, "__init__", {{"self"}, {"start", "0"}});
    orvane::def_method<counter_bump>(counter, m, "bump", {{"self"}});
    orvane::def_method<counter_step>(counter, m, "step", {{"self"}});
    orvane::def_method<defined_name>(counter, m, "first", {{"self"}});
    orvane::def_method<defined_name>(counter, m, "second", {{"self"}, {"value"}}, "The second.");
    orvane::def_method<make_inner>(counter, m, "make_inner", {{"self"}, {"kept"}});
    orvane::Globals(m).set("Counter", counter);
}
