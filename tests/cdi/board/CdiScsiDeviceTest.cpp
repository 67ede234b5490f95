// The SCSI controller, its DMA engine and buffer memory: arbitration, selection, the computed
// status registers, a whole READ(10) against a disk image with the command sent by the processor
// and the data moved by DMA, phase mismatch, DMA counts and the buffer's wrap, interrupts and the
// trace of the driver's command.
#include "BoardTestSupport.h"

#include "cdi/board/CdiScsiDevice.h"
#include "cdi/board/CdiScsiDmaDevice.h"
#include "cdi/board/CdiScsiRamDevice.h"
#include "cdi/board/ScsiDisk.h"
#include "machine/chips/ScsiBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using script::kFault;
using script::kNoIrq;
using script::Op;
using script::ScriptRow;
using L = ScsiLine;

constexpr uint32_t kScsi = 0x3F0000;
constexpr uint32_t kDma = 0x380000;
constexpr uint32_t kRam = 0x400000;
constexpr uint32_t kStorage = 0x1000; // the driver's static storage in RAM
constexpr uint32_t kIrq = script::Irq(2, 70);

// Controller registers.
constexpr uint32_t ODR = 0x0, CSD = 0x0, ICR = 0x2, MR2 = 0x4, TCR = 0x6, CSB = 0x8, BSR = 0xA,
                   IDR = 0xC, SDI = 0xE, RPI = 0xE;

std::string ImageBytes(size_t blocks) {
    std::string image(blocks * 512, '\0');
    for (size_t n = 0; n < image.size(); ++n)
        image[n] = char((n / 512 * 7 + n) & 0xFF);
    return image;
}

// The processor sends a command byte by byte: data on ODR, then ACK up and down.
std::vector<ScriptRow> SendCommand(const std::vector<uint8_t>& bytes) {
    std::vector<ScriptRow> rows = {
        {0, Op::WB, TCR, 0x02, 0}
    };
    for (uint8_t byte : bytes) {
        rows.push_back({0, Op::RB, CSB, 0, 0x68}); // BSY REQ CDN
        rows.push_back({0, Op::WB, ODR, byte, 0});
        rows.push_back({0, Op::WB, ICR, 0x11, 0}); // ACK and the data bus
        rows.push_back({0, Op::WB, ICR, 0x01, 0});
    }
    return rows;
}

// A link that hands out counting bytes and keeps what it is given.
class CountingLink : public CM68kDmaLink {
  public:
    uint8_t ReadByte() override { return next++; }
    void WriteByte(uint8_t value) override { written.push_back(value); }
    uint8_t next = 1;
    std::vector<uint8_t> written;
};

class CdiScsiDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(m_scsi, nullptr);
        ASSERT_NE(m_dma, nullptr);
        ASSERT_NE(m_ram, nullptr);
        m_files.Dir().Write("disk.img", m_image);
        m_disk.SetId(0);
        m_disk.CScsiPort::SetName("scsidisk0");
        m_disk.SetImageFile(m_files.Dir().Path("disk.img").c_str());
        m_bus.Attach(m_scsi);
        m_bus.Attach(&m_disk);
        m_machine.AddRam(0, 0x10000);
        m_machine.BusReset();
    }
    void TearDown() override { m_bus.Detach(m_scsi); }
    void Scsi(const std::vector<ScriptRow>& rows) { m_machine.Run(kScsi, rows); }
    // Arbitrates with id 7 and selects the disk.
    void Select() {
        Scsi({
            {0, Op::WB, ODR, 0x80, 0},
            {0, Op::WB, MR2, 0x01, 0}, // arbitrate
            {0, Op::WB, ODR, 0x81, 0},
            {0, Op::WB, ICR, 0x0D, 0}, // BSY SEL and the data bus: select
            {0, Op::WB, MR2, 0x00, 0},
            {0, Op::WB, ICR, 0x00, 0}, // SEL released: the disk asks for its command
        });
    }
    uint8_t RamByte(uint32_t n) const { return uint8_t(m_ram->GetBuffer()[n] >> 8); }

    QuietTraceLevels m_levels;
    ScratchFiler m_files;
    const std::string m_image = ImageBytes(64);
    BoardMachine m_machine;
    CCdiScsiDevice* m_scsi =
        m_machine.Add<CCdiScsiDevice>(CCdiScsiDevice::s_classRecord, kScsi, "level=2 vec=70");
    CCdiScsiDmaDevice* m_dma =
        m_machine.Add<CCdiScsiDmaDevice>(CCdiScsiDmaDevice::s_classRecord, kDma);
    CCdiScsiRamDevice* m_ram =
        m_machine.Add<CCdiScsiRamDevice>(CCdiScsiRamDevice::s_classRecord, kRam);
    CScsiBus m_bus;
    CScsiDisk m_disk;
};

