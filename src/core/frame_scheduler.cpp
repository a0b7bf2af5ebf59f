#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/nes_unit.h"

// Time is counted in CPU cycles: one instruction runs, then the APU (one tick per two cycles)
// and the PPU (three dots per cycle) catch up with it. Because each catch-up compares counts,
// a step cut short by a raising callback loses nothing: the next step makes the work up.
void NESUnit::runStep() {
    cpu->step();
    apu->runUntil(cpu->cycles);
    catchUpPpu(3 * cpu->cycles);
}

void NESUnit::runFrame() {
    // Also from a per-frame callable of the run thread, where a frame run here would call the
    // callable again, and again.
    if (runThreadExists())
        throw std::runtime_error(life == Life::stopping
                                     ? "runFrame() was called while stop() is ending the run"
                                     : "runFrame() was called while the console runs on its run thread "
                                       "(start()); call stop() first");
    const int64_t frame = ppu->frameCount;
    LazySteps steps(*this);
    while (ppu->frameCount == frame) steps.step();
}

void NESUnit::skipFrame() {
    struct Unseen {
        NES::PPU& ppu;
        explicit Unseen(NES::PPU& ppu) : ppu(ppu) { ppu.unseenFrame = ppu.frameCount; }
        // A snapshot put back later may bring the same frame number again.
        ~Unseen() { ppu.unseenFrame = -1; }
    } unseen(*ppu);
    runFrame();
}

void NESUnit::catchUpPpu(int64_t targetDot) {
    // A register access inside the last instruction may have run the PPU past the frame's end.
    if (ppu->frameEndPassed) {
        ppu->frameEndPassed = false;
        endFrame();
    }
    if (ppu->debugDump) [[unlikely]] {
        while (ppu->dotCount < targetDot) {
            const int64_t frame = ppu->frameCount;
            ppu->step();
            if (ppu->frameCount != frame) endFrame();
            ppu->printRegisterDump();
        }
        return;
    }
    while (ppu->dotCount < targetDot) {
        if (ppu->runUntil(targetDot)) endFrame();
    }
}

// The step that calls it stands between two instructions, but the PPU has not caught up yet:
// the flag lets what cannot run there (setState) refuse.
void NESUnit::endFrame() {
    publishCounters();
    struct Flag {
        bool& set;
        explicit Flag(bool& set) : set(set) { set = true; }
        ~Flag() { set = false; }
    } flag(inFrameCallback);
    frameCallback();
}

// Lazy catch-up: after a step the APU and the PPU run only when the ticks and dots they owe
// reach one that the CPU could notice (APU::noticeableTick, PPU::noticeableDot); until then
// they stay behind, with what they owe noted (APU::owedCycles, PPU::owedDot), and anything
// that looks at or changes their inputs first runs what is owed (catchUp). So every tick and
// dot is processed with the same inputs, and everything the CPU sees happens at the same step,
// as under runStep, while the two units work in long runs instead of the few cycles of one
// instruction.
NESUnit::LazySteps::LazySteps(NESUnit& unit) : unit(unit), exceptionsAtStart(std::uncaught_exceptions()) {
    unit.ppu->quietUntil = unit.ppu->noticeableDot();
}

NESUnit::LazySteps::~LazySteps() {
    if (std::uncaught_exceptions() == exceptionsAtStart) {
        unit.apu->catchUp();
        unit.ppu->catchUp();
    }
    unit.apu->owedCycles = std::numeric_limits<int64_t>::min();
    unit.ppu->owedDot = std::numeric_limits<int64_t>::min();
}

void NESUnit::LazySteps::step(int64_t cycleLimit) {
    NES::APU& apu = *unit.apu;
    NES::PPU& ppu = *unit.ppu;
    NES::CPU& cpu = *unit.cpu;
    const uint16_t from = cpu.PC;
    cpu.step();
    const int64_t cycles = cpu.cycles;
    apu.owedCycles = cycles;
    if (((cycles + 1) >> 1) > apu.noticeableTick()) apu.runUntil(cycles);
    const int64_t targetDot = 3 * cycles;
    ppu.owedDot = targetDot;
    if (targetDot > ppu.quietUntil) {
        apu.catchUp(); // a frame callable may take the audio; under runStep it is complete
        unit.catchUpPpu(targetDot);
        ppu.quietUntil = ppu.noticeableDot();
        waitLoop.forget(); // the callable, or an interrupt on its way, may change what it reads
    }
    if (static_cast<uint16_t>(from - cpu.PC) <= NES::WaitLoop::longestBody &&
        !waitLoop.knownBusy(cpu.PC, from)) [[unlikely]]
        passWaiting(from, cycleLimit);
}

// A jump back that closes a waiting loop: whole iterations pass at once, up to the last one
// that ends before the next noticeable dot or tick (or, for a loop that reads PPUSTATUS, before
// the status could change), with nothing to catch up for them but the time; the steps that
// follow reach that event as the loop would have.
void NESUnit::LazySteps::passWaiting(uint16_t from, int64_t cycleLimit) {
    NES::CPU& cpu = *unit.cpu;
    NES::APU& apu = *unit.apu;
    NES::PPU& ppu = *unit.ppu;
    const int32_t period = waitLoop.observe(cpu, from);
    if (period == 0 || cpu.interruptWaiting()) return;
    int64_t lastDot = ppu.quietUntil;
    if (waitLoop.readsStatus()) {
        if (!waitLoop.statusMayBeSteady(ppu.dotCount)) return;
        lastDot = std::min(lastDot, waitLoop.statusSteadyUntil(ppu));
    }
    int64_t last = std::min(lastDot / 3, cycleLimit);
    const int64_t tick = apu.noticeableTick(); // a tick t is reached by the cycles up to 2t
    if (tick < std::numeric_limits<int64_t>::max() / 2) last = std::min(last, 2 * tick);
    const int64_t passed = (last - cpu.cycles) / period * period;
    if (passed <= 0) return;
    cpu.passCycles(passed);
    waitLoop.moved(passed);
    apu.owedCycles = cpu.cycles;
    ppu.owedDot = 3 * cpu.cycles;
}
