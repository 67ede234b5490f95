// The NVR timekeeper RAM: its layout on the bus, the clock registers at a fixed host time, the
// image file loaded and saved (never losing the previous file), "bootprompt" and the save at
// bus reset.
#include "BoardTestSupport.h"

#include "cdi/board/CdiNvrDevice.h"
#include "machine/bus/M68kMemory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using script::kFault;
using script::Op;

constexpr uint32_t kBase = 0x300000;
// Each NVRAM byte takes two bus bytes, so 8 KB fill a window of 0x4000. The eight registers use
// the last 16 bytes of it, from 0x3FF0.
constexpr uint32_t kRegs = kBase + 0x3FF0; // the clock registers of the default 8 KB
// The clocks in one second of machine time, the unit of the script's time column. A step at
// kSecond + 1 runs just after the device's poll at one second.
constexpr uint32_t kSecond = 15000000;

// Makes a recognisable pattern that wraps at 256: Bytes(96, 1, 3) starts 1, 4, 7 and ends with 1 +
// 95 * 3 = 286, stored as 30.
std::string Bytes(size_t n, uint8_t first, uint8_t step) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i)
        bytes += char(uint8_t(first + i * step));
    return bytes;
}

// The member order matters. Members are destroyed in reverse, so the machine and its devices go
// first, while the scratch files, the fixed time and the message capture still exist.
class CdiNvrDeviceTest : public ::testing::Test {
  protected:
    // Gives null when the device cannot be set up, so tests assert the result before using it.
    CCdiNvrDevice* AddNvr(const char* attributes) {
        return m_machine.Add<CCdiNvrDevice>(CCdiNvrDevice::s_classRecord, kBase, attributes);
    }

    QuietTraceLevels m_levels;
    MessageCapture m_messages; // an NVR without an image reports that it loaded none
    FixedHostTime m_time{2026, 12, 17, 10, 47, 5}; // a Thursday
    ScratchFiler m_files;
    BoardMachine m_machine;
};

TEST_F(CdiNvrDeviceTest, RamAndClockRegistersShareTheWindow) {
    CCdiNvrDevice* nvr = AddNvr("");
    ASSERT_NE(nvr, nullptr);
    m_machine.BusReset();
    // The device is added at the start of the window, but its own base is that of the clock
    // registers. The RAM below them is a separate memory object, reached through GetMemory.
    EXPECT_EQ(nvr->GetBase(), kRegs);
    ASSERT_NE(nvr->GetMemory(), nullptr);
    EXPECT_EQ(nvr->GetMemory()->GetName(), "nvram");
    // 0x3FF0 bus bytes hold 8184 NVRAM bytes, 8 KB less the eight registers. The mask spans the
    // full 0x4000 window.
    EXPECT_EQ(nvr->GetMemory()->GetSize(), 0x3FF0u);
    EXPECT_EQ(nvr->GetMemory()->GetMask(), 0xFFFFC000u);
    EXPECT_EQ(m_machine.emu.FindDataPortByType(&kNvramPortType, 0), static_cast<CPort*>(nvr));
    EXPECT_EQ(static_cast<CPort*>(nvr)->GetDescription(), "CD-i NVRAM");
    // Each step gives the time, the operation, the offset, the value written and the result
    // expected. A word read at 0 gives 0x12FF because the low half of a RAM cell carries no data
    // and reads as 0xFF. The registers are stricter: they answer byte accesses at even offsets,
    // while odd bytes, words and long words fault.
    m_machine.Run(kBase, {
  // NVRAM byte n sits in the high half of the cell at 2n
                             {0, Op::WB, 0x0000, 0x12, 0     },
                             {0, Op::WB, 0x3FEE, 0x34, 0     }, // the last RAM byte, 8183
                             {0, Op::RB, 0x0000, 0,    0x12  },
                             {0, Op::RW, 0x0000, 0,    0x12FF},
                             {0, Op::RB, 0x3FEE, 0,    0x34  },
 // the clock registers at the top
                             {0, Op::RB, 0x3FF0, 0,    0x00  }, // CTL
                             {0, Op::RB, 0x3FF2, 0,    0x05  }, // SECS
                             {0, Op::RB, 0x3FF4, 0,    0x47  }, // MINS
                             {0, Op::RB, 0x3FF6, 0,    0x10  }, // HOUR
                             {0, Op::RB, 0x3FF8, 0,    0x05  }, // DAY: Thursday, from 1
                             {0, Op::RB, 0x3FFA, 0,    0x17  }, // DATE
                             {0, Op::RB, 0x3FFC, 0,    0x12  }, // MONTH
                             {0, Op::RB, 0x3FFE, 0,    0x26  }, // YEAR
                             {0, Op::RB, 0x3FF1, 0,    kFault},
                             {0, Op::WB, 0x3FF3, 0,    kFault},
                             {0, Op::RW, 0x3FF0, 0,    kFault}, // a word read of CTL
                             {0, Op::WW, 0x3FF0, 0,    kFault},
                             {0, Op::RL, 0x3FFC, 0,    kFault},
                             {0, Op::WL, 0x3FF0, 0,    kFault},
    });
    // PeekNvram counts NVRAM bytes and not bus offsets: the write at 0x3FEE is byte 0x3FEE / 2 =
    // 8183.
    EXPECT_EQ(nvr->PeekNvram(0), 0x12);
    EXPECT_EQ(nvr->PeekNvram(8183), 0x34);
    EXPECT_TRUE(nvr->IsModified()) << "a CPU write marks the RAM dirty";
}

