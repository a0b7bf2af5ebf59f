#include "bindings/initialised.h"

#include <stdexcept>

namespace lumetra_bindings {

// The class's own __init__ (the overloads pybind11 made) behind one that first refuses a built
// object. help() keeps showing the overloads' signatures and texts.
void refuseSecondInit(pybind11::object type) {
    const pybind11::object overloads = type.attr("__init__");
    const std::string doc = pybind11::str(overloads.attr("__doc__"));
    auto* const pythonType = reinterpret_cast<PyTypeObject*>(type.ptr()); // lives as long as its __init__
    pybind11::options options;
    options.disable_function_signatures();
    type.attr("__init__") = pybind11::cpp_function(
        [overloads, pythonType](pybind11::handle self, pybind11::args arguments, pybind11::kwargs keywords) {
            if (PyObject_TypeCheck(self.ptr(), pythonType) &&
                pybind11::detail::is_holder_constructed(self.ptr()))
                throw std::runtime_error(std::string(pythonType->tp_name) +
                                         ".__init__() was called on an object that is already built; make a "
                                         "new one instead");
            return overloads(self, *arguments, **keywords);
        },
        pybind11::name("init"), pybind11::is_method(type), pybind11::doc(doc.c_str()));
}

} // namespace lumetra_bindings
