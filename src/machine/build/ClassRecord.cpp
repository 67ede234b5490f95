/*
 * Keeps the class records in one linked list and creates bus objects from them. Registration
 * pushes records at the head, lookups walk from the head and take the first match, and the create
 * functions call the record's factory, then name the instance and tie it to its record.
 * Registration must come before any lookup that relies on it. The caller owns what the create
 * functions return.
 */
#include "machine/build/ClassRecord.h"

#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/chips/K32cDevice.h"
#include "machine/chips/K32cDmaDevice.h"
#include "machine/chips/K32cQspmDevice.h"
#include "machine/chips/K32cSerialDevice.h"
#include "machine/chips/K32cSimDevice.h"
#include "machine/chips/K32cTimerDevice.h"
#include "machine/chips/K681UartDevice.h"
#include "machine/chips/K70cDevice.h"
#include "machine/chips/K70cDmaDevice.h"
#include "machine/chips/K70cI2cDevice.h"
#include "machine/chips/K70cLicDevice.h"
#include "machine/chips/K70cPicDevice.h"
#include "machine/chips/K70cTimerDevice.h"
#include "machine/chips/K70cUartDevice.h"
#include "machine/cpu/K00cDevice.h"
#include "machine/cpu/K08cDevice.h"
#include "machine/cpu/K10cDevice.h"
#include "machine/cpu/K20cDevice.h"
#include "machine/cpu/K40cDevice.h"
#include "machine/input/M68kInputDevice.h"

#include <cstring>

namespace {
// Head of a list linked through the records themselves, so a registered record must stay alive and
// can be in this list only once.
ClassRecord* s_registry = nullptr;
} // namespace

void RegisterClass(ClassRecord* record) {
    if (record == nullptr)
        return;
    // Linking a record twice would turn the list into a loop.
    for (const ClassRecord* r = s_registry; r != nullptr; r = r->next) {
        if (r == record)
            return;
    }
    record->next = s_registry;
    s_registry = record;
}

// Records pushed later are found first, so this order decides which class a shared keyword
// names.
void RegisterMachineClasses() {
    // The loop below pushes these one by one, so the last entry ends up at the head and is found
    // first.
    static ClassRecord* const kCoreClasses[] = {
        &CK00cDevice::s_classRecord,
        &CK08cDevice::s_classRecord,
        &CK10cDevice::s_classRecord,
        &CK20cDevice::s_classRecord,
        &CK40cDevice::s_classRecord,
        &CM68kMemory::s_classRecord,
        &CM68kInputDevice::s_classRecord,
        &CK681UartDevice::s_classRecord,
        &CM68kNullDevice::s_classRecord,
        // The 68341's modules, before the SCC68070's: the SCC68070's own "dma" and "timer".
        &CK32cDevice::s_classRecord,
        &CK32cSimDevice::s_classRecord,
        &CK32cTimerDevice::s_classRecord,
        &CK32cSerialDevice::s_classRecord,
        &CK32cDmaDevice::s_classRecord,
        &CK32cQspmDevice::s_classRecord,
        // The SCC68070 peripherals come last, so that "dma" and "timer" name them.
        &CK70cDevice::s_classRecord,
        &CK70cLicDevice::s_classRecord,
        &CK70cPicDevice::s_classRecord,
        &CK70cDmaDevice::s_classRecord,
        &CK70cI2cDevice::s_classRecord,
        &CK70cUartDevice::s_classRecord,
        &CK70cTimerDevice::s_classRecord,
    };
    for (ClassRecord* record : kCoreClasses)
        RegisterClass(record);
}

const ClassRecord* GetClassRegistry() { return s_registry; }

// All bits of the kind must be present: a processor record (0x3) is no device (0xD), because 0x3 &
// 0xD is 0x1.
const ClassRecord* FindClass(uint32_t kind, const char* keyword) {
    if (keyword == nullptr)
        return nullptr;
    for (const ClassRecord* r = s_registry; r != nullptr; r = r->next) {
        if ((r->kind & kind) == kind && r->shortName != nullptr &&
            std::strcmp(r->shortName, keyword) == 0)
            return r;
    }
    return nullptr;
}

const ClassRecord* FindDeviceClass(const char* keyword) {
    return FindClass(ClassKind::kDevice, keyword);
}

const ClassRecord* FindProcessorClass(const char* keyword) {
    return FindClass(ClassKind::kProcessor, keyword);
}

const ClassRecord* FindModuleClass(const char* keyword) {
    return FindClass(ClassKind::kModule, keyword);
}

// Returns the record itself when it holds all device bits, otherwise null, so callers can test and
// convert in one step.
const ClassRecord* AsDeviceClass(const ClassRecord* record) {
    return record != nullptr && (record->kind & ClassKind::kDevice) == ClassKind::kDevice ? record
                                                                                          : nullptr;
}

CM68kHandler* CreateInstance(const ClassRecord* record, const char* name) {
    if (record == nullptr || record->factory == nullptr)
        return nullptr;
    CM68kHandler* handler = record->factory();
    if (handler == nullptr)
        return nullptr;
    // The name is set before the caller sees the instance, because attribute overrides are looked
    // up by it.
    handler->SetName(name != nullptr && name[0] != '\0' ? name : record->shortName);
    handler->SetClass(record);
    return handler;
}

CM68kProcessor* CreateProcessor(const ClassRecord* record, const char* name) {
    if (record == nullptr || (record->kind & ClassKind::kProcessor) != ClassKind::kProcessor)
        return nullptr;
    CM68kHandler* handler = CreateInstance(record, name);
    // The kind bits are only a claim of the record; the cast checks the real class. A null handler
    // casts to null, and deleting null does nothing.
    auto* processor = dynamic_cast<CM68kProcessor*>(handler);
    if (processor == nullptr)
        delete handler;
    return processor;
}

CM68kDevice* CreateDevice(const ClassRecord* record, const char* name) {
    if (AsDeviceClass(record) == nullptr)
        return nullptr;
    CM68kHandler* handler = CreateInstance(record, name);
    auto* device = dynamic_cast<CM68kDevice*>(handler);
    if (device == nullptr) {
        delete handler;
        return nullptr;
    }
    // The extra word is a union, and the mask is the valid member only for device records, which
    // the test at the top has ensured.
    device->SetMask(record->extra.defaultMask);
    return device;
}
