// Waits and threads that survive interpreter exit.
//
// A daemon thread that is inside C++ code of ours when the interpreter
// finalises is killed by a forced unwind the moment it tries to take the GIL
// back (CPython 3.10 and 3.11 call pthread_exit there): destructors of Python
// objects then run without the GIL and pybind11's catch-alls abort the
// process. So each module registers an exit hook that, before finalisation,
// asks every thread in its code to park: a thread that reaches one of the
// waits below, or enters the module anew, releases the GIL and never takes it
// back; the process then ends around it. A thread that is in an outside call
// instead is parked where it called out (call_outs.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "globals.hpp"

namespace orvane {
namespace py = pybind11;

// Registers the calling module's exit hook; ORVANE_MODULE calls it at import.
void install_exit_hook();

// Marks the calling thread as running this module's code for its lifetime.
// Every function and method defined through functions.hpp holds one.
class InModuleCode {
public:
    InModuleCode();
    ~InModuleCode();
    InModuleCode(const InModuleCode&) = delete;
    InModuleCode& operator=(const InModuleCode&) = delete;
};

// `sleep(seconds)` through a module's bound sleep function (`from time
// import sleep`). With the real time.sleep, a thread other than the main
// thread waits with the GIL released in a wait that the exit hook can end;
// anything else that a test put there is called as it is.
void pause(py::handle sleep, py::handle seconds);
void pause(py::handle sleep, double seconds);

// `time.sleep(seconds)`, with `time` looked up in the module's globals so a
// test can replace it; as above.
void pause(const Globals& globals, py::handle seconds);
void pause(const Globals& globals, double seconds);

// `lock.acquire()`, in attempts short enough that a waiting thread notices the
// interpreter's exit and parks.
void acquire(py::handle lock);

// `queue.get()`, in attempts like `acquire`; `empty_error` is the queue's
// "nothing arrived" exception (queue.Empty for the queue module's queues).
py::object get_item(py::handle queue, py::handle empty_error);

// `queue.get()` for a reader whose producer may end without a value (a
// child process): attempts of at most 50 ms, in any thread, while `alive()`
// holds, then one last attempt, so a value put just before the producer
// ended is still read. Signals reach the main thread between attempts. A
// null object when nothing arrived.
py::object get_item_while(py::handle queue, py::handle empty_error, const std::function<bool()>& alive);

// Holds a Python lock for a scope, like `with lock:`.
class LockGuard {
public:
    explicit LockGuard(py::handle lock);
    ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    py::object lock_;
};

// `threading.Thread(target=target, daemon=True, args=args).start()`, through
// the given `threading` module (`args` only when there are any); returns the
// thread.
py::object start_daemon_thread(py::handle threading, py::handle target, py::tuple args = py::tuple());

}  // namespace orvane
