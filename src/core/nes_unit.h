#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "apu/apu.h"
#include "cartridge/rom.h"
#include "common/ntsc.h"
#include "core/idle_loop.h"
#include "core/image_source.h"
#include "core/register_loop.h"
#include "core/wait_loop.h"
#include "cpu/cpu.h"
#include "input/controller.h"
#include "persistence/battery.h"
#include "persistence/save_name.h"
#include "ppu/ppu.h"

namespace NES {
class Serializer;
}

// The whole console: it owns the CPU, PPU, APU and cartridge and wires them together.
class NESUnit {
  public:
    static constexpr int32_t defaultClockSpeed = NES::ntscClockRate;

    // nes_unit.cpp
    NESUnit(const CartridgeImage& image, int32_t clockSpeed);
    explicit NESUnit(int32_t clockSpeed);
    ~NESUnit();
    NESUnit(const NESUnit&) = delete;
    NESUnit& operator=(const NESUnit&) = delete;

    // Safe on any thread: the counters themselves when no other thread is stepping, else their
    // values when that thread last finished a frame or let the console go.
    int64_t cycleCount();
    int64_t frameCount();
    // Attaches a controller record to port 0 or 1; other ports are refused (std::invalid_argument).
    void setController(const ControllerWrapper& controller, int port);
    // Save states in `saveDir`, one file per slot. A missing slot loads nothing and gives false;
    // a file that is not a save state throws std::invalid_argument and changes nothing; without
    // a usable save folder both throw NES::FileError saying why.
    void saveState(int32_t slot);
    bool loadState(int32_t slot);
    // Takes `folder` only when it is an existing folder.
    bool setSaveDir(const std::string& folder);
    // Where save states go, or would go if the folder could be made.
    std::string getSaveDir() const { return saveDir.path; }

    // frame_scheduler.cpp
    void runStep();
    void runFrame();
    // runFrame for a frame nobody will see: its picture is neither composed nor published
    // (the published one stays), while everything else comes out exactly as with runFrame.
    void skipFrame();

    // snapshot.cpp
    // The whole console as a snapshot: `allocate(size)` gives the memory for its `size` bytes.
    // The APU and the PPU are caught up first (settle), which changes nothing a program sees.
    void getState(const std::function<uint8_t*(size_t)>& allocate);
    // Puts a snapshot of this cartridge back. A snapshot that is not one, of another cartridge
    // or version, of the wrong length or damaged throws std::invalid_argument, saying which,
    // and changes nothing; inside a per-frame callable it throws std::runtime_error.
    void setState(std::span<const uint8_t> state);

    // run_thread.cpp
    // The life of the run thread. Every change happens under one lock, together with the
    // `running` flag the thread tests:
    //   idle     --start-->  running  --stop-->  stopping  --joined-->  idle
    //   any      --interpreter exit or destruction (joined)-->  ended
    enum class Life : uint8_t { idle, running, stopping, ended };
    // Runs the console on its own thread, paced to the clock rate, until stop(). Throws
    // std::runtime_error when a run thread already exists, inside a step (a per-frame callable)
    // and once the console has ended.
    void start();
    // Ends and joins the run thread, then writes battery RAM. Throws std::runtime_error when
    // there was no thread to end, or when called from inside a step (a per-frame callable), and
    // NES::FileError or std::system_error when battery RAM cannot be written.
    void stop();
    // For the interpreter's exit: stops and joins a running console as stop() does, quietly when
    // it is not running, writes battery RAM as saveBattery(whenChanged) does, and lets the
    // console never start again.
    void stopForExit();
    // Writes battery RAM (battery cartridges only): always, or `whenChanged` only when it differs
    // from what was last loaded or written. Returns whether it wrote; throws as stop() does.
    enum class BatteryWrite : uint8_t { always, whenChanged };
    bool saveBattery(BatteryWrite when = BatteryWrite::always);
    void setPaused(bool pause);
    // Whether a run thread exists (started and not yet joined by stop).
    bool runThreadExists() const {
        const Life now = life.load();
        return now == Life::running || now == Life::stopping;
    }
    // The run thread's own destruction of its console (the last reference dropped by a
    // per-frame callable): the thread deletes the object once it has left its step.
    void deleteWhenRunEnds();
    // Ends and joins the run thread, if there is one, writing nothing (destruction, collection).
    void haltRunThread();

    // The console to one thread for as long as an Access lives: the run thread holds it while
    // it steps (never while it sleeps), and every script call that changes emulation state
    // takes it, so the two never interleave. A thread that already holds it (a per-frame
    // callable running inside a step) passes through.
    class Access {
      public:
        explicit Access(NESUnit& unit);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

      private:
        NESUnit& unit;
        bool nested;
    };
    // True on the thread that is stepping the console right now (inside an Access).
    bool callerHoldsConsole() const { return consoleHolder.load() == std::this_thread::get_id(); }

    // A fork of the process while the run thread may run. Before it, the forking thread holds the
    // console still between two steps, with no start or stop under way (it waits for both, so it
    // must hold nothing a step may need); after it, the parent lets everything go on, while the
    // child, where the run thread and every other thread do not exist, takes the console over
    // as a stopped one.
    void holdForFork();
    void releaseAfterFork();
    void adoptAfterFork();