TEST_F(CdiNvrDeviceTest, BusErrorsAreTraced) {
    AddNvr("");
    m_machine.BusReset();
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    // The offsets count from the register base, and the messages print them the same way: the byte
    // read at bus address 0x303FF1 is reported as 00000001.
    m_machine.Run(kRegs, {
                             {0, Op::RB, 1, 0, kFault},
                             {0, Op::RW, 0, 0, kFault}
    });
    // The level is global to the trace category, so it is put back before the checks.
    SetTraceCategoryLevel(kTraceDev, 3);
    EXPECT_NE(capture.Text().find("NVR BUS ERROR RD.B 00000001\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("NVR BUS ERROR RD.W 00000000\n"), std::string::npos);
}

TEST_F(CdiNvrDeviceTest, APlayerSetTimeLastsUntilWriteIsCleared) {
    CCdiNvrDevice* nvr = AddNvr("");
    ASSERT_NE(nvr, nullptr);
    nvr->SetTraceLevel(2);
    m_machine.BusReset();
    MessageCapture capture;
    // Registers hold two decimal digits, with flags in the spare top bits: 0xD8 is STOP (0x80)
    // plus 58 seconds, 0x46 is FTEST (0x40) plus day 6. While WRITE is set, the poll at one second
    // leaves the player's time alone. Clearing it changes nothing at once, so YEAR still reads
    // 0x99; the poll at two seconds brings the host time back. The flags survive that: 0x85 is
    // STOP plus 5 seconds.
    m_machine.Run(kRegs, {
                             {0,               Op::WB, 0x0, 0x40, 0   }, // READ: the clock holds
                             {0,               Op::WB, 0xE, 0x99, 0   },
                             {0,               Op::WB, 0xC, 0x01, 0   },
                             {0,               Op::WB, 0xA, 0x31, 0   },
                             {0,               Op::WB, 0x8, 0x46, 0   }, // FTEST and day 6
                             {0,               Op::WB, 0x6, 0x23, 0   },
                             {0,               Op::WB, 0x4, 0x59, 0   },
                             {0,               Op::WB, 0x2, 0xD8, 0   }, // STOP and 58 seconds
                             {0,               Op::WB, 0x0, 0xC0, 0   }, // WRITE
                             {kSecond + 1,     Op::RB, 0x2, 0,    0xD8}, // the poll keeps it
                             {kSecond + 1,     Op::WB, 0x0, 0x00, 0   },
                             {kSecond + 1,     Op::RB, 0xE, 0,    0x99},
 // the host time again; all of YEAR is year digits
                             {2 * kSecond + 1, Op::RB, 0xE, 0,    0x26},
                             {2 * kSecond + 1, Op::RB, 0x2, 0,    0x85}, // STOP is kept
                             {2 * kSecond + 1, Op::RB, 0x8, 0,    0x45}, // FTEST is kept
    });
    // The lines follow the order of the writes: DAY with FTEST comes before SECS with STOP, and
    // the time is reported once WRITE is set.
    EXPECT_EQ(capture.Text(), "NVR FTEST=1\nNVR STOP=1\nNVR WRITE 19/01/31 6 23:59:58\n");
}

TEST_F(CdiNvrDeviceTest, AnImageLoadsIntoTheRamAndSavesBack) {
    m_files.Dir().Write("player.nvr", "\xDE\xAD\xC0\xDE" + Bytes(96, 1, 3));
    CCdiNvrDevice* nvr = AddNvr("file=player.nvr");
    ASSERT_NE(nvr, nullptr);
    EXPECT_FALSE(nvr->IsModified());
    // Offsets are twice the byte number: offset 6 is byte 3 and offset 198 is byte 99, the last
    // one from the file. Bytes past its end read 0xFF.
    m_machine.Run(kBase, {
                             {0, Op::RB, 0,        0, 0xDE               },
                             {0, Op::RB, 6,        0, 0xDE               },
                             {0, Op::RB, 8,        0, 0x01               },
                             {0, Op::RB, 198,      0, uint8_t(1 + 95 * 3)},
                             {0, Op::RB, 200,      0, 0xFF               }, // byte 100 on
                             {0, Op::RB, 2 * 8183, 0, 0xFF               },
    });
    // An explicit save needs neither the "save" attribute nor a dirty mark; those govern the save
    // at bus reset.
    ASSERT_TRUE(nvr->SaveNvram());
    const std::string saved = m_files.Dir().Read("player.nvr");
    // The whole RAM is written, so the 100-byte file grows to 8184 bytes: the image, then 8084
    // bytes of 0xFF.
    ASSERT_EQ(saved.size(), 8184u);
    EXPECT_EQ(saved.substr(0, 100), "\xDE\xAD\xC0\xDE" + Bytes(96, 1, 3));
    EXPECT_EQ(saved.substr(100), std::string(8084, '\xFF'));
    EXPECT_FALSE(m_files.Dir().Exists("player.nvr.tmp"));
    // The name is kept as the locator resolved it.
    EXPECT_EQ(std::string(nvr->GetFileName().GetText()), m_files.Dir().Path("player.nvr"));

    // Loading again fills the RAM with 0xFF before reading, and clears the dirty mark.
    m_files.Dir().Write("player.nvr", "\x01\x02");
    m_machine.Run(kBase, {
                             {0, Op::WB, 2 * 50, 0x55, 0}
    });
    EXPECT_TRUE(nvr->IsModified());
    ASSERT_TRUE(nvr->LoadNvram());
    EXPECT_FALSE(nvr->IsModified());
    EXPECT_EQ(nvr->PeekNvram(1), 0x02);
    EXPECT_EQ(nvr->PeekNvram(2), 0xFF);
    // The new file has two bytes and does not reach byte 50, so 0xFF here proves that the RAM was
    // filled again and the 0x55 did not survive.
    EXPECT_EQ(nvr->PeekNvram(50), 0xFF);
}

TEST_F(CdiNvrDeviceTest, BootPromptWithoutAnImage) {
    // The setting has to be in force before the NVR is added, because the device looks for it
    // while it is set up.
    CurrentSettingsScope settings({"bootprompt"});
    MessageCapture capture;
    CCdiNvrDevice* nvr = AddNvr("");
    ASSERT_NE(nvr, nullptr);
    // The two blanks surround an empty file name. A missing image is reported but does not stop
    // the device from being made.
    EXPECT_EQ(capture.Text(), "Cannot load  into NVRAM\n");
    // The four bytes from 0x1FF0 are 00 07 00 02. Byte 0x1FEF is read as well to show that the one
    // before them keeps the 0xFF fill.
    m_machine.Run(kBase, {
                             {0, Op::RB, 2 * 0x1FEF, 0, 0xFF},
                             {0, Op::RB, 2 * 0x1FF0, 0, 0x00},
                             {0, Op::RB, 2 * 0x1FF1, 0, 0x07},
                             {0, Op::RB, 2 * 0x1FF2, 0, 0x00},
                             {0, Op::RB, 2 * 0x1FF3, 0, 0x02},
    });
    EXPECT_FALSE(nvr->SaveNvram()) << "no file name";
}

TEST_F(CdiNvrDeviceTest, ASmallNvramHasNoBootPromptBytes) {
    CurrentSettingsScope settings({"bootprompt"});
    MessageCapture capture;
    CCdiNvrDevice* nvr = AddNvr("size=2KB");
    ASSERT_NE(nvr, nullptr);
    // 2 KB take a window of 0x1000, so the registers start at 0xFF0 and 2048 - 8 = 2040 bytes of
    // RAM remain. Byte 0x1FF0, where the boot prompt bytes begin, lies far beyond that.
    EXPECT_EQ(nvr->GetBase(), kBase + 0xFF0);
    EXPECT_EQ(nvr->GetNvramBytes(), 2040u);
    EXPECT_EQ(nvr->GetMemory()->GetMask(), 0xFFFFF000u);
    for (uint32_t n = 0; n < nvr->GetNvramBytes(); ++n)
        ASSERT_EQ(nvr->PeekNvram(n), 0xFF) << n;
}

TEST_F(CdiNvrDeviceTest, BusResetSavesOnlyADirtyImageWithTheSaveFlag) {
    m_files.Dir().Write("a.nvr", "\x11");
    m_files.Dir().Write("b.nvr", "\x22");
    CCdiNvrDevice* saving = AddNvr("file=a.nvr save");
    ASSERT_NE(saving, nullptr);
    m_machine.BusReset();
    EXPECT_EQ(m_files.Dir().Read("a.nvr"), "\x11") << "not dirty: nothing saved";
    saving->PokeNvram(0, 0x33);
    // Offset 2 is NVRAM byte 1, next to the poked byte 0, so the saved file must begin with 33 44.
    m_machine.emu.WriteDataByte(kBase + 2, 0x44, AccessFlags::kNoCount);
    m_machine.BusReset();
    EXPECT_EQ(m_files.Dir().Read("a.nvr").substr(0, 2), "\x33\x44");
    // The save clears the dirty mark, so a further reset without a write has nothing to save.
    EXPECT_FALSE(saving->IsModified());

    // The same with no "save": the image stays as it was.
    m_machine.emu.RemoveDevice(saving);
    CCdiNvrDevice* keeping = AddNvr("file=b.nvr");
    ASSERT_NE(keeping, nullptr);
    m_machine.emu.WriteDataByte(kBase, 0x55, AccessFlags::kNoCount);
    m_machine.BusReset();
    EXPECT_EQ(m_files.Dir().Read("b.nvr"), "\x22");
}

TEST_F(CdiNvrDeviceTest, AFailedSaveKeepsThePreviousFile) {
    // Both failures hold for a user who may write everywhere: a folder where the temporary
    // file would go, and a folder where the image file would be replaced.
    m_files.Dir().Write("kept.nvr", "old image");
    // This folder occupies the name of the temporary file, so the save fails before kept.nvr is
    // touched.
    m_files.Dir().MakeDir("kept.nvr.tmp");
    // Here folder.nvr.tmp can be written, and the failure comes later, when it should replace a
    // folder.
    m_files.Dir().MakeDir("folder.nvr");
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"the temporary file cannot be created", "kept.nvr"  },
        {"the file cannot be replaced",          "folder.nvr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCdiNvrDevice* nvr = AddNvr((std::string("file=") + c.file).c_str());
        ASSERT_NE(nvr, nullptr);
        nvr->PokeNvram(0, 0x99);
        MessageCapture capture;
        EXPECT_FALSE(nvr->SaveNvram());
        EXPECT_NE(capture.Text().find("Cannot save NVRAM to " + m_files.Dir().Path(c.file)),
                  std::string::npos)
            << capture.Text();
        EXPECT_NE(capture.Text().find("; the file is unchanged\n"), std::string::npos)
            << capture.Text();
        // Frees the address window for the NVR of the next case.
        m_machine.emu.RemoveDevice(nvr);
    }
    EXPECT_EQ(m_files.Dir().Read("kept.nvr"), "old image");
    EXPECT_TRUE(std::filesystem::is_directory(m_files.Dir().Path("folder.nvr")));
    EXPECT_FALSE(m_files.Dir().Exists("folder.nvr.tmp")) << "the temporary file is removed";
}

TEST_F(CdiNvrDeviceTest, ARamWhereTheNvramGoesFailsTheFinalisation) {
    // This RAM covers the first 0x1000 bytes of the window the NVRAM needs, so the two overlap.
    m_machine.AddRam(kBase, 0x1000);
    MessageCapture capture;
    EXPECT_EQ(m_machine.Add<CCdiNvrDevice>(CCdiNvrDevice::s_classRecord, kBase, "", true), nullptr);
    EXPECT_NE(capture.Text().find("Cannot install nvram memory at $300000\n"), std::string::npos)
        << capture.Text();
    // A device that failed to install must not stay behind in the port table, where others would
    // find it.
    EXPECT_EQ(m_machine.emu.FindDataPortByType(&kNvramPortType, 0), nullptr);
}

TEST_F(CdiNvrDeviceTest, SizesAreWholeKilobytesFromOneToOneThousandTwentyFour) {
    struct Case {
        const char* attribute;
        bool accepted;
    };
    // Sizes need the KB suffix and a whole number. 2097152 KB would be 2^31 bytes, one more than a
    // signed 32-bit integer holds, so the limit has to catch it without relying on a wrapped
    // product.
    const Case cases[] = {
        {"size=1KB",       true },
        {"size=32KB",      true },
        {"size=1024KB",    true },
        {"size=0KB",       false},
        {"size=-8KB",      false},
        {"size=1025KB",    false},
        {"size=2097152KB", false},
        {"size=8",         false},
        {"size=1.5KB",     false},
        {"size=",          false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        CCdiNvrDevice nvr;
        CStringScanner scanner(c.attribute);
        MessageCapture capture;
        EXPECT_EQ(nvr.ParseAttribute(scanner), c.accepted);
        // Works in both directions: an accepted size must print nothing and a refused one must
        // print something.
        EXPECT_EQ(capture.Text().empty(), c.accepted) << capture.Text();
    }
}

TEST_F(CdiNvrDeviceTest, AttributesArePrintedBack) {
    CCdiNvrDevice nvr;
    CStringScanner scanner("size=32KB file=x.nvr save");
    // Blanks are skipped before the test for the end, so each pass starts on an attribute and
    // parses exactly one.
    while (scanner.SkipBlanks(), !scanner.IsAtEnd())
        ASSERT_TRUE(nvr.ParseAttribute(scanner)) << scanner.GetCursor();
    CStringFormatter out;
    nvr.FormatAttributes(out, "");
    EXPECT_EQ(std::string(out.GetText().GetText()), "size=32KB file=x.nvr save");
}

} // namespace
