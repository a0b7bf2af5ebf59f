#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "apu/apu.h"
#include "cartridge/rom.h"
#include "core/image_source.h"
#include "cpu/cpu.h"
#include "input/controller.h"
#include "ppu/ppu.h"

// The whole console: it owns the CPU, PPU, APU and cartridge and wires them together.
class NESUnit {
  public:
    static constexpr int32_t defaultClockSpeed = 1789773;

    // nes_unit.cpp
    NESUnit(const std::string& romName, int32_t clockSpeed);
    NESUnit(ImageSource& romFile, int32_t clockSpeed);
    explicit NESUnit(int32_t clockSpeed);
    ~NESUnit();
    NESUnit(const NESUnit&) = delete;
    NESUnit& operator=(const NESUnit&) = delete;

    int64_t cycleCount() const { return cpu->cycles; }
    int64_t frameCount() const { return ppu->frameCount; }
    // Attaches a controller record to port 0 or 1; other ports are refused (std::invalid_argument).
    void setController(const ControllerWrapper& controller, int port);

    // frame_scheduler.cpp
    void runStep();
    void runFrame();

    int64_t startTime = 0;
    std::function<void()> frameCallback = [] {};
    int64_t pauseStart = 0;
    std::string saveDir;
    std::string batteryDir;
    std::array<ControllerWrapper, 2> defaultControllers{};
    std::unique_ptr<NES::CPU> cpu;
    std::unique_ptr<NES::PPU> ppu;
    std::unique_ptr<NES::APU> apu;
    std::unique_ptr<NES::ROM> rom;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    int64_t pausedTotal = 0;
    std::thread runThread;

  private:
    void buildComponents(int32_t clockSpeed);
    void buildApu(int32_t clockSpeed);
    void attachDefaultControllers();
    void mountCartridge(std::unique_ptr<NES::ROM> cartridge);
    void printRegisterDump() const;
};
