#include "engine/common/Controller.h"

#include <atomic>

namespace Controller {
namespace {
std::atomic<HWND> g_mainWindow{nullptr};
EngineState g_ntfsState{ENGINE_IDLE};
EngineState g_fatState{ENGINE_IDLE};
}  // namespace

void SetMainWindow(HWND window) { g_mainWindow = window; }

HWND MainWindow() { return g_mainWindow; }

EngineState& StateOf(Engine engine) { return engine == Engine::Ntfs ? g_ntfsState : g_fatState; }

void RequestStop() {
    for (EngineState* state : {&g_ntfsState, &g_fatState}) {
        DWORD busy = ENGINE_BUSY;
        state->compare_exchange_strong(busy, ENGINE_STOP);
    }
}

}  // namespace Controller
