#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "agent/observation.h"
#include "agent/sticky_actions.h"
#include "agent/worker_pool.h"
#include "core/nes_unit.h"

// What an agent's step does to one console: it holds the buttons for a number of frames and
// then looks at the picture and the work RAM. Only the frames the observation is made of (the
// last, and with max pooling the one before) compose their pictures.
class AgentConsole {
  public:
    static constexpr size_t ramBytes = NES::CPU::workRamBytes;

    AgentConsole(std::unique_ptr<NESUnit> unit, const NES::Observation& observation,
                 const StickyActions& sticky, bool audio, bool pictures);

    // Holds `buttons` (bit i: button i in the order A, B, Select, Start, Up, Down, Left, Right,
    // of the controller in port 0; bits 8-15 the same of the one in port 1) for `frames` frames,
    // except that a frame may keep the buttons of the frame before it (a sticky action). Then
    // writes the observation and the work RAM.
    void step(uint16_t buttons, int frames, uint8_t* observation, uint8_t* ram);
    // Puts the start snapshot back, releases the buttons, runs `noops` frames and writes the
    // observation and the work RAM.
    void restart(std::span<const uint8_t> start, int noops, uint8_t* observation, uint8_t* ram);
    // Writes the observation and the work RAM as they stand (the observation of the last step
    // again), running nothing.
    void look(uint8_t* observation, uint8_t* ram);
    // The sticky actions from now on are those of this seed.
    void seedRepeats(uint64_t seed) { sticky.seed(seed); }

    NESUnit& console() { return *unit; }

  private:
    void press(uint16_t buttons);
    void runFrame(int frame, int frames);
    NES::Observation::Picture picture();

    std::unique_ptr<NESUnit> unit;
    NES::Observation observation;
    StickyActions sticky;
    std::array<ControllerWrapper, 2> pads; // ports 0 and 1
    uint16_t held = 0;
};

// N consoles of one cartridge stepped together by a pool of threads. Each console's result
// depends only on its own inputs, never on which thread ran it or in which order.
class ConsoleBatch {
  public:
    // The most frames one step runs, and the most no-op frames a restart waits: a step runs
    // without the interpreter lock and cannot be interrupted, so it stays below about a minute of
    // frames, and a restart below about half an hour.
    static constexpr int largestFrameSkip = 3600;
    static constexpr int largestNoops = 100000;

    struct Options {
        int count = 1;
        int threads = 1;
        int frameSkip = 4;
        NES::ObservationKind kind = NES::ObservationKind::rgb;
        int height = NES::PPU::height;
        int width = NES::PPU::width;
        bool maxPool = true;
        double repeatProbability = 0.0; // of a sticky action, each frame
        bool audio = true;    // the consoles make sound (getAudio); an agent that never listens leaves it out
        bool pictures = true; // RGB pictures (getImg), made anyway for an RGB observation
    };
    // `build` makes one console of the cartridge; it is called `count` times. Throws
    // std::invalid_argument for options out of range. The start snapshot is the consoles'
    // power-on state.
    ConsoleBatch(const std::function<std::unique_ptr<NESUnit>()>& build, const Options& options);

    const Options& options() const { return settings; }
    size_t observationBytes() const { return observation.bytes(); }
    const std::vector<uint8_t>& startState() const { return start; }
    // A snapshot of this cartridge that every restart puts back from now on (checked as
    // NESUnit::setState checks it; nothing changes when it is refused).
    void setStartState(std::span<const uint8_t> state);

    // One step of every console: consoles whose `restarts` byte is non-zero restart (with
    // their `noops` count, 0 when none are given, and their sticky actions seeded from
    // `seeds` where given) instead of stepping, and those whose `keeps` byte is non-zero
    // (where `keeps` is given) neither: their observation and work RAM are written as they
    // stand. `buttons` holds one byte per console for port 0, and `secondButtons` (where given)
    // one for port 1; `observations` observationBytes() and `rams` AgentConsole::ramBytes per
    // console. Until a console is first seeded, its sticky
    // actions are those of the seed equal to its index.
    void step(const uint8_t* buttons, const uint8_t* secondButtons, const uint8_t* restarts,
              const int32_t* noops, const uint64_t* seeds, const uint8_t* keeps, uint8_t* observations,
              uint8_t* rams);

    NESUnit& console(int index) { return consoles[static_cast<size_t>(index)]->console(); }
    // Held by whoever steps the batch or reads one of its consoles.
    std::mutex& busy() { return busyLock; }

  private:
    Options settings;
    NES::Observation observation;
    std::vector<std::unique_ptr<AgentConsole>> consoles;
    std::vector<uint8_t> start;
    WorkerPool pool;
    std::mutex busyLock;
};
