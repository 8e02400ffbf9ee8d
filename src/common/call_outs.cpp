// The boundary where module code calls out into Python.
//
// When the interpreter finalises, CPython ends any other thread that tries
// to take the GIL back with pthread_exit. On glibc that is a forced unwind,
// which runs the destructors of every C++ frame it passes: a module thread
// inside a slow outside call (a host's queue, a library's send, a replaced
// `time`, a log handler) would then release Python references without a
// thread state and crash the exiting process. The waits of waits.hpp park
// the threads they hold; this boundary parks a thread that is anywhere else
// in an outside call.
//
// Every C-API function that can run Python code or take the GIL is wrapped
// at link time (`-Wl,--wrap=<name>` for each line of call_outs.def, set by
// CMakeLists.txt), so every call a module makes, pybind11's own included,
// passes through `call_out`, which stops the unwind before it reaches a
// frame of ours and parks the thread for good. C-API functions that run no
// Python code are left alone; tests/test_common_call_outs.py holds that list
// and fails for a function a module starts to use that neither list names.
//
// It protects glibc builds with libstdc++ only: that runtime alone lets C++
// catch the forced unwind (abi::__forced_unwind), and elsewhere this file
// defines nothing. The host's platform needs none of it: macOS's
// pthread_exit runs the cleanup handlers and ends the thread without
// unwinding its C++ frames, so no destructor of ours runs. glibc with libc++
// is left unprotected: there the unwinder itself crashes (glibc's forced
// unwind reaches libc++abi's personality routine, which reads the frame
// through LLVM's libunwind), before any destructor could run.
//
// It can go once every supported interpreter hangs such a thread instead of
// ending it, as CPython 3.14 is announced to: look for "Changed in version
// 3.14" under PyEval_RestoreThread in its C-API docs and for
// PyThread_hang_thread in its pythread.h. Then this file, call_outs.def,
// their part of CMakeLists.txt and tests/test_common_call_outs.py go.
#include <Python.h>

#if defined(ORVANE_PARK_FORCED_UNWIND)

#include <cxxabi.h>

#include <chrono>
#include <cstdarg>
#include <thread>

namespace {

// The thread is being ended by the interpreter's exit: it holds no thread
// state any more, so it must touch nothing of Python. Leaving the handler
// would end the process (a forced unwind must not be swallowed), so it
// stays here until the process is gone.
[[noreturn]] void park_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

template <class F>
auto call_out(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        park_for_good();
    }
}

}  // namespace

// The linker binds `__real_<name>` to the C API's own function and every
// reference of ours to `<name>` to `__wrap_<name>`; the double underscores are
// its convention, not ours.
#define ORVANE_CALL_OUT(name, result, params, args)          \
    extern "C" result __real_##name params;                  \
    extern "C" result __wrap_##name params {                 \
        return call_out([&] { return __real_##name args; }); \
    }

// (a, b) as a, b.
#define ORVANE_UNPARENTHESISED(...) __VA_ARGS__

// Hands the arguments to the va_list form, whose own wrapper is the boundary.
#define ORVANE_CALL_OUT_VARIADIC(name, result, params, args, last, va_form) \
    extern "C" result __wrap_##name(ORVANE_UNPARENTHESISED params, ...) {   \
        va_list values;                                                     \
        va_start(values, last);                                             \
        result returned = va_form(ORVANE_UNPARENTHESISED args, values);     \
        va_end(values);                                                     \
        return returned;                                                    \
    }

#include "call_outs.def"

#endif  // ORVANE_PARK_FORCED_UNWIND