TEST_F(CdiScsiDeviceTest, ThePortJoinsTheMachine) {
    EXPECT_EQ(m_machine.emu.FindDataPortByType(&kScsiPortType, 0), static_cast<CPort*>(m_scsi));
    EXPECT_EQ(static_cast<CPort*>(m_scsi)->GetDescription(), "SCSI Host");
    EXPECT_EQ(m_scsi->GetId(), CScsiPort::kNoId);
    EXPECT_EQ(m_scsi->GetDmaLink().GetChannel(), m_dma->GetChannel());
    EXPECT_FALSE(m_scsi->GetDmaLink().IsConnected());
}

TEST_F(CdiScsiDeviceTest, ArbitrationAndSelectionWithAttention) {
    Scsi({
        {0, Op::WB, ODR, 0x80, 0   },
        {0, Op::WB, MR2, 0x01, 0   },
        {0, Op::RB, ICR, 0,    0x40}, // arbitration in progress
        {0, Op::RB, CSD, 0,    0x80},
        {0, Op::RB, CSB, 0,    0x40}, // BSY
        {0, Op::WB, ICR, 0x02, 0   }, // ATN first
        {0, Op::RB, ICR, 0,    0x42},
        {0, Op::WB, ODR, 0x81, 0   },
        {0, Op::WB, ICR, 0x07, 0   }, // SEL ATN and the data bus
    });
    EXPECT_EQ(m_bus.GetLines(nullptr, L::kAll), L::kBsy | L::kSel | L::kAtn | L::kOut);
    EXPECT_EQ(m_bus.GetTarget(), &m_disk);
    Scsi({
        {0, Op::RB, CSB, 0, 0x42}, // BSY SEL
        {0, Op::RB, BSR, 0, 0x08}, // phase match: TCR 0, and no REQ shows a phase
    });
}

TEST_F(CdiScsiDeviceTest, LostArbitration) {
    CScsiPort other;
    other.SetName("other");
    m_bus.Attach(&other);
    ASSERT_TRUE(m_bus.Acquire(&other, L::kBsy, 0x40));
    Scsi({
        {0, Op::WB, ODR, 0x80, 0   },
        {0, Op::WB, MR2, 0x01, 0   },
        {0, Op::RB, ICR, 0,    0x60}, // in progress and lost
        {0, Op::RB, CSD, 0,    0xC0}, // both ids on the bus
        {0, Op::WB, MR2, 0x00, 0   },
        {0, Op::RB, ICR, 0,    0x00},
    });
    m_bus.Detach(&other);
}

