#pragma once
#include <string>

#include <pybind11/pybind11.h>

// A path argument as the operating system takes it, by os.fsencode's rules: str (encoded with
// the file system encoding and its surrogateescape handler, so names that are not UTF-8 come
// back as they were), bytes, bytearray, or any os.PathLike.
namespace lumetra_bindings {

struct FsPath {
    std::string bytes;
};

// The path as Python shows it, by os.fsdecode's rules.
inline pybind11::str decodePath(const std::string& path) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (text == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::str>(text);
}

} // namespace lumetra_bindings

namespace pybind11::detail {

template <> struct type_caster<lumetra_bindings::FsPath> {
    PYBIND11_TYPE_CASTER(lumetra_bindings::FsPath, const_name("os.PathLike | str | bytes"));

    bool load(handle source, bool) {
        if (PyByteArray_Check(source.ptr())) {
            value.bytes.assign(PyByteArray_AS_STRING(source.ptr()), PyByteArray_GET_SIZE(source.ptr()));
            return true;
        }
        object path = reinterpret_steal<object>(PyOS_FSPath(source.ptr()));
        if (!path) {
            PyErr_Clear(); // not a path: another overload may take it
            return false;
        }
        if (PyUnicode_Check(path.ptr())) {
            path = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
            if (!path) throw error_already_set(); // a str the file system encoding cannot hold
        }
        value.bytes.assign(PyBytes_AS_STRING(path.ptr()), PyBytes_GET_SIZE(path.ptr()));
        return true;
    }
};

} // namespace pybind11::detail
