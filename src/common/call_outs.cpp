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
// at link time (`-Wl,--wrap=<name>`, set from the list below by
// CMakeLists.txt), so every call a module makes, pybind11's own included,
// passes through `call_out`, which stops the unwind before it reaches a
// frame of ours and parks the thread for good. C-API functions that run no
// Python code are left alone; tests/test_common_call_outs.py holds that list
// and fails for a function a module starts to use that neither list names.
//
// macOS's pthread_exit runs cleanup handlers but does not unwind C++ frames,
// and libc++ has no catchable forced-unwind type: there the thread simply
// stops, nothing is wrapped and this file defines nothing.
#include <Python.h>

#if defined(ORVANE_PARK_FORCED_UNWIND)

#include <cxxabi.h>

#include <chrono>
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
#define ORVANE_CALL_OUT(result, name, params, args)                                          \
    extern "C" result __real_##name params;                                                \
    extern "C" result __wrap_##name params { return call_out([&] { return __real_##name args; }); }

// Calls and attribute access.
ORVANE_CALL_OUT(PyObject*, PyObject_Call, (PyObject* f, PyObject* a, PyObject* k), (f, a, k))
ORVANE_CALL_OUT(PyObject*, PyObject_CallObject, (PyObject* f, PyObject* a), (f, a))
ORVANE_CALL_OUT(PyObject*, PyObject_GetAttr, (PyObject* o, PyObject* n), (o, n))
ORVANE_CALL_OUT(PyObject*, PyObject_GetAttrString, (PyObject* o, const char* n), (o, n))
ORVANE_CALL_OUT(int, PyObject_SetAttr, (PyObject* o, PyObject* n, PyObject* v), (o, n, v))
ORVANE_CALL_OUT(int, PyObject_SetAttrString, (PyObject* o, const char* n, PyObject* v), (o, n, v))
ORVANE_CALL_OUT(int, PyObject_HasAttrString, (PyObject* o, const char* n), (o, n))
ORVANE_CALL_OUT(int, PyObject_IsInstance, (PyObject* o, PyObject* c), (o, c))
ORVANE_CALL_OUT(PyObject*, PyImport_ImportModule, (const char* n), (n))

// Containers and iteration.
ORVANE_CALL_OUT(PyObject*, PyObject_GetItem, (PyObject* o, PyObject* k), (o, k))
ORVANE_CALL_OUT(int, PyObject_SetItem, (PyObject* o, PyObject* k, PyObject* v), (o, k, v))
ORVANE_CALL_OUT(int, PyObject_DelItem, (PyObject* o, PyObject* k), (o, k))
ORVANE_CALL_OUT(int, PyList_SetItem, (PyObject* l, Py_ssize_t i, PyObject* v), (l, i, v))
ORVANE_CALL_OUT(Py_ssize_t, PyObject_Size, (PyObject* o), (o))
ORVANE_CALL_OUT(PyObject*, PyObject_GetIter, (PyObject* o), (o))
ORVANE_CALL_OUT(PyObject*, PyIter_Next, (PyObject* o), (o))
ORVANE_CALL_OUT(int, PySequence_Contains, (PyObject* s, PyObject* v), (s, v))
ORVANE_CALL_OUT(PyObject*, PySequence_List, (PyObject* s), (s))
ORVANE_CALL_OUT(PyObject*, PySequence_Tuple, (PyObject* s), (s))
ORVANE_CALL_OUT(int, PyList_SetSlice, (PyObject* l, Py_ssize_t a, Py_ssize_t b, PyObject* v), (l, a, b, v))
ORVANE_CALL_OUT(int, PyTuple_SetItem, (PyObject* t, Py_ssize_t i, PyObject* v), (t, i, v))
ORVANE_CALL_OUT(PyObject*, PyDict_GetItemWithError, (PyObject* d, PyObject* k), (d, k))
ORVANE_CALL_OUT(PyObject*, PyDict_GetItemString, (PyObject* d, const char* k), (d, k))
ORVANE_CALL_OUT(int, PyDict_SetItemString, (PyObject* d, const char* k, PyObject* v), (d, k, v))
ORVANE_CALL_OUT(int, PyDict_DelItemString, (PyObject* d, const char* k), (d, k))
ORVANE_CALL_OUT(int, PyDict_Contains, (PyObject* d, PyObject* k), (d, k))
ORVANE_CALL_OUT(int, PyDict_SetItem, (PyObject* d, PyObject* k, PyObject* v), (d, k, v))

