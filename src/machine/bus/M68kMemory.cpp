/*
 * Serves memory accesses from a host buffer of 16-bit cells. The first "size=" attribute derives
 * the address mask and allocates the buffer; later ones only move the served size within it.
 * Register accesses pass through AccessBuffer, which checks them against m_size and raises the bus
 * error outside it, while peeks and pokes by byte ignore what lies outside. The null device
 * differs only in letting accesses in without the device-path flags.
 */
#include "machine/bus/M68kMemory.h"

#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/AccessFlags.h"
#include "machine/cpu/M68kEmulator.h"

#include <new>

namespace {

CM68kHandler* CreateMemory() { return new (std::nothrow) CM68kMemory; }
CM68kHandler* CreateNullDevice() { return new (std::nothrow) CM68kNullDevice; }

// Rounds up, so a size of 1 byte is reported as 1KB and not as 0.
int KiloBytes(int64_t sizeBytes) { return static_cast<int>((sizeBytes + 1023) / 1024); }

// Reads the value of "size=": "$%x", "%dKB" or "%fMB"; -1 when none gives a size of 0 or more.
int64_t ScanSize(CStringScanner& scanner) {
    unsigned hex = 0;
    // The signed cast turns $80000000 and above negative, so the hexadecimal form does not accept
    // them.
    if (scanner.Scan("$%x", &hex) && static_cast<int32_t>(hex) >= 0)
        return static_cast<int32_t>(hex);
    int kiloBytes = 0;
    // Widened before the shift so that large counts do not overflow an int; "512KB" gives 524288.
    if (scanner.Scan("%dKB", &kiloBytes) && kiloBytes >= 0)
        return int64_t{kiloBytes} << 10;
    float megaBytes = 0;
    // Fractions are allowed: "1.5MB" gives 1572864.
    if (scanner.Scan("%fMB", &megaBytes) && megaBytes >= 0)
        return static_cast<int64_t>(double{megaBytes} * 1024 * 1024);
    return -1;
}

} // namespace

ClassRecord CM68kMemory::s_classRecord = {
    CreateMemory, ClassKind::kDevice, "mem", "Memory", nullptr, {0}};
ClassRecord CM68kNullDevice::s_classRecord = {
    CreateNullDevice, ClassKind::kDevice, "null", "Null device", nullptr, {0}};

bool CM68kMemory::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (!scanner.MatchKeyword("size=", ""))
        return CM68kDevice::ParseAttribute(scanner);
    const int64_t size = ScanSize(scanner);
    if (size < 0 || size > 0xFFFFFFFF) {
        scanner.SetCursor(start);
        return false;
    }
    if (!m_buffer) {
        // The mask needs a power of two, so the window is the smallest one that holds the size.
        // For $60000 bytes the window is $80000 and the mask $FFF80000; offsets from $60000 up
        // then fail the size check in AccessBuffer.
        uint64_t window = 1;
        while (window < static_cast<uint64_t>(size))
            window <<= 1;
        m_mask = static_cast<uint32_t>(0 - window);
        if (!Allocate(size))
            return false;
    }
    // The buffer is never reallocated here, so its contents and the mask stay. The allocated size
    // is even, so rounding up below cannot pass it.
    if (size > m_allocatedSize) {
        ErrorMessage("Cannot resize memory to %dKB", KiloBytes(size));
        return false;
    }
    // Sizes are kept even: the buffer is made of 16-bit cells.
    m_size = static_cast<uint32_t>((size + 1) & ~int64_t{1});
    // The bus uses the buffer directly, so an installed memory has to report its new size.
    if (GetEmulator() != nullptr)
        GetEmulator()->UpdateMemory(this);
    return true;
}

uint32_t CM68kMemory::AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) {
    if (flags & (AccessFlags::kDeviceRead | AccessFlags::kDeviceWrite))
        return AccessBuffer(offset, flags, value);
    RaiseBusError();
}

