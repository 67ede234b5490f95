// Robustness of the board devices: random bus accesses of every size to each device's window,
// mixed with host pointer moves, key events and the passing of time (polls), and for the SCSI
// controller with a disk target on its bus. The accesses raise bus errors or not; nothing may
// read or write outside the devices' state (which the sanitizer build checks) or hang, and the
// devices still answer as after a reset once the machine is reset.
#include "BoardTestSupport.h"

#include "cdi/board/CdiHostDevice.h"
#include "cdi/board/CdiIkatDevice.h"
#include "cdi/board/CdiNvrDevice.h"
#include "cdi/board/CdiPauxDevice.h"
#include "cdi/board/CdiRclkDevice.h"
#include "cdi/board/CdiScsiDevice.h"
#include "cdi/board/CdiScsiDmaDevice.h"
#include "cdi/board/CdiScsiRamDevice.h"
#include "cdi/board/CdiSlaveDevice.h"
#include "cdi/board/ScsiDisk.h"
#include "machine/chips/ScsiBus.h"
#include "machine/cpu/M68kException.h"
#include "machine/sinks/Keyboard.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Drives board devices with pseudo-random bus traffic to show that no sequence of accesses crashes
// or hangs them. Sweep does the work: for 10000 steps it makes one access in the given window,
// then sometimes moves the pointer, sends a key or advances the clock. The tests build a fresh
// BoardMachine for each seed, add the devices, reset the bus and sweep each window. The input
// controllers are reset again afterwards and one register is compared with its reset value; the
// other tests pass by reaching their end.
class HostPointer : public CPointer {};
class HostKeyboard : public CKeyboard {};

// Random accesses at base + [from, from + span), with pointer and key events on the ports.
void Sweep(BoardMachine& machine, uint32_t base, uint32_t from, uint32_t span, uint32_t seed,
           CPointerPort* pointerPort, CKeyboardPort* keyboardPort) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // The seed alone decides the sequence, so a failing run can be repeated with the same build
    // from the seed in the trace.
    std::mt19937 rng(seed);
    HostPointer pointer;
    HostKeyboard keyboard;
    if (pointerPort != nullptr)
        pointerPort->SetPointer(&pointer);
    if (keyboardPort != nullptr)
        keyboardPort->SetKeyboard(&keyboard);
    CM68kEmulator& emu = machine.emu;
    uint32_t clock = 0;
    for (int step = 0; step < 10000; ++step) {
        // The first address always lies in the window: base 0x300000, from 0 and span 8 give
        // 0x300000 to 0x300007.
        const uint32_t address = base + from + rng() % span;
        uint32_t value = rng();
        // A third of the values keep just the low byte, so word and long writes also see small
        // numbers, which full 32-bit draws would hardly ever give.
        if (rng() % 3 == 0)
            value &= 0xFF;
        // A refused access raises a CM68kException, which is an accepted outcome here; an
        // exception of another type still ends the test. Values read are dropped, since only
        // survival counts.
        try {
            switch (rng() % 8) {
            case 0:
                emu.ReadDataByte(address, AccessFlags::kNoCount);
                break;
            case 1:
                // The 68000 allows word and long accesses at even addresses only, so bit 0 is
                // cleared. A long at the end of the window still runs past it: with span 8,
                // address 0x300007 becomes 0x300006 and covers bytes up to 0x300009.
                emu.ReadWord(address & ~1u, AccessFlags::kNoCount);
                break;
            case 2:
            case 3:
                emu.WriteDataByte(address, value & 0xFF, AccessFlags::kNoCount);
                break;
            case 4:
                emu.WriteWord(address & ~1u, value & 0xFFFF, AccessFlags::kNoCount);
                break;
            case 5:
                emu.ReadLong(address & ~1u, AccessFlags::kNoCount);
                break;
            case 6:
                emu.WriteLong(address & ~1u, value, AccessFlags::kNoCount);
                break;
            default:
                emu.ReadDataByte(address, AccessFlags::kPeek);
                break;
            }
        } catch (const CM68kException&) {
        }
        // Each event has a chance of 1 in 16, about 625 times in a sweep; the other 13 outcomes do
        // nothing.
        switch (rng() % 16) {
        case 0:
            // Coordinates run from -500 to 1499, so negative and very large positions are reported
            // too, with each mix of the four low state bits.
            pointer.SetState(int32_t(rng() % 2000) - 500, int32_t(rng() % 2000) - 500, rng() % 16);
            if (pointerPort != nullptr)
                pointerPort->NotifyPointer();
            break;
        case 1:
            if (keyboardPort != nullptr)
                keyboardPort->NotifyKey(int(rng() % 0x4000), rng() % 2
                                                                 ? CKeyboardPort::kKeyPressed
                                                                 : CKeyboardPort::kKeyReleased);
            break;
        case 2:
            // The clock never goes back within a sweep, and it cannot wrap: even 10000 steps of
            // 399999 stay below 2^32.
            clock += rng() % 400000;
            script::AdvanceClockTo(emu, clock);
            break;
        default:
            break;
        }
    }
    // The pointer and the keyboard are locals of this function while the ports live on in the
    // device, so both must be detached before returning.
    if (pointerPort != nullptr)
        pointerPort->SetPointer(nullptr);
    if (keyboardPort != nullptr)
        keyboardPort->SetKeyboard(nullptr);
}

