"""Every C-API function a module calls is either wrapped at the call-out
boundary or known to run no Python code, and the wrapping took effect."""
import re
import subprocess
import sys

import pytest

from conftest import ROOT

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the boundary exists on glibc only")

CALL_OUTS = ROOT / "src/common/call_outs.def"


def wrapped_names(text):
    """The names of the boundary's list, read as CMakeLists.txt reads them."""
    return {
        line[line.index("(") + 1 : line.index(",")] for line in text.splitlines() if line.startswith("ORVANE_CALL_OUT")
    }


WRAPPED = wrapped_names(CALL_OUTS.read_text())

# Functions that run no Python code and never take the GIL: readers of the
# interpreter's own types, constructors of objects that no collection tracks,
# thread-local and memory services.
NO_PYTHON_CODE = {
    "Py_GetVersion",
    "PyByteArray_AsString",
    "PyByteArray_Size",
    "PyBytes_AsString",
    "PyBytes_AsStringAndSize",
    "PyBytes_FromString",
    "PyBytes_Size",
    "PyCapsule_GetContext",
    "PyCapsule_GetName",
    "PyCapsule_GetPointer",
    "PyCapsule_New",
    "PyCapsule_SetContext",
    "PyCapsule_SetName",
    "PyCapsule_SetPointer",
    "PyDict_Next",
    "PyDict_Size",
    "PyErr_ExceptionMatches",
    "PyErr_Fetch",
    "PyErr_GivenExceptionMatches",
    "PyErr_Occurred",
    "PyEval_GetBuiltins",
    "PyEval_SaveThread",
    "PyFloat_FromDouble",
    "PyFrame_GetCode",
    "PyFrame_GetLineNumber",
    "PyGILState_GetThisThreadState",
    "PyIndex_Check",
    "PyList_Append",
    "PyList_GetItem",
    "PyLong_AsUnsignedLong",
    "PyLong_FromLong",
    "PyLong_FromSize_t",
    "PyLong_FromSsize_t",
    "PyLong_FromUnsignedLong",
    "PyMem_Calloc",
    "PyMem_Free",
    "PyModule_GetDict",
    "PyNumber_Check",
    "_PyObject_GetDictPtr",
    "PyThread_get_thread_ident",
    "PyThread_tss_alloc",
    "PyThread_tss_create",
    "PyThread_tss_get",
    "PyThread_tss_set",
    "PyThreadState_DeleteCurrent",
    "PyThreadState_Get",
    "PyThreadState_New",
    "_PyThreadState_UncheckedGet",
    "PyTuple_GetItem",
    "PyTuple_Size",
    "PyType_IsSubtype",
    "_PyType_Lookup",
    "PyUnicode_AsUTF8AndSize",
    "PyUnicode_AsUTF8String",
    "PyUnicode_CompareWithASCIIString",
    "PyUnicode_DecodeUTF8",
    "PyUnicode_FromKindAndData",
    "PyUnicode_FromString",
    "PyUnicode_FromStringAndSize",
    "PyUnicode_New",
    "_PyUnicode_Ready",
    "PyUnicode_Substring",
}

UNCLASSIFIED = """{module} calls C-API functions that neither list names: {names}

Put each one in one of the two lists.
- src/common/call_outs.def, when it can run Python code or take the GIL back on a path a module calls it on:
  when it may call a method, descriptor, hook or exception class that Python code can define; release an
  object (its finaliser may be Python code); or make an object that the garbage collector tracks (a list, a
  dict, a function, an exception: the collection it may start runs finalisers). Python code may give the GIL
  up and take it back, and taking it back is where the exiting interpreter ends the thread. The line gives the
  function's result, parameters and arguments as its header declares them.
- NO_PYTHON_CODE in tests/test_common_call_outs.py, when it does none of that. An error it raises only for an
  argument that the modules never pass does not count.

Some calls never reach the linker, so the boundary cannot see them: a call through a function pointer (a
type's `tp_*` slot, a vectorcall) and the inline functions of the headers that make one. On Python 3.10,
PyObject_Vectorcall, PyObject_CallOneArg and their kin are such inline functions: they call most callables
through the pointer and only the others through `_PyObject_MakeTpCall`: that name above means such a call,
and wrapping it would leave the rest open (Python 3.11 exports them as functions). Call a function that
call_outs.def wraps (`PyObject_Call`, `PyObject_CallObject`) instead."""

BYPASSED = """{module} calls these wrapped functions straight through the PLT from more than their wrapper
(name: call sites): {sites}

The linker sends every call of a module to `__wrap_<name>`, whose call of the real function is the one site
expected. Another one is a call the wrap did not reach: `__real_<name>` named outside call_outs.cpp, or a call
resolved before the link, where the wrap applies (link-time optimisation)."""

MODULES = sorted((ROOT / "build").glob("*python/**/*.so"))


def imported_functions(module):
    listing = subprocess.run(
        ["nm", "-D", "--undefined-only", str(module)], capture_output=True, text=True, check=True
    ).stdout
    names = {line.split()[-1].split("@")[0] for line in listing.splitlines()}
    data = re.compile(r"^(PyExc_\w+|\w+_Type|_Py_\w+Struct)$")
    return {name for name in names if re.match(r"_?Py", name) and not data.match(name)}


def direct_call_sites(module):
    code = subprocess.run(
        ["objdump", "-d", "--no-show-raw-insn", str(module)], capture_output=True, text=True, check=True
    ).stdout
    sites = re.findall(r"\s(?:call|jmp)\s+\w+ <(\w+)@plt>", code)
    return {name: sites.count(name) for name in set(sites)}


@pytest.mark.parametrize("module", MODULES, ids=lambda p: p.name.split(".")[0])
def test_every_imported_function_is_classified(module):
    unclassified = imported_functions(module) - WRAPPED - NO_PYTHON_CODE
    if unclassified:
        pytest.fail(UNCLASSIFIED.format(module=module.name, names=", ".join(sorted(unclassified))), pytrace=False)


@pytest.mark.parametrize("module", MODULES, ids=lambda p: p.name.split(".")[0])
def test_only_the_boundary_calls_a_wrapped_function(module):
    bypassed = {name: count for name, count in direct_call_sites(module).items() if name in WRAPPED and count > 1}
    if bypassed:
        sites = ", ".join(f"{name}: {count}" for name, count in sorted(bypassed.items()))
        pytest.fail(BYPASSED.format(module=module.name, sites=sites), pytrace=False)


def test_no_function_is_in_both_lists():
    assert WRAPPED & NO_PYTHON_CODE == set()
