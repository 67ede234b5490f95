// Class records and the class registry. Every concrete bus class describes itself by one static
// record (factory, kind, keyword, description); the system build file finds a record by the
// keyword of a bus line and lets its factory create the instance.
#pragma once

#include <cstdint>

class CM68kDevice;
class CM68kHandler;
class CM68kProcessor;

using HandlerFactory = CM68kHandler* (*)();

// Kind bits: a lookup by kind needs all of the kind's bits, so kind 0x1 matches every class.
struct ClassKind {
    static constexpr uint32_t kHandler = 0x1;
    static constexpr uint32_t kProcessor = 0x3;
    static constexpr uint32_t kDevice = 0xD;
    static constexpr uint32_t kModule = 0x25;
};

struct ClassRecord {
    HandlerFactory factory;  // returns a new instance, or null when out of memory
    uint32_t kind;           // ClassKind bits
    const char* shortName;   // bus-line keyword and default instance name
    const char* description; // text for listings
    ClassRecord* next;       // registry link
    // Class-specific word: the default address mask of a device, the call-description table of
    // an OS-9 module hook.
    union {
        uint32_t defaultMask;
        const void* callTable;
    } extra;
};

// Links the record in front of the registry; a record already registered is left where it is.
void RegisterClass(ClassRecord* record);
// Registers the machine core's own classes, in the order their keywords must be found: the
// CPU models with "mem" and "null", then the on-chip peripherals of the 68341 and SCC68070.
// The program registers the OS-9 hooks and the player's chips before calling it.
void RegisterMachineClasses();
const ClassRecord* GetClassRegistry();

// First record from the head whose kind holds every bit of `kind` and whose short name equals
// the keyword exactly; null when none.
const ClassRecord* FindClass(uint32_t kind, const char* keyword);
const ClassRecord* FindDeviceClass(const char* keyword);
const ClassRecord* FindProcessorClass(const char* keyword);
const ClassRecord* FindModuleClass(const char* keyword);
const ClassRecord* AsDeviceClass(const ClassRecord* record);

// A new instance named `name` (the record's short name when empty or null), not installed.
CM68kHandler* CreateInstance(const ClassRecord* record, const char* name);
CM68kProcessor* CreateProcessor(const ClassRecord* record, const char* name);
// As CreateInstance, with the device's mask set to the record's default mask; null when the
// record does not describe a device.
CM68kDevice* CreateDevice(const ClassRecord* record, const char* name);