constexpr uint32_t kBase = 0x300000;

class BoardRandomAccessTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_levels;
    ScratchFiler m_files;
};

TEST_F(BoardRandomAccessTest, InputControllers) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        {
            BoardMachine machine;
            auto* slave = machine.Add<CCdiSlaveDevice>(CCdiSlaveDevice::s_classRecord, kBase,
                                                       "ver=2100 level=4 vec=80");
            ASSERT_NE(slave, nullptr);
            machine.BusReset();
            Sweep(machine, kBase, 0, 8, seed, &slave->GetPointerPort(), &slave->GetKeyboardPort());
            // The sweep leaves the registers in an unknown state; only after this reset does the
            // read below have a fixed answer.
            machine.BusReset();
            EXPECT_EQ(machine.emu.ReadDataByte(kBase + 5, AccessFlags::kNoCount), 0xFFu);
        }
        {
            BoardMachine machine;
            auto* ikat = machine.Add<CCdiIkatDevice>(CCdiIkatDevice::s_classRecord, kBase,
                                                     "ver=50 level=4 vec=80");
            ASSERT_NE(ikat, nullptr);
            machine.BusReset();
            Sweep(machine, kBase, 0, 0x20, seed, &ikat->GetPointerPort(), &ikat->GetKeyboardPort());
            machine.BusReset();
            EXPECT_EQ(machine.emu.ReadDataByte(kBase + 0x15, AccessFlags::kNoCount), 0x11u);
        }
        {
            BoardMachine machine;
            auto* paux =
                machine.Add<CCdiPauxDevice>(CCdiPauxDevice::s_classRecord, kBase, "level=3 vec=77");
            ASSERT_NE(paux, nullptr);
            machine.BusReset();
            // No keyboard port is passed for this device, so the key events of the sweep do
            // nothing.
            Sweep(machine, kBase, 0, 2, seed, &paux->GetPointerPort(), nullptr);
            machine.BusReset();
            EXPECT_EQ(machine.emu.ReadDataByte(kBase, AccessFlags::kNoCount), 0xFFu);
        }
    }
}

TEST_F(BoardRandomAccessTest, ClocksNvramAndHost) {
    MessageCapture capture; // the NVRAM has no file to load
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        BoardMachine machine;
        ASSERT_NE(machine.Add<CCdiRclkDevice>(CCdiRclkDevice::s_classRecord, kBase), nullptr);
        ASSERT_NE(machine.Add<CCdiNvrDevice>(CCdiNvrDevice::s_classRecord, 0x400000, "size=2KB"),
                  nullptr);
        ASSERT_NE(machine.Add<CCdiHostDevice>(CCdiHostDevice::s_classRecord, 0x500000), nullptr);
        machine.BusReset();
        Sweep(machine, kBase, 0, 0x20, seed, nullptr, nullptr);
        // The window is 4096 bytes, twice the 2 KB given in the size attribute.
        Sweep(machine, 0x400000, 0, 2 * 2048, seed, nullptr, nullptr);
        // Starts at 0x1100 and ends at 0x1FFF, which takes in the console block and the
        // identification bytes of the host device.
        Sweep(machine, 0x500000, 0x1100, 0xF00, seed, nullptr, nullptr);
    }
}

TEST_F(BoardRandomAccessTest, ScsiControllerWithADisk) {
    const std::string image(64 * 512, '\x5A');
    m_files.Dir().Write("disk.img", image);
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        BoardMachine machine;
        auto* scsi =
            machine.Add<CCdiScsiDevice>(CCdiScsiDevice::s_classRecord, 0x300000, "level=2 vec=70");
        auto* dma = machine.Add<CCdiScsiDmaDevice>(CCdiScsiDmaDevice::s_classRecord, 0x340000);
        auto* ram = machine.Add<CCdiScsiRamDevice>(CCdiScsiRamDevice::s_classRecord, 0x320000);
        ASSERT_NE(scsi, nullptr);
        ASSERT_NE(dma, nullptr);
        ASSERT_NE(ram, nullptr);
        CScsiBus bus;
        CScsiDisk disk;
        disk.SetId(0);
        disk.CScsiPort::SetName("scsidisk0");
        disk.SetImageFile(m_files.Dir().Path("disk.img").c_str());
        bus.Attach(scsi);
        bus.Attach(&disk);
        machine.BusReset();
        // The controller's registers, most often, then the DMA engine's and the buffer.
        Sweep(machine, 0x300000, 0, 0x10, seed, nullptr, nullptr);
        // Adding 10, 20 and 30 to the seed gives each sweep of this machine its own sequence; the
        // seeds 1 and 2 never lead to the same one.
        Sweep(machine, 0x340000, 0, 0x38002, seed + 10, nullptr, nullptr);
        // The window ends where the DMA engine's begins, so a long at 0x33FFFE reaches into both.
        Sweep(machine, 0x320000, 0, 0x20000, seed + 20, nullptr, nullptr);
        // The controller is swept again now that the DMA engine and the buffer hold random
        // contents.
        Sweep(machine, 0x300000, 0, 0x10, seed + 30, nullptr, nullptr);
        // The controller belongs to the machine, which outlives the bus declared after it, so the
        // two are parted first.
        bus.Detach(scsi);
        bus.Detach(&disk);
    }
}

} // namespace
