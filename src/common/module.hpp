// The entry point of every extension module of the package.
#pragma once

#include <pybind11/pybind11.h>

#include "errors.hpp"
#include "waits.hpp"

// Like PYBIND11_MODULE, except that an error during import reaches the
// importer as it was raised (pybind11's macro turns it into
// "ImportError: initialization failed"), as a failing import of a Python
// module would; and every module gets its exit hook (waits.hpp).
#define ORVANE_MODULE(name, variable)                                                                     \
    static ::pybind11::module_::module_def orvane_module_def_##name;                                      \
    static void orvane_init_##name(::pybind11::module_&);                                                 \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                                \
        PYBIND11_CHECK_PYTHON_VERSION                                                                     \
        PYBIND11_ENSURE_INTERNALS_READY                                                                   \
        auto m = ::pybind11::module_::create_extension_module(#name, nullptr, &orvane_module_def_##name); \
        try {                                                                                             \
            ::orvane::install_exit_hook();                                                                \
            orvane_init_##name(m);                                                                        \
            return m.release().ptr();                                                                     \
        } catch (const ::pybind11::error_already_set&) {                                                  \
            ::orvane::set_python_error();                                                                 \
        } catch (const std::exception&) {                                                                 \
            ::orvane::set_python_error();                                                                 \
        }                                                                                                 \
        return nullptr;                                                                                   \
    }                                                                                                     \
    void orvane_init_##name(::pybind11::module_&(variable))
