// Register tables built from rows written once per unit: the rows of each unit at its offset
// with its number in the texts, in unit order after the plain rows, and the end row; and the
// tables of the devices built that way.
#include "machine/bus/RegisterTable.h"
#include "machine/chips/K32cDmaDevice.h"
#include "machine/chips/K32cSimDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns a table into comparable lines, with offset and flags as two-digit hex. It stops at the
// first row without a name, so a table lacking its end row would be read past its end.
std::vector<std::string> Rows(const RegisterDescription* rows) {
    std::vector<std::string> texts;
    for (; rows->name != nullptr; ++rows) {
        char line[160];
        std::snprintf(line, sizeof line, "%02X %02X %s %s", rows->offset, rows->flags, rows->name,
                      rows->description);
        texts.emplace_back(line);
    }
    return texts;
}

TEST(RegisterTableTest, RowsPerUnitFollowThePlainRows) {
    using namespace RegisterAccess;
    CRegisterTable table;
    table.Add({
        {0x00, kWordRw, "MCR", "Module Configuration"},
    });
    // The arguments after the rows are three units, 0x20 bytes apart, numbered from 1. CR%d at
    // 0x10 therefore becomes CR1 at 0x10, CR2 at 0x30 and CR3 at 0x50; a text without %d repeats
    // unchanged.
    table.AddPerUnit(
        {
            {0x10, kByteRw, "CR%d",  "Control %d"     },
            {0x12, kLongRw, "AR%dH", "Address %d high"},
            {0x18, kByteRo, "NONE",  "No number"      },
    },
        3, 0x20, 1);
    const RegisterDescription* rows = table.GetRows();
    EXPECT_EQ(Rows(rows), (std::vector<std::string>{
                              "00 1A MCR Module Configuration",
                              "10 19 CR1 Control 1",
                              "12 1C AR1H Address 1 high",
                              "18 09 NONE No number",
                              "30 19 CR2 Control 2",
                              "32 1C AR2H Address 2 high",
                              "38 09 NONE No number",
                              "50 19 CR3 Control 3",
                              "52 1C AR3H Address 3 high",
                              "58 09 NONE No number",
                          }));
    // One plain row and three units of three rows fill indexes 0 to 9, so the end row is at 10.
    EXPECT_EQ(rows[10].flags, 0u) << "the end row";
    // A second call must neither add another end row nor move the rows.
    EXPECT_EQ(table.GetRows(), rows) << "one end row, asked again";
}

// Samples rows from both devices, whose units are numbered differently: the chip selects start at
// 0. BACS7 at 0x7C fits eight bytes per chip select: 0x40 + 7 * 8 + 4.
TEST(RegisterTableTest, DevicesNameEveryUnitsRegisters) {
    CK32cDmaDevice dma;
    CK32cSimDevice sim;
    const struct {
        const RegisterDescription* table;
        const char* name;
        uint32_t offset;
        const char* description;
    } cases[] = {
        {dma.GetRegisterTable(), "MCR1",  0x00, "Module Configuration Register 1"        },
        {dma.GetRegisterTable(), "CCR2B", 0x29, "Channel Control Register 2"             },
        {dma.GetRegisterTable(), "BTC2",  0x34, "Byte Transfer Counter Register 2"       },
        {sim.GetRegisterTable(), "SWSR",  0x27, "SIM Software Service Register"          },
        {sim.GetRegisterTable(), "AMCS0", 0x40, "SIM Address Mask Chip Select 0 Register"},
        {sim.GetRegisterTable(), "BACS7", 0x7C, "SIM Base Address Chip Select 7 Register"},
    };
    for (const auto& c : cases) {
        const RegisterDescription* row = CM68kDevice::FindRegister(c.table, c.name);
        // Stops before the row is read if the name was not found.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->offset, c.offset) << c.name;
        EXPECT_STREQ(row->description, c.description) << c.name;
    }
    EXPECT_EQ(Rows(dma.GetRegisterTable()).size(), 18u);
    // The second term is two rows, address mask and base address, for each of eight chip selects.
    EXPECT_EQ(Rows(sim.GetRegisterTable()).size(), 17u + 16u);
}

} // namespace
