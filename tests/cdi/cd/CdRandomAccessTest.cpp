// Robustness of the CD interfaces: random bus accesses of every size to each interface's
// registers and buffer memory, on a disc whose sectors after the label are random bytes, with
// the drive ticking. The accesses raise bus errors or not; nothing may read or write outside the
// device's buffers (which the sanitizer build checks) or hang.
#include "CdTestSupport.h"

#include "cdi/cd/CdiCdicDevice.h"
#include "cdi/cd/CdiCiapDevice.h"
#include "cdi/cd/CdiDspDevice.h"
#include "cdi/cd/CdiRchipDevice.h"
#include "machine/cpu/M68kException.h"

#include <gtest/gtest.h>

#include <random>

using namespace cdtest;

namespace {

void Sweep(const ClassRecord* record, uint32_t base, uint32_t span, const char* controller,
           uint32_t seed, uint32_t from = 0) {
    CdMachine m(record, base, controller, 0x2000, "level=3 vec=64");
    ASSERT_TRUE(m.built);
    std::mt19937 rng(seed);
    SyntheticDisc disc = MakeSyntheticDisc(400);
    for (size_t i = 30; i < disc.sectors.size(); ++i) {
        if (rng() % 2 == 0)
            continue;
        for (size_t b = 12; b < 2352; ++b)
            disc.sectors[i][b] = uint8_t(rng());
        if (rng() % 2)
            disc.sectors[i][15] = 2;
    }
    ASSERT_TRUE(m.InsertDisc(disc));
    uint32_t clock = 0;
    // Values that often mean something: commands and bits.
    for (int step = 0; step < 20000; ++step) {
        const uint32_t offset = from + rng() % span;
        const int kind = int(rng() % 6);
        uint32_t value = rng();
        if (rng() % 3 == 0)
            value &= 0xFF;
        try {
            switch (kind) {
            case 0:
                m.ReadByte(base + offset);
                break;
            case 1:
                m.ReadWord(base + (offset & ~1u));
                break;
            case 2:
                m.WriteByte(base + offset, value & 0xFF);
                break;
            case 3:
                m.WriteWord(base + (offset & ~1u), value & 0xFFFF);
                break;
            case 4:
                m.WriteLong(base + (offset & ~1u), value);
                break;
            default:
                m.emu.ReadLong(base + (offset & ~1u), AccessFlags::kNoCount);
                break;
            }
        } catch (const CM68kException&) {
        }
        if (rng() % 8 == 0) {
            clock += 200000;
            m.AdvanceTo(clock);
        }
    }
}

TEST(CdRandomAccess, Cdic) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        // Registers in the last 1 KB: weigh them by sweeping only the top part sometimes.
        Sweep(&CCdiCdicDevice::s_classRecord, 0x300000, 0x4000, "slave", seed);
    }
}
TEST(CdRandomAccess, CdicRegs) {
    for (uint32_t seed = 1; seed <= 2; ++seed)
        Sweep(&CCdiCdicDevice::s_classRecord, 0x300000, 0x400, nullptr, seed * 7, 0x3C00);
}
TEST(CdRandomAccess, Dsp) {
    for (uint32_t seed = 1; seed <= 2; ++seed)
        Sweep(&CCdiDspDevice::s_classRecord, 0x300000, 0x10, "slave", seed);
}
TEST(CdRandomAccess, Ciap) {
    for (uint32_t seed = 1; seed <= 2; ++seed)
        Sweep(&CCdiCiapDevice::s_classRecord, 0x300000, 0x2600, "ikat", seed);
}
TEST(CdRandomAccess, CiapRegs) {
    for (uint32_t seed = 1; seed <= 2; ++seed)
        Sweep(&CCdiCiapDevice::s_classRecord, 0x300000, 0x80, "ikat", seed + 100, 0x2580);
}
TEST(CdRandomAccess, Rchip) {
    for (uint32_t seed = 1; seed <= 2; ++seed)
        Sweep(&CCdiRchipDevice::s_classRecord, 0x300000, 0x30, nullptr, seed);
}

} // namespace
