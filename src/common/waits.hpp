// Waits and threads that survive interpreter exit.
//
// A daemon thread that is inside C++ code of ours when the interpreter
// finalises is killed by a forced unwind the moment it tries to take the GIL
// back (CPython 3.10 and 3.11 call pthread_exit there): destructors of Python
// objects then run without the GIL and pybind11's catch-alls abort the
// process. So each module registers an exit hook that, before finalisation,
// asks every thread in its code to park: a thread that reaches one of the
// waits below, or enters the module anew, releases the GIL and never takes it
// back; the process then ends around it.
#pragma once

#include <pybind11/pybind11.h>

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

// `time.sleep(seconds)`, with `time` looked up in the module's globals so a
// test can replace it. With the real time.sleep, a thread other than the main
// thread waits with the GIL released in a wait that the exit hook can end.
void pause(const Globals& globals, py::handle seconds);
void pause(const Globals& globals, double seconds);

// `lock.acquire()`, in attempts short enough that a waiting thread notices the
// interpreter's exit and parks.
void acquire(py::handle lock);

// `queue.get()`, in attempts like `acquire`; `empty_error` is the queue's
// "nothing arrived" exception (queue.Empty for the queue module's queues).
py::object get_item(py::handle queue, py::handle empty_error);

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

// `threading.Thread(target=target, daemon=True).start()`, through the given
// `threading` module; returns the thread.
py::object start_daemon_thread(py::handle threading, py::handle target);

}  // namespace orvane
