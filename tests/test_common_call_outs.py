"""Every C-API function a module calls is either wrapped at the call-out
boundary or known to run no Python code, and the wrapping took effect."""
import re
import subprocess
import sys

import pytest

from conftest import ROOT

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the boundary exists on glibc only")

WRAPPED = set(re.findall(r"^ORVANE_CALL_OUT\([^,]+, (\w+),", (ROOT / "src/common/call_outs.cpp").read_text(), re.M))

# Functions that run no Python code and never take the GIL: readers of the
# interpreter's own types, constructors of objects that no collection tracks,
# thread-local and memory services.
NO_PYTHON_CODE = {
    "Py_GetVersion", "PyByteArray_AsString", "PyByteArray_Size", "PyBytes_AsString", "PyBytes_AsStringAndSize",
    "PyBytes_Size", "PyCapsule_GetContext", "PyCapsule_GetName", "PyCapsule_GetPointer", "PyCapsule_New",
    "PyCapsule_SetContext", "PyCapsule_SetName", "PyCapsule_SetPointer", "PyDict_Next", "PyDict_Size",
    "PyErr_ExceptionMatches", "PyErr_Fetch", "PyErr_GivenExceptionMatches", "PyErr_Occurred",
    "PyEval_GetBuiltins", "PyEval_SaveThread", "PyFloat_FromDouble", "PyFrame_GetBack", "PyFrame_GetCode",
    "PyFrame_GetLineNumber", "PyGILState_GetThisThreadState", "PyGILState_Release", "PyImport_GetModule",
    "PyIndex_Check", "PyList_Append", "PyList_GetItem", "PyLong_AsUnsignedLong", "PyLong_FromLong", "PyLong_FromSize_t",
    "PyLong_FromSsize_t", "PyLong_FromUnsignedLong", "PyMem_Calloc", "PyMem_Free", "PyModule_GetDict",
    "PyNumber_Check", "_PyObject_GetDictPtr", "PyThread_get_thread_ident", "PyThread_tss_alloc",
    "PyThread_tss_create", "PyThread_tss_get", "PyThread_tss_set", "PyThreadState_DeleteCurrent",
    "PyThreadState_Get", "PyThreadState_New", "_PyThreadState_UncheckedGet", "PyTuple_GetItem", "PyTuple_Size",
    "PyType_IsSubtype", "_PyType_Lookup", "PyType_Ready", "PyUnicode_AsUTF8AndSize", "PyUnicode_AsUTF8String",
    "PyUnicode_CompareWithASCIIString", "PyUnicode_DecodeUTF8", "PyUnicode_FromKindAndData",
    "PyUnicode_FromString", "PyUnicode_FromStringAndSize", "PyUnicode_New", "_PyUnicode_Ready",
    "PyUnicode_Substring",
    # Formats C strings only: no module passes it %S or %R.
    "PyErr_Format",
}

MODULES = sorted((ROOT / "build").glob("*python/**/*.so"))


def imported_functions(module):
    listing = subprocess.run(["nm", "-D", "--undefined-only", str(module)], capture_output=True, text=True,
                             check=True).stdout
    names = {line.split()[-1].split("@")[0] for line in listing.splitlines()}
    data = re.compile(r"^(PyExc_\w+|\w+_Type|_Py_\w+Struct)$")
    return {name for name in names if re.match(r"_?Py", name) and not data.match(name)}


@pytest.mark.parametrize("module", MODULES, ids=lambda p: p.name.split(".")[0])
def test_every_imported_function_is_classified(module):
    assert imported_functions(module) - WRAPPED - NO_PYTHON_CODE == set()


@pytest.mark.parametrize("module", MODULES, ids=lambda p: p.name.split(".")[0])
def test_only_the_boundary_calls_a_wrapped_function(module):
    code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", str(module)], capture_output=True, text=True,
                          check=True).stdout
    sites = re.findall(r"\s(?:call|jmp)\s+\w+ <(\w+)@plt>", code)
    direct = {name: sites.count(name) for name in WRAPPED if sites.count(name) > 1}
    assert direct == {}
