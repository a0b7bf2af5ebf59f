#pragma once
#include <string>

#include <pybind11/pybind11.h>

// `Class.__new__(Class)` makes an instance whose __init__ never ran: pybind11 would hand its
// methods raw memory for the missing C++ object. A method takes its object as Initialised<T>
// instead of T&, and such an instance is refused with TypeError before anything touches it.
namespace lumetra_bindings {

template <typename T> class Initialised {
  public:
    Initialised() = default;
    explicit Initialised(T& object) : object(&object) {}
    T& operator*() const { return *object; }
    T* operator->() const { return object; }

  private:
    T* object = nullptr;
};

// The object of `handle` when it is an initialised instance of T's Python class; throws
// TypeError for an instance that was never initialised, and returns null for anything else.
template <typename T> T* initialisedObject(pybind11::handle handle) {
    if (!pybind11::isinstance<T>(handle)) return nullptr;
    if (!pybind11::detail::is_holder_constructed(handle.ptr())) {
        const std::string type = pybind11::str(pybind11::type::handle_of(handle).attr("__name__"));
        throw pybind11::type_error("this " + type +
                                   " object was never initialised: its __init__ did not run");
    }
    return &handle.cast<T&>();
}

// A second __init__ on a built object is refused (pybind11 alone would ignore it).
void refuseSecondInit(pybind11::object type);

} // namespace lumetra_bindings

namespace pybind11::detail {

template <typename T> struct type_caster<lumetra_bindings::Initialised<T>> {
    PYBIND11_TYPE_CASTER(lumetra_bindings::Initialised<T>, make_caster<T>::name);

    bool load(handle source, bool) {
        T* object = lumetra_bindings::initialisedObject<T>(source);
        if (object == nullptr) return false;
        value = lumetra_bindings::Initialised<T>(*object);
        return true;
    }
};

} // namespace pybind11::detail
