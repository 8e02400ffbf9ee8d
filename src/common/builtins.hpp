// Names that compiled Python finds among the builtins (print, open, ...).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace orvane {
namespace py = pybind11;

// The value of `name` as code of `module` sees it: the module's global of
// that name, else the builtin; NameError, as Python raises it, when neither.
py::object builtin(py::handle module, const char* name);

// `print(values...)` as code of `module` calls it (sys.stdout at each call).
template <class... Values>
void print(py::handle module, Values&&... values) {
    builtin(module, "print")(std::forward<Values>(values)...);
}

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