    // What the console was built from, so that a copy can be built the same way (pickling): the
    // image with the name its save folders derive from, or none for the built-in empty cartridge.
    std::optional<CartridgeImage> cartridgeImage;

    int64_t startTime = 0;
    std::function<void()> frameCallback = [] {};
    std::atomic<int64_t> pauseStart{0};
    NES::SaveFolder saveDir;
    NES::SaveFolder batteryDir;
    std::array<ControllerWrapper, 2> defaultControllers{};
    std::unique_ptr<NES::CPU> cpu;
    std::unique_ptr<NES::PPU> ppu;
    std::unique_ptr<NES::APU> apu;
    std::unique_ptr<NES::ROM> rom;
    // Battery RAM as last loaded or written.
    std::array<uint8_t, NES::batteryBytes> batteryKept{};
    // False: battery RAM is read at construction but never written (saveBattery writes nothing).
    bool writeBattery = true;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<int64_t> pausedTotal{0};
    std::thread runThread;
    // Receives an exception that ended the run loop (a raising per-frame callable), on the run
    // thread while it still holds the console; without one the loop just ends.
    std::function<void(std::exception_ptr)> reportRunFailure;

  private:
    void buildComponents(int32_t clockSpeed);
    void buildApu(int32_t clockSpeed);
    void attachDefaultControllers();
    void mountCartridge(std::unique_ptr<NES::ROM> cartridge);

    // snapshot.cpp
    static uint64_t cartridgeDigest(const NES::ROM& cartridge);
    void walkUnits(NES::Serializer& serializer);
    void settle();
    uint64_t romDigest = 0; // cartridgeDigest of `rom`, fixed at construction

    // frame_scheduler.cpp
    // Runs the PPU up to `targetDot`, calling frameCallback at each frame end.
    void catchUpPpu(int64_t targetDot);
    void endFrame();
    bool inFrameCallback = false;
    // Steps as runStep does, but with the APU and the PPU caught up lazily (see
    // frame_scheduler.cpp).
    class LazySteps {
      public:
        explicit LazySteps(NESUnit& unit);
        // Leaves the APU and the PPU where runStep would have: caught up, or cut short with
        // the step that a raising callable ended.
        ~LazySteps();
        LazySteps(const LazySteps&) = delete;
        LazySteps& operator=(const LazySteps&) = delete;
        // One instruction; when it closes a waiting loop, also the loop's further iterations
        // that end by `cycleLimit` and before the next event that could end the wait.
        void step(int64_t cycleLimit = std::numeric_limits<int64_t>::max());

      private:
        // Returns false when the jump back does not close a waiting loop.
        bool passWaiting(uint16_t from, int64_t cycleLimit);
        void passIdle(uint16_t from, int64_t cycleLimit);
        void runComputing(uint16_t from, int64_t cycleLimit);
        void runPlain(uint16_t& from, uint32_t accesses, int64_t cycleLimit);
        bool mayWait(uint16_t from) const;
        bool closesIdleLoop(uint16_t from) const;
        bool mayCompute(uint16_t from) const;
        // The last cycle that a loop's iterations may reach, by `cycleLimit`, before the dot
        // `lastDot` and the APU's next noticeable tick.
        int64_t lastQuietCycle(int64_t lastDot, int64_t cycleLimit) const;
        int64_t pass(int64_t period, int64_t last);
        void oweCpuTime();

        NESUnit& unit;
        int exceptionsAtStart;
        NES::WaitLoop waitLoop;
        NES::IdleLoop idleLoop;
        NES::RegisterLoop registerLoop;
    };

    // run_thread.cpp
    std::unique_lock<std::mutex> takeLifecycle();
    void endRun(std::unique_lock<std::mutex>& lifecycle, Life next);
    void runLoop();
    int64_t runBurst();
    int64_t paceTarget() const;
    int64_t lastCycleDueBy(int64_t now) const;
    void sleepUntil(int64_t target);
    void waitWhilePaused();
    void waitForHandOff();
    void wakeRunThread();
    // The counters for readers on other threads (cycleCount, frameCount), published by the
    // stepping thread whenever it takes or lets go of the console and at every frame end.
    void publishCounters();
    int64_t readCounter(const int64_t& counter, const std::atomic<int64_t>& published);

    int64_t startCycle = 0; // `cycles` when the run thread first took the console
    std::mutex consoleLock;
    std::atomic<std::thread::id> consoleHolder{};
    std::atomic<int> consoleWaiters{0};
    // Guards the pause fields against each other and carries every wake-up of the run thread
    // (resume, stop, a script call's turn); never held while waiting for anything else.
    std::mutex signalLock;
    std::condition_variable wakeSignal;
    // Orders start, stop, exit and destruction; stop holds it while it joins.
    std::mutex lifecycleLock;
    std::atomic<Life> life{Life::idle};
    std::atomic<int64_t> publishedCycles{0};
    std::atomic<int64_t> publishedFrames{0};
    std::atomic<bool> deleteOnExit{false};
    std::optional<Access> forkAccess;
    std::unique_lock<std::mutex> forkLifecycle;
};
