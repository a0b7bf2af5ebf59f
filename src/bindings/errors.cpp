#include <system_error>

#include <Python.h>

#include "bindings/bindings.h"
#include "bindings/fs_path.h"
#include "persistence/files.h"

namespace lumetra_bindings {

// A failed file operation becomes the matching OSError subclass (FileNotFoundError,
// PermissionError, ...) naming the path. Everything else keeps pybind11's translation:
// std::invalid_argument -> ValueError, std::out_of_range -> IndexError, other standard
// exceptions -> RuntimeError, std::bad_alloc -> MemoryError.
void registerErrorTranslation() {
    pybind11::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const NES::FileError& refused) {
            // A reason of lumetra's own, and the path (None when there is none).
            const pybind11::object path = refused.path().empty()
                                              ? pybind11::object(pybind11::none())
                                              : pybind11::object(decodePath(refused.path()));
            pybind11::object arguments = pybind11::make_tuple(refused.code().value(), refused.reason(), path);
            PyErr_SetObject(PyExc_OSError, arguments.ptr());
        } catch (const std::system_error& failure) {
            if (failure.code().category() != std::generic_category() &&
                failure.code().category() != std::system_category())
                throw;
            const std::string text = failure.what();
            const std::string reason = failure.code().message();
            // what() is "<path>: <reason>"; the path is what precedes the reason.
            std::string path = text;
            const std::string suffix = ": " + reason;
            if (path.size() >= suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                path.resize(path.size() - suffix.size());
            // The path as the file system gives it (os.fsdecode): any bytes.
            pybind11::object arguments =
                pybind11::make_tuple(failure.code().value(), reason, decodePath(path));
            PyErr_SetObject(PyExc_OSError, arguments.ptr());
        }
    });
}

} // namespace lumetra_bindings
