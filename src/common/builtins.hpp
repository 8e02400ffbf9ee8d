// Names that compiled Python finds among the builtins (print, open, ...).
#pragma once

#include <pybind11/pybind11.h>

namespace orvane {
namespace py = pybind11;

// The value of `name` as code of `module` sees it: the module's global of
// that name, else the builtin; NameError, as Python raises it, when neither.
py::object builtin(py::handle module, const char* name);

// A scope that ends with `file.close()`, like `with open(...) as file:`.
// Leaving the scope normally closes the file through close(), whose error
// reaches the caller; leaving it by an error closes it from the destructor.
class ClosingGuard {
public:
    explicit ClosingGuard(py::object file) : file_(std::move(file)) {}
    ~ClosingGuard();
    ClosingGuard(const ClosingGuard&) = delete;
    ClosingGuard& operator=(const ClosingGuard&) = delete;

    const py::object& file() const { return file_; }
    void close();

private:
    py::object file_;
    bool closed_ = false;
};

}  // namespace orvane