TEST_F(CdiScsiDeviceTest, AReadByDmaEndsAtItsCount) {
    Select();
    // READ(10) of block 3, count 2: the disk asks for 6 and then 4 command bytes.
    Scsi(SendCommand({0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0}));
    m_machine.Run(kRam, {
                            {0, Op::WB, 0x10000, 0x00, 0}
    }); // LCNT, through the RAM's window
    m_machine.Run(kDma, {
                            {0, Op::WW, 0x10000, 0x0400, 0},
                            {0, Op::WB, 0x30001, 0x00,   0}, // controller to buffer
    });
    Scsi({
        {0, Op::RB,  CSB, 0,    0x64  }, // BSY REQ ION: data in
        {0, Op::WB,  TCR, 0x01, 0     },
        {0, Op::WB,  MR2, 0x0A, 0     }, // DMA, interrupt at its end
        {0, Op::Irq, 13,  0,    kNoIrq},
        {0, Op::WB,  SDI, 0x00, 0     },
        {0, Op::Irq, 13,  0,    kIrq  },
        {0, Op::RB,  BSR, 0,    0x91  }, // end of DMA, interrupt, ACK still held
    });
    for (uint32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(RamByte(i), uint8_t(m_image[1536 + i])) << i;
    EXPECT_EQ(m_ram->GetBuffer()[0] & 0xFF, 0xFF) << "low bytes keep 0xFF";
    EXPECT_EQ(RamByte(1024), 0xFF) << "nothing past the count";
    EXPECT_EQ(m_dma->GetCnt(), 0);
    // The processor ends the DMA, lets ACK go and takes the status byte by hand.
    Scsi({
        {0, Op::Ack, 13,  0,    kIrq},
        {0, Op::WB,  MR2, 0x00, 0   },
        {0, Op::WB,  ICR, 0x00, 0   },
        {0, Op::RB,  CSB, 0,    0x6C}, // BSY REQ CDN ION: status
        {0, Op::WB,  TCR, 0x03, 0   },
        {0, Op::WB,  ICR, 0x10, 0   },
        {0, Op::RB,  CSD, 0,    0x00}, // good
        {0, Op::WB,  ICR, 0x00, 0   },
    });
    EXPECT_EQ(m_bus.GetLines(nullptr, L::kAll), 0u) << "the disk freed the bus";
    EXPECT_EQ(m_bus.GetTarget(), nullptr);
}

TEST_F(CdiScsiDeviceTest, AReadByDmaStopsAtAPhaseMismatch) {
    Select();
    Scsi(SendCommand({0x08, 0, 0, 5, 1, 0})); // READ(6) of block 5
    m_machine.Run(kRam, {
                            {0, Op::WB, 0x10000, 0x00, 0}
    });
    m_machine.Run(kDma, {
                            {0, Op::WW, 0x10000, 0x1000, 0}
    });
    Scsi({
        {0, Op::WB,  TCR, 0x01, 0   },
        {0, Op::WB,  MR2, 0x02, 0   },
        {0, Op::WB,  SDI, 0x00, 0   },
 // the data ended; the status phase does not match TCR
        {0, Op::Irq, 13,  0,    kIrq},
        {0, Op::RB,  BSR, 0,    0x10}, // interrupt, no phase match
        {0, Op::RB,  RPI, 0,    0xFF},
        {0, Op::RB,  BSR, 0,    0x00},
        {0, Op::RB,  CSB, 0,    0x6C},
    });
    EXPECT_FALSE(m_scsi->GetDmaLink().IsConnected());
    EXPECT_EQ(m_dma->GetCnt(), 0x1000 - 512);
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(RamByte(i), uint8_t(m_image[5 * 512 + i])) << i;
    // The status by DMA too: the next cause raises a new interrupt after RPI.
    m_machine.Run(kRam, {
                            {0, Op::WB, 0x10000, 0x00, 0}
    });
    m_machine.Run(kDma, {
                            {0, Op::WW, 0x10000, 0x0001, 0}
    });
    Scsi({
        {0, Op::Ack, 13,  0,    kIrq},
        {0, Op::WB,  TCR, 0x03, 0   },
        {0, Op::WB,  MR2, 0x0A, 0   },
        {0, Op::WB,  SDI, 0x00, 0   },
        {0, Op::Irq, 13,  0,    kIrq}, // end of DMA after its one byte
        {0, Op::RB,  BSR, 0,    0x91},
    });
    EXPECT_EQ(RamByte(0), 0x00) << "status good";
}

TEST_F(CdiScsiDeviceTest, ABusResetWithdrawsAnInterruptNotYetTaken) {
    Scsi({
        {0, Op::WB,  MR2, 0x04, 0   },
        {0, Op::Irq, 13,  0,    kIrq},
    });
    m_machine.BusReset();
    Scsi({
        {0, Op::Irq, 13,  0, kNoIrq},
        {0, Op::RB,  BSR, 0, 0x08  }, // only the phase match of a free bus
    });
}

TEST_F(CdiScsiDeviceTest, BusyMonitoringOnAFreeBus) {
    Scsi({
        {0, Op::WB,  MR2, 0x04, 0   },
        {0, Op::Irq, 13,  0,    kIrq},
        {0, Op::RB,  BSR, 0,    0x1C}, // interrupt, phase match, busy error
        {0, Op::Ack, 13,  0,    kIrq},
        {0, Op::RB,  RPI, 0,    0xFF},
        {0, Op::RB,  BSR, 0,    0x08},
        {0, Op::WB,  MR2, 0x04, 0   }, // a new cause after RPI: a new interrupt
        {0, Op::Irq, 13,  0,    kIrq},
        {0, Op::WB,  MR2, 0x00, 0   },
        {0, Op::RB,  BSR, 0,    0x18}, // the busy error goes with the monitor
    });
}

TEST_F(CdiScsiDeviceTest, AccessesTheDevicesDoNotServe) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    Scsi({
        {0, Op::RB, 0x1, 0,    0     },
        {0, Op::WB, 0x3, 0x12, 0     },
        {0, Op::RW, 0x0, 0,    kFault},
        {0, Op::WL, 0x0, 0,    kFault},
    });
    m_machine.Run(kDma, {
                            {0, Op::RB, 0x8000,  0,      0     },
                            {0, Op::WW, 0x8000,  0x1234, 0     },
                            {0, Op::RL, 0x10000, 0,      kFault},
    });
    SetTraceCategoryLevel(kTraceDev, 3);
    const std::string own = DeviceLines(capture.Text());
    EXPECT_EQ(own, "UNIMPLEMENTED SCSI RD.B 00000001\nUNIMPLEMENTED SCSI WR.B 00000003 12\n"
                   "DEVICE BUS ERROR\nDEVICE BUS ERROR\nUNIMPLEMENTED SCSIDMA RD.B 00008000\n"
                   "UNIMPLEMENTED SCSIDMA WR.B 00008000 1234\nDEVICE BUS ERROR\n")
        << capture.Text();
}

