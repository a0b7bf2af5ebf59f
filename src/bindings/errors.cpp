#include <system_error>

#include <Python.h>

#include "bindings/bindings.h"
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
            // The path as the file system gives it (os.fsdecode), or None when there is none.
            const std::string& name = refused.path();
            pybind11::object path = name.empty()
                                        ? pybind11::none()
                                        : pybind11::reinterpret_steal<pybind11::object>(
                                              PyUnicode_DecodeFSDefaultAndSize(name.data(), name.size()));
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
            pybind11::object arguments = pybind11::make_tuple(failure.code().value(), reason, path);
            PyErr_SetObject(PyExc_OSError, arguments.ptr());
        }
    });
}

// pybind11 allocates the object of an instance without one on first use, through the type's
// operator_new hook; refusing there covers every method at once.
void refuseUninitialisedInstances(const std::type_info& type) {
    pybind11::detail::get_type_info(type)->operator_new = [](size_t) -> void* {
        throw pybind11::type_error("this object was never initialised: its __init__ did not run");
    };
}

} // namespace lumetra_bindings