// A new container, function or module may start a garbage collection,
// which runs the finalisers of what it frees.
ORVANE_CALL_OUT(PyObject*, PyList_New, (Py_ssize_t n), (n))
ORVANE_CALL_OUT(PyObject*, PyList_GetSlice, (PyObject* l, Py_ssize_t a, Py_ssize_t b), (l, a, b))
ORVANE_CALL_OUT(PyObject*, PyTuple_New, (Py_ssize_t n), (n))
ORVANE_CALL_OUT(PyObject*, PyDict_New, (), ())
ORVANE_CALL_OUT(PyObject*, PyDict_Copy, (PyObject* d), (d))
ORVANE_CALL_OUT(PyObject*, PySlice_New, (PyObject* a, PyObject* b, PyObject* c), (a, b, c))
ORVANE_CALL_OUT(PyObject*, PyWeakref_NewRef, (PyObject* o, PyObject* c), (o, c))
ORVANE_CALL_OUT(PyObject*, PyCMethod_New, (PyMethodDef* d, PyObject* s, PyObject* m, PyTypeObject* c), (d, s, m, c))
ORVANE_CALL_OUT(PyObject*, PyInstanceMethod_New, (PyObject* f), (f))
ORVANE_CALL_OUT(PyObject*, PyModule_Create2, (PyModuleDef* d, int v), (d, v))

// Comparison, truth and numbers.
ORVANE_CALL_OUT(PyObject*, PyObject_RichCompare, (PyObject* a, PyObject* b, int op), (a, b, op))
ORVANE_CALL_OUT(int, PyObject_IsTrue, (PyObject* o), (o))
ORVANE_CALL_OUT(PyObject*, PyNumber_Add, (PyObject* a, PyObject* b), (a, b))
ORVANE_CALL_OUT(PyObject*, PyNumber_InPlaceAdd, (PyObject* a, PyObject* b), (a, b))
ORVANE_CALL_OUT(PyObject*, PyNumber_Subtract, (PyObject* a, PyObject* b), (a, b))
ORVANE_CALL_OUT(PyObject*, PyNumber_Multiply, (PyObject* a, PyObject* b), (a, b))
ORVANE_CALL_OUT(PyObject*, PyNumber_TrueDivide, (PyObject* a, PyObject* b), (a, b))
ORVANE_CALL_OUT(PyObject*, PyNumber_FloorDivide, (PyObject* a, PyObject* b), (a, b))
ORVANE_CALL_OUT(PyObject*, PyNumber_Long, (PyObject* o), (o))
ORVANE_CALL_OUT(Py_ssize_t, PyNumber_AsSsize_t, (PyObject* o, PyObject* e), (o, e))
ORVANE_CALL_OUT(double, PyFloat_AsDouble, (PyObject* o), (o))
ORVANE_CALL_OUT(long, PyLong_AsLong, (PyObject* o), (o))

// Texts.
ORVANE_CALL_OUT(PyObject*, PyObject_Str, (PyObject* o), (o))
ORVANE_CALL_OUT(PyObject*, PyObject_Repr, (PyObject* o), (o))
ORVANE_CALL_OUT(PyObject*, PyUnicode_Format, (PyObject* f, PyObject* a), (f, a))
ORVANE_CALL_OUT(PyObject*, PyUnicode_AsEncodedString, (PyObject* u, const char* e, const char* r), (u, e, r))

// Errors: setting, clearing or normalising one can release (and so
// finalise) another object, or call an exception class or a hook.
ORVANE_CALL_OUT(void, PyErr_Restore, (PyObject* t, PyObject* v, PyObject* b), (t, v, b))
ORVANE_CALL_OUT(void, PyErr_Clear, (), ())
ORVANE_CALL_OUT(void, PyErr_SetString, (PyObject* t, const char* m), (t, m))
ORVANE_CALL_OUT(void, PyErr_SetObject, (PyObject* t, PyObject* v), (t, v))
ORVANE_CALL_OUT(PyObject*, PyErr_SetImportError, (PyObject* m, PyObject* n, PyObject* p), (m, n, p))
ORVANE_CALL_OUT(void, PyErr_NormalizeException, (PyObject** t, PyObject** v, PyObject** b), (t, v, b))
ORVANE_CALL_OUT(void, PyErr_WriteUnraisable, (PyObject* o), (o))
ORVANE_CALL_OUT(int, PyErr_CheckSignals, (), ())
ORVANE_CALL_OUT(int, PyException_SetTraceback, (PyObject* e, PyObject* t), (e, t))
ORVANE_CALL_OUT(void, PyException_SetCause, (PyObject* e, PyObject* c), (e, c))
ORVANE_CALL_OUT(void, PyException_SetContext, (PyObject* e, PyObject* c), (e, c))

// Releasing an object runs its finaliser, which may be Python code.
ORVANE_CALL_OUT(void, _Py_Dealloc, (PyObject* o), (o))
ORVANE_CALL_OUT(void, PyObject_ClearWeakRefs, (PyObject* o), (o))
ORVANE_CALL_OUT(void, PyThreadState_Clear, (PyThreadState* t), (t))

// Taking the GIL back is where CPython ends the thread.
ORVANE_CALL_OUT(void, PyEval_RestoreThread, (PyThreadState* t), (t))
ORVANE_CALL_OUT(void, PyEval_AcquireThread, (PyThreadState* t), (t))
ORVANE_CALL_OUT(PyGILState_STATE, PyGILState_Ensure, (), ())

#endif  // ORVANE_PARK_FORCED_UNWIND