TEST_F(CdiScsiDeviceTest, DmaCountsAndTheBufferWrap) {
    CountingLink link;
    M68kDmaChannel* channel = m_dma->GetChannel();
    channel->link = &link;
    struct Case {
        uint8_t lcnt;
        uint16_t cnt;
        int moved;
    };
    for (const Case& c : {
             Case{0, 3, 3},
             Case{1, 3, 1},
             Case{2, 5, 2},
             Case{0, 0, 0}
    }) {
        SCOPED_TRACE(::testing::Message() << "LCNT " << int(c.lcnt) << " CNT " << c.cnt);
        m_machine.Run(kRam, {
                                {0, Op::WB, 0x10000, c.lcnt, 0}
        });
        m_machine.Run(kDma, {
                                {0, Op::WW, 0x10000, c.cnt, 0},
                                {0, Op::RB, 0x30001, 0,     0}
        });
        link.next = 1;
        int moved = 0;
        for (bool more = true; more;) {
            const uint32_t before = m_dma->GetPosition();
            more = m_dma->ScsiDmaStep(channel);
            moved += m_dma->GetPosition() != before ? 1 : 0;
        }
        EXPECT_EQ(moved, c.moved);
        for (int i = 0; i < c.moved; ++i)
            EXPECT_EQ(m_ram->GetBuffer()[i], uint16_t((i + 1) << 8 | 0xFF));
    }
    // 32768 bytes fill the buffer; the next one lands at its start again.
    m_machine.Run(kRam, {
                            {0, Op::WB, 0x10000, 0, 0}
    });
    m_machine.Run(kDma, {
                            {0, Op::WW, 0x10000, 0xFFFF, 0}
    });
    for (int i = 0; i < 32768; ++i)
        ASSERT_TRUE(m_dma->ScsiDmaStep(channel));
    EXPECT_EQ(m_dma->GetPosition(), 0u);
    link.next = 0xAB;
    EXPECT_TRUE(m_dma->ScsiDmaStep(channel));
    EXPECT_EQ(m_ram->GetBuffer()[0], 0xABFF);
    // From the buffer to the controller: the high bytes of the cells.
    m_machine.Run(kRam, {
                            {0, Op::WB, 0x10000, 0, 0}
    });
    m_machine.Run(kDma, {
                            {0, Op::WW, 0x10000, 2,    0},
                            {0, Op::WB, 0x30001, 0x20, 0}
    });
    EXPECT_TRUE(m_dma->ScsiDmaStep(channel));
    EXPECT_FALSE(m_dma->ScsiDmaStep(channel));
    EXPECT_EQ(link.written, (std::vector<uint8_t>{0xAB, 0x02}));
    channel->link = nullptr;
}

