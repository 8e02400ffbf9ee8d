#include "waits.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "operations.hpp"

namespace orvane {
namespace {

// How long the exit hook waits for the threads in this module's code to park.
// A thread in an outside call longer than this is parked by the call-out
// boundary (call_outs.cpp) when the exiting interpreter ends it.
constexpr std::chrono::milliseconds kExitBound{2000};
// The longest single attempt of a lock or queue wait; bounds how late a
// waiting thread notices the exit.
constexpr double kLockAttemptSeconds = 0.05;
// Longer pauses are left to time.sleep itself, which also rejects the
// values it cannot represent.
constexpr double kLongestOwnPause = 1e6;

struct ExitState {
    std::mutex mutex;
    std::condition_variable changed;
    bool exiting = false;
    std::thread::id exit_thread;
    unsigned long main_thread = 0;
    int threads_in_code = 0;
    int threads_parked = 0;
};

// Never freed: parked threads still wait on it while the process ends, so it
// must not be destroyed by static destructors.
ExitState* exit_state = new ExitState();

ExitState& state() { return *exit_state; }

thread_local int code_depth = 0;

// A forked child has only the forking thread, and the parent's mutex may have
// been held by a thread that is gone: start afresh (the old state is leaked).
void reset_after_fork() {
    exit_state = new ExitState();
    exit_state->main_thread = PyThread_get_thread_ident();
    exit_state->threads_in_code = code_depth > 0 ? 1 : 0;
}

bool is_main_thread() { return PyThread_get_thread_ident() == state().main_thread; }

// Called with `lock` held and the GIL released; never returns.
[[noreturn]] void park_released(std::unique_lock<std::mutex>& lock) {
    ExitState& s = state();
    ++s.threads_parked;
    s.changed.notify_all();
    lock.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool must_park(const ExitState& s) { return s.exiting && std::this_thread::get_id() != s.exit_thread; }

// Called with the GIL held; parks the thread when the interpreter is exiting.
void park_if_exiting() {
    ExitState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!must_park(s)) return;
    lock.unlock();
    PyEval_SaveThread();
    lock.lock();
    park_released(lock);
}

void wait_released(double seconds) {
    ExitState& s = state();
    PyThreadState* thread_state = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return must_park(s); });
        if (must_park(s)) park_released(lock);
    }
    PyEval_RestoreThread(thread_state);
}

void on_interpreter_exit() {
    ExitState& s = state();
    const bool self_in_code = code_depth > 0;
    PyThreadState* thread_state = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.exiting = true;
        s.exit_thread = std::this_thread::get_id();
        s.changed.notify_all();
        s.changed.wait_for(lock, kExitBound,
                           [&] { return s.threads_in_code - (self_in_code ? 1 : 0) <= s.threads_parked; });
    }
    PyEval_RestoreThread(thread_state);
}

}  // namespace

void install_exit_hook() {
    ExitState& s = state();
    s.main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::module_::import("atexit").attr("register")(py::cpp_function(&on_interpreter_exit));
    py::module_::import("os").attr("register_at_fork")(py::arg("after_in_child") = py::cpp_function(&reset_after_fork));
}

InModuleCode::InModuleCode() {
    if (code_depth++ > 0) return;
    ExitState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.threads_in_code;
    if (must_park(s)) {
        lock.unlock();
        PyEval_SaveThread();
        lock.lock();
        park_released(lock);
    }
}

InModuleCode::~InModuleCode() {
    if (--code_depth > 0) return;
    ExitState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.threads_in_code;
    s.changed.notify_all();
}

namespace {

// The interpreter's own time.sleep, whatever a module's `time` is bound to.
py::object real_sleep() {
    PyObject* time = PyImport_GetModule(py::str("time").ptr());
    if (time == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::module_::import("time").attr("sleep");
    }
    return py::reinterpret_steal<py::object>(time).attr("sleep");
}

}  // namespace

void pause(py::handle sleep, py::handle seconds) {
    const bool own_wait = !is_main_thread() && (PyFloat_CheckExact(seconds.ptr()) || PyLong_CheckExact(seconds.ptr()))
                          && sleep.is(real_sleep());
    if (!own_wait) {
        sleep(seconds);
        return;
    }
    const double value = PyFloat_AsDouble(seconds.ptr());
    if (PyErr_Occurred() || !(value >= 0 && value <= kLongestOwnPause)) {
        PyErr_Clear();
        sleep(seconds);  // raises the error time.sleep gives for this value
        return;
    }
    wait_released(value);
}

void pause(py::handle sleep, double seconds) { pause(sleep, py::float_(seconds)); }

void pause(const Globals& globals, py::handle seconds) { pause(globals.get("time").attr("sleep"), seconds); }

void pause(const Globals& globals, double seconds) { pause(globals, py::float_(seconds)); }

void acquire(py::handle lock) {
    py::object attempt = lock.attr("acquire");
    if (is_main_thread()) {
        attempt();
        return;
    }
    while (!truth(attempt(true, kLockAttemptSeconds))) park_if_exiting();
}

namespace {

// One `queue.get(True, kLockAttemptSeconds)`; a null object when it ran out.
py::object attempt_get(py::handle attempt, py::handle empty_error) {
    try {
        return attempt(true, kLockAttemptSeconds);
    } catch (const py::error_already_set& error) {
        if (!error.matches(empty_error)) throw;
    }
    return py::object();
}

}  // namespace

py::object get_item(py::handle queue, py::handle empty_error) {
    py::object attempt = queue.attr("get");
    if (is_main_thread()) return attempt();
    for (;;) {
        if (py::object item = attempt_get(attempt, empty_error)) return item;
        park_if_exiting();
    }
}

py::object get_item_while(py::handle queue, py::handle empty_error, const std::function<bool()>& alive) {
    py::object attempt = queue.attr("get");
    while (alive()) {
        if (py::object item = attempt_get(attempt, empty_error)) return item;
        if (is_main_thread()) {
            if (PyErr_CheckSignals() < 0) throw py::error_already_set();
        } else {
            park_if_exiting();
        }
    }
    return attempt_get(attempt, empty_error);
}

LockGuard::LockGuard(py::handle lock) : lock_(py::reinterpret_borrow<py::object>(lock)) { acquire(lock_); }

LockGuard::~LockGuard() {
    try {
        lock_.attr("release")();
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("releasing a lock");
    }
}

py::object start_daemon_thread(py::handle threading, py::handle target, py::tuple args) {
    py::dict options;
    options["target"] = target;
    options["daemon"] = true;
    if (!args.empty()) options["args"] = args;
    py::object thread = threading.attr("Thread")(**options);
    thread.attr("start")();
    return thread;
}

}  // namespace orvane
