/*
 * Holds the main window's handle in an atomic, so any thread can read it, and one state word for
 * each engine. RequestStop uses a compare-exchange, so only a word reading BUSY becomes STOP and
 * an idle engine stays idle.
 */
#include "engine/common/Controller.h"

#include <atomic>

namespace Controller {
namespace {
std::atomic<HWND> g_mainWindow{nullptr};
EngineState g_ntfsState{ENGINE_IDLE};
EngineState g_fatState{ENGINE_IDLE};
EngineState g_exfatState{ENGINE_IDLE};
}  // namespace

void SetMainWindow(HWND window) { g_mainWindow = window; }

HWND MainWindow() { return g_mainWindow; }

EngineState& StateOf(Engine engine) {
    switch (engine) {
        case Engine::Ntfs: return g_ntfsState;
        case Engine::ExFat: return g_exfatState;
        // Fat, and any value outside the enum, selects the FAT word.
        case Engine::Fat: break;
    }
    return g_fatState;
}

void RequestStop() {
    for (EngineState* state : {&g_ntfsState, &g_fatState, &g_exfatState}) {
        DWORD busy = ENGINE_BUSY;
        state->compare_exchange_strong(busy, ENGINE_STOP);
    }
}

}  // namespace Controller
