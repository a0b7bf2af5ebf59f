#include "bindings/bindings.h"

PYBIND11_MODULE(lumetra, module) {
    module.doc() = R"(An NES console emulator.

Build an `NES` from a cartridge image, step it with `runFrame()` (or let it run in real time
with `start()`), read the picture with `getImg()`, take audio with `getAudio()`, press buttons
through a `Controller`, and read or write the console's memories through NumPy views.)";
    module.attr("__version__") = LUMETRA_VERSION;
    lumetra_bindings::registerErrorTranslation();
    lumetra_bindings::bindOutput(module);
    lumetra_bindings::bindNes(module);
    lumetra_bindings::bindScripting(module);
    lumetra_bindings::bindController(module);
    lumetra_bindings::bindCartridgeInfo(module);
    lumetra_bindings::bindBatch(module);
}
