/*
 * Gives the controller's two optional replies empty bodies, so a device overrides only what it can
 * send, and finds a controller by scanning the emulator's device slots.
 */
#include "cdi/cd/CdiDiscController.h"

#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/cpu/M68kEmulator.h"

#include <cstring>

void CCdiDiscController::SlaveTransmit(uint32_t) {}

void CCdiDiscController::IkatReportDiscType() {}

CCdiDiscController* FindDiscController(const CM68kEmulator& emulator, const char* keyword) {
    for (int i = 0; i < kDeviceSlots; ++i) {
        CM68kDevice* device = emulator.GetDevice(i);
        if (device == nullptr || device->GetClass() == nullptr ||
            std::strcmp(device->GetClass()->shortName, keyword) != 0)
            continue;
        // A matching keyword does not prove the type; when the cast fails, the scan goes on.
        if (auto* controller = dynamic_cast<CCdiDiscController*>(device))
            return controller;
    }
    return nullptr;
}
