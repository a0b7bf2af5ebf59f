#include "bindings/bindings.h"

// The module carries no documentation of its own; the stubs shipped beside it do.
PYBIND11_MODULE(lumetra, module) {
    lumetra_bindings::registerErrorTranslation();
    lumetra_bindings::bindNes(module);
    lumetra_bindings::bindController(module);
    lumetra_bindings::bindCartridgeInfo(module);
    lumetra_bindings::bindBatch(module);
}