// Builds and fills the new buffer before replacing the old one, so a failure leaves the present
// contents and sizes in place. The mask is not touched; 3 bytes become 4, held in 2 cells.
bool CM68kMemory::Allocate(int64_t sizeBytes) {
    if (sizeBytes <= 0)
        return false;
    const int64_t even = (sizeBytes + 1) & ~int64_t{1};
    std::unique_ptr<uint16_t[]> buffer;
    if (even <= kMaxSizeBytes)
        buffer.reset(new (std::nothrow) uint16_t[static_cast<size_t>(even / 2)]);
    if (!buffer) {
        ErrorMessage("Cannot allocate %dKB of memory", KiloBytes(sizeBytes));
        return false;
    }
    for (int64_t i = 0; i < even / 2; ++i)
        buffer[i] = 0xFFFF;
    m_buffer = std::move(buffer);
    m_allocatedSize = static_cast<uint32_t>(even);
    m_size = m_allocatedSize;
    return true;
}

uint32_t CM68kMemory::AccessBuffer(uint32_t offset, uint32_t flags, uint32_t value) {
    const uint32_t size = flags & AccessFlags::kSizeMask;
    // The sum is made in 64 bits: offset $FFFFFFFE plus 4 would wrap to 2 and pass. Before
    // allocation m_size is 0, so a sized access stops here and never reaches the null buffer.
    if (uint64_t{offset} + size > m_size || ((flags & AccessFlags::kAlignCheck) && (offset & 1)))
        RaiseBusError();
    uint16_t* cell = &m_buffer[offset >> 1];
    if (flags & AccessFlags::kRead) {
        switch (size) {
        case 1:
            // With $1234 in the cell, the even offset gives $12 and the odd one $34.
            return (offset & 1) ? (*cell & 0xFFu) : (*cell >> 8u);
        case 2:
            return *cell;
        case 4:
            // The high half is widened first, because a 16-bit value would be shifted as a signed
            // int.
            return (uint32_t{cell[0]} << 16) | cell[1];
        default:
            RaiseBusError();
        }
    }
    if (flags & AccessFlags::kWrite) {
        // Null means that no owner wants to know. PokeByte does not set the flag, so loading that
        // way does not count as a change.
        if (m_modifiedFlag != nullptr)
            *m_modifiedFlag = 1;
        switch (size) {
        case 1:
            // Only the addressed half changes; the neighbouring byte shares the cell and must be
            // kept.
            if (offset & 1)
                *cell = static_cast<uint16_t>((*cell & 0xFF00) | (value & 0xFF));
            else
                *cell = static_cast<uint16_t>((*cell & 0x00FF) | ((value & 0xFF) << 8));
            return value;
        case 2:
            *cell = static_cast<uint16_t>(value);
            return value;
        case 4:
            cell[0] = static_cast<uint16_t>(value >> 16);
            cell[1] = static_cast<uint16_t>(value);
            return value;
        default:
            RaiseBusError();
        }
    }
    // An access with neither the read nor the write bit leaves the buffer alone and returns its
    // value.
    return value;
}

uint8_t CM68kMemory::PeekByte(uint32_t offset) const {
    // Also covers a memory without a buffer, whose size is 0.
    if (offset >= m_size)
        return 0xFF;
    const uint16_t cell = m_buffer[offset >> 1];
    return static_cast<uint8_t>((offset & 1) ? cell : cell >> 8);
}

void CM68kMemory::PokeByte(uint32_t offset, uint8_t value) {
    if (offset >= m_size)
        return;
    uint16_t& cell = m_buffer[offset >> 1];
    cell = (offset & 1) ? static_cast<uint16_t>((cell & 0xFF00) | value)
                        : static_cast<uint16_t>((cell & 0x00FF) | (value << 8));
}

uint32_t CM68kNullDevice::AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) {
    return AccessBuffer(offset, flags, value);
}

CM68kMemory* AllocateMemoryDevice(int64_t sizeBytes) {
    CM68kDevice* device = CreateDevice(&CM68kMemory::s_classRecord, nullptr);
    // The cast relies on the "mem" class record, whose create function makes a CM68kMemory.
    auto* memory = static_cast<CM68kMemory*>(device);
    if (memory == nullptr)
        return nullptr;
    if (!memory->Allocate(sizeBytes)) {
        // Nobody else gets this device after a failure, so it is deleted here; on success the
        // caller receives it.
        delete memory;
        return nullptr;
    }
    return memory;
}