TEST_F(CdiScsiDeviceTest, TheDriverCommandIsTraced) {
    m_scsi->SetTraceLevel(2);
    CM68kEmulator& emu = m_machine.emu;
    emu.m_regs[kRegA0 + 2] = kStorage;
    const uint32_t list = 0x2000, cdb = 0x3000;
    emu.WriteLong(kStorage + 0xFA, list, AccessFlags::kNoCount);
    const uint8_t command[] = {0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0, 0x99};
    for (uint32_t i = 0; i < sizeof command; ++i)
        emu.WriteDataByte(cdb + i, command[i], AccessFlags::kNoCount);
    const uint32_t entries[][3] = {
        {11,    0x02, cdb   }, // the command bytes, CMD
        {0x400, 0x01, 0x8000}, // the data, in
        {1,     0x03, 0x9000}, // the status
        {0,     0xFF, 0     }, // the end
    };
    for (uint32_t n = 0; n < 4; ++n)
        for (uint32_t k = 0; k < 3; ++k)
            emu.WriteLong(list + 12 * n + 4 * k, entries[n][k], AccessFlags::kNoCount);
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceScsi, 2);
    Scsi({
        {0, Op::WB, ODR, 0x80, 0},
        {0, Op::WB, MR2, 0x01, 0}
    });
    SetTraceCategoryLevel(kTraceScsi, 3);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("SCSI READ $8000 [400] 28 00 00 00 00 03 00 00 02 00 ...\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("SCSI PHASE 2 $3000 [B] CDN 28 00 00 00 00 03 00 00 02 00 99\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("SCSI PHASE 1 $8000 [400] ION\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SCSI PHASE 3 $9000 [1] CDN ION\n"), std::string::npos) << text;
}

TEST_F(CdiScsiDeviceTest, ADriverListWithoutEndIsWalkedSixteenEntriesFar) {
    m_scsi->SetTraceLevel(2);
    CM68kEmulator& emu = m_machine.emu;
    emu.m_regs[kRegA0 + 2] = kStorage;
    emu.WriteLong(kStorage + 0xFA, 0x2000, AccessFlags::kNoCount);
    for (uint32_t n = 0; n < 40; ++n) {
        emu.WriteLong(0x2000 + 12 * n, 0, AccessFlags::kNoCount);
        emu.WriteLong(0x2000 + 12 * n + 4, 0x05, AccessFlags::kNoCount);
        emu.WriteLong(0x2000 + 12 * n + 8, 0, AccessFlags::kNoCount);
    }
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceScsi, 2);
    Scsi({
        {0, Op::WB, ODR, 0x80, 0},
        {0, Op::WB, MR2, 0x01, 0}
    });
    SetTraceCategoryLevel(kTraceScsi, 3);
    const std::string text = capture.Text();
    size_t phases = 0;
    for (size_t at = text.find("SCSI PHASE"); at != std::string::npos;
         at = text.find("SCSI PHASE", at + 1))
        ++phases;
    EXPECT_EQ(phases, 16u) << text;
    EXPECT_NE(text.find("SCSI EXEC $0 [0]\n"), std::string::npos) << text;
}

} // namespace
