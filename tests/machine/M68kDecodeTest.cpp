// The opcode map per model and the decoder's operand records.
#include "CpuTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace m68kspec;

// States which instruction an opcode must select on a given processor model. Pairs of rows use the
// same opcode with different models, so they show that the model decides: 0x4E7B is MOVEC on the
// 68341 and ILLEGAL on the 68000.
struct MapCase {
    const char* name;
    // Model flags as the emulator takes them. With 0 no model is selected, and a row tied to
    // certain models, such as TST here, must then not be mapped.
    uint32_t model;
    uint16_t opcode;
    const char* mnemonic; // of the descriptor the map gives the opcode
};

// Many opcodes sit on a boundary of the encoding. 0x4A08 and 0x4A48 both name A0 (mode 1, register
// 0) and differ only in the size bits 7-6, byte against word. 0x7100 is MOVEQ with bit 8 set,
// 0x303D uses register 5 of mode 7, and 0xA000 and 0xAFFF are the two ends of the line A range.
const MapCase kMapCases[] = {
    {"TstByteOfAnIsIllegalOn68000",   M68kModel::k68000,    0x4A08, "ILLEGAL"},
    {"TstWordOfAnOn68000",            M68kModel::k68000,    0x4A48, "TST.s"  },
    {"TstPcRelativeIsIllegalOn68000", M68kModel::k68000,    0x4A7A, "ILLEGAL"},
    {"TstPcRelativeOn68020",          M68kModel::k68020,    0x4A7A, "TST.s"  },
    {"TstPcRelativeOn68341",          M68kModel::k68341,    0x4A7A, "TST.s"  },
    {"TstOfAnIsIllegalOnScc68070",    M68kModel::kScc68070, 0x4A48, "ILLEGAL"},
    {"TstDataAlterableOnScc68070",    M68kModel::kScc68070, 0x4A50, "TST.s"  },
    {"NoTstWithoutACpuModel",         0,                    0x4A50, "ILLEGAL"},
    {"LineAFirst",                    M68kModel::k68000,    0xA000, "LINEA"  },
    {"LineALast",                     M68kModel::k68000,    0xAFFF, "LINEA"  },
    {"LineF",                         M68kModel::k68000,    0xF123, "LINEF"  },
    {"IllegalOpcodeItself",           M68kModel::k68000,    0x4AFC, "ILLEGAL"},
    {"UncoveredOpcodeIsIllegal",      M68kModel::k68000,    0x4AFB, "ILLEGAL"},
    {"MovecOn68341",                  M68kModel::k68341,    0x4E7B, "MOVEC"  },
    {"MovecIsIllegalOn68000",         M68kModel::k68000,    0x4E7B, "ILLEGAL"},
    {"ExtbOn68341",                   M68kModel::k68341,    0x49C0, "EXTB.s" },
    {"ExtbIsIllegalOn68010",          M68kModel::k68010,    0x49C0, "ILLEGAL"},
    {"DivLongOn68341",                M68kModel::k68341,    0x4C40, "DIVx.s" },
    {"BoundsOn68341",                 M68kModel::k68341,    0x02D0, "!XXX2.s"},
    {"BgndOn68341",                   M68kModel::k68341,    0x4AFA, "BGND"   },
    {"MovemLongWithDisplacement",     M68kModel::k68000,    0x4CE8, "MOVEM.s"},
    {"MovepLong",                     M68kModel::k68000,    0x01C8, "MOVEP.s"},
    {"AddaLong",                      M68kModel::k68000,    0xD1C8, "ADDA.s" },
    {"AddqByteToAnIsMapped",          M68kModel::k68000,    0x5208, "ADDQ.s" },
    {"BccHigh",                       M68kModel::k68000,    0x6200, "Bcc"    },
    {"BraIsConditionTrue",            M68kModel::k68000,    0x6000, "BRA"    },
    {"BsrIsConditionFalse",           M68kModel::k68000,    0x6100, "BSR"    },
    {"DbtIsConditionTrue",            M68kModel::k68000,    0x50C8, "DBT"    },
    {"DbraIsConditionFalse",          M68kModel::k68000,    0x51C8, "DBRA"   },
    {"DbccOtherConditions",           M68kModel::k68000,    0x57C9, "DBcc"   },
    {"SccOfDataRegister",             M68kModel::k68000,    0x57C0, "Scc"    },
    {"MoveqNeedsBit8Clear",           M68kModel::k68000,    0x7100, "ILLEGAL"},
    {"MoveByteToAnIsIllegal",         M68kModel::k68000,    0x1040, "ILLEGAL"},
    {"MoveaWord",                     M68kModel::k68000,    0x3040, "MOVEA.s"},
    {"AddByteFromAnIsIllegal",        M68kModel::k68000,    0xD008, "ILLEGAL"},
    {"CmpmByte",                      M68kModel::k68000,    0xB109, "CMPM.s" },
    {"EorToDataRegister",             M68kModel::k68000,    0xB101, "EOR.s"  },
    {"Mode7Register5IsIllegal",       M68kModel::k68000,    0x303D, "ILLEGAL"},
    {"TrapLast",                      M68kModel::k68000,    0x4E4F, "TRAP"   },
};

class OpcodeMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(OpcodeMapTest, OpcodeHasTheRowsDescriptor) {
    const MapCase& c = GetParam();
    CpuMachine machine(c.model);
    const InstructionDescriptor* d = machine.DescriptorOf(c.opcode);
    // An ASSERT, because the next check dereferences the pointer.
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->mnemonic, c.mnemonic);
    // Holds for the ILLEGAL rows too: an opcode without an instruction still needs a handler that
    // can be called.
    EXPECT_NE(machine.Emu().m_opcodeMap[c.opcode].handler, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, OpcodeMapTest, testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A table whose rows claim one opcode twice, or carry mode requirements on an operand class
// that has no modes, is reported through the message output like every other message.
TEST(OpcodeMapMessages, RedefinedOpcodesAndBadCategoriesAreReported) {
    // Takes the first Illegal row of the real table. The small table below needs one, because
    // opcodes claimed by no other row fall back to it, as the last check shows for 0x4E70.
    const InstructionDescriptor* illegal = nullptr;
    for (const InstructionDescriptor& d : g_instructionDescriptors) {
        if (d.operation == M68kOperation::Illegal && illegal == nullptr)
            illegal = &d;
    }
    ASSERT_NE(illegal, nullptr);
    // An unsized row without field or operands has no variable bits, so it claims exactly one
    // opcode, 0x4E71.
    const InstructionDescriptor nop = {
        0x4E71, "NOP", "", M68kOperation::Nop, M68kSizeClass::Unsized, M68kFieldKind::None,
        kNone,  kNone, 0};
    InstructionDescriptor badCategory = nop;
    badCategory.pattern = 0x4E75;
    badCategory.mnemonic = "RTS";
    badCategory.operation = M68kOperation::Rts;
    // kNone has no addressing modes, so a requirement on the mode contradicts it. This is what
    // triggers the BADCAT message.
    badCategory.source = kNone | kReqData;
    // The rows are copies and the map keeps pointers into this array, which is why the checks
    // compare with &rows[2] and &rows[0]. Listing nop twice makes the second claim on 0x4E71.
    const InstructionDescriptor rows[] = {*illegal, nop, nop, badCategory};
    CM68kEmulator emu;
    emu.m_modelFlags = M68kModel::k68000;
    MessageCapture capture;
    emu.BuildOpcodeMap(rows, std::size(rows));
    EXPECT_EQ(capture.Text(), "4E71 <NOP > REDEF <NOP > (0,0,0,0)\n4E75 <RTS > BADCAT\n");
    EXPECT_EQ(emu.m_opcodeMap[0x4E71].descriptor, &rows[2]) << "the later row wins";
    EXPECT_EQ(emu.m_opcodeMap[0x4E70].descriptor, &rows[0]);
}

// Every opcode of every model carries a descriptor whose fixed bits it matches and whose
// effective-address fields name allowed modes, independently of how the builder enumerated.
uint32_t VariableBits(const InstructionDescriptor& d) {
    // Collects the opcode bits in which instructions of one row may differ; the remaining bits
    // must equal the row's pattern. A row with Bits76 and a kEa operand gives 0xC0 | 0x3F = 0xFF,
    // so opcode 0x4A50 would need the pattern 0x4A00.
    uint32_t bits = 0;
    switch (d.sizeClass) {
    case M68kSizeClass::Bits76:
        bits |= 0xC0;
        break;
    case M68kSizeClass::Bit6:
        bits |= 0x40;
        break;
    case M68kSizeClass::Bit8:
        bits |= 0x100;
        break;
    default:
        break;
    }
    switch (d.fieldKind) {
    case M68kFieldKind::Condition:
    case M68kFieldKind::Condition2:
        bits |= 0xF00;
        break;
    case M68kFieldKind::Field12:
        bits |= 0xFFF;
        break;
    default:
        break;
    }
    // Both operands add their bits to one mask. A source of kEa and a destination of kEaMove give
    // 0x3F | 0xFC0 = 0xFFF, which leaves only the top four bits fixed.
    for (uint32_t spec : {d.source, d.destination}) {
        // The mask strips requirement flags such as kReqData, which would otherwise keep the value
        // from matching a case.
        switch (spec & kClassMask) {
        case kEa:
            bits |= 0x3F;
            break;
        case kEaMove:
            bits |= 0xFC0;
            break;
        case kDn0:
        case kAn0:
        case kPredec0:
        case kPostinc0:
        case kDisp16An0:
            bits |= 0x7;
            break;
        case kDn9:
        case kAn9:
        case kPredec9:
        case kPostinc9:
        case kQuick3:
            bits |= 0xE00;
            break;
        case kQuick8:
        case kBranch:
            bits |= 0xFF;
            break;
        case kVector4:
            bits |= 0xF;
            break;
        // Operand classes that take no bits of the opcode, such as kNone, leave the mask as it is.
        default:
            break;
        }
    }
    return bits;
}

TEST(OpcodeMapCheck, EveryOpcodeMatchesItsRow) {
    for (const CpuModel& model : kCpuModels) {
        CpuMachine machine(model.flags);
        int assigned = 0;
        // The counter is wider than an opcode, because a 16-bit one would wrap to 0 and never
        // reach 0x10000.
        for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
            const InstructionDescriptor& d = *machine.DescriptorOf(static_cast<uint16_t>(opcode));
            // Unclaimed opcodes carry the Illegal row without matching its pattern, so they are
            // skipped. 0x4AFC is the ILLEGAL instruction itself and is checked like any other.
            if (d.operation == M68kOperation::Illegal && opcode != 0x4AFC)
                continue;
            ++assigned;
            ASSERT_EQ(opcode & ~VariableBits(d) & 0xFFFF, d.pattern)
                << model.name << " " << std::hex << opcode << " " << d.mnemonic;
            // A row without model bits belongs to all models. One with them must share at least
            // one with the model under test.
            if ((d.flags & kModelBits) != 0) {
                ASSERT_NE(d.flags & model.flags, 0u) << model.name << " " << d.mnemonic;
            }
            // Bits 7-6 hold the size as a power of two: 0 gives 1 byte, 1 gives 2 and 2 gives 4.
            // The size matters to the mode check, since an address register cannot be a byte
            // operand.
            uint32_t size = d.sizeClass == M68kSizeClass::Bits76 ? 1u << ((opcode >> 6) & 3)
                            : d.sizeClass == M68kSizeClass::Byte ? 1
                                                                 : 2;
            if ((d.source & kClassMask) == kEa) {
                ASSERT_TRUE(M68kModeAllowed(opcode & 0x3F, d.source, size))
                    << model.name << " " << std::hex << opcode;
            }
            if ((d.destination & kClassMask) == kEa) {
                ASSERT_TRUE(M68kModeAllowed(opcode & 0x3F, d.destination, size))
                    << model.name << " " << std::hex << opcode;
            }
        }
        // Without a lower bound, a map holding nothing but Illegal rows would pass, because the
        // loop skips them.
        EXPECT_GT(assigned, 40000) << model.name;
    }
}

TEST(OpcodeMapCheck, BuildingPrintsNothing) {
    for (const CpuModel& model : kCpuModels) {
        // Created anew for each model, so text from one build is not blamed on the next. The
        // machine lives in its own block and is gone before the three outputs are read, so its
        // destruction must be silent too.
        MessageCapture capture;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        { CpuMachine machine(model.flags); }
        // Reading the text also ends the capture. GoogleTest allows only one capture per stream at
        // a time, so this must happen before the next pass starts another.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << model.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << model.name;
        EXPECT_EQ(capture.Text(), "") << model.name;
    }
}

TEST(Decoder, MovemFetchesTheListBeforeTheDisplacement) {
    CpuMachine machine(M68kModel::k68000);
    machine.PokeWords(0x1000, {0x4CE8, 0x00FF, 0x0010}); // MOVEM.L 16(A0),D0-D7
    machine.Start(0x1000);
    CM68kEmulator& e = machine.Emu();
    // The test calls the decoder directly, so it sets the address of the instruction itself.
    e.m_instrAddress = 0x1000;
    e.DecodeInstruction();
    EXPECT_EQ(e.m_destination.kind, OperandKind::RegList);
    // The first extension word is the list, although it belongs to the destination. Fetched in the
    // other order, the list would be 0x0010 and the displacement 0xFF.
    EXPECT_EQ(e.m_destination.wordValue, 0x00FF);
    EXPECT_EQ(e.m_source.kind, OperandKind::Disp16);
    EXPECT_EQ(e.m_source.displacement, 0x10);
    // The opcode and two extension words take six bytes, so the program counter must stand at
    // 0x1000 + 6.
    EXPECT_EQ(e.m_regs[kRegPc], 0x1006u);
    EXPECT_EQ(e.m_operationSize, 4u);
}

TEST(Decoder, ImmediateBeforePcRelativeTakesItsOwnWordAsBase) {
    // BTST #3,(2,PC): the displacement is relative to its own extension word at $1004.
    CpuMachine machine(M68kModel::k68000);
    machine.PokeWords(0x1000, {0x083A, 0x0003, 0x0002});
    machine.Start(0x1000);
    CM68kEmulator& e = machine.Emu();
    e.m_instrAddress = 0x1000;
    e.DecodeInstruction();
    EXPECT_EQ(e.m_destination.kind, OperandKind::PcDisp16);
    // 0x1004 + 2 = 0x1006. Taking the word after the opcode as base, as without an immediate,
    // would give 0x1004.
    EXPECT_EQ(e.m_destination.address, 0x1006u);
    EXPECT_EQ(e.m_source.byteValue, 3);
}

struct IndexCase {
    const char* name;
    uint32_t model;
    uint16_t extension;
    uint32_t expectedVector; // 0: decodes
    // With extension 0x1404 the scale bits ask for 4 and the displacement is 4. If the scale is
    // taken this is 0x2000 + 0x10 * 4 + 4 = 0x2044; if it is ignored, 0x2000 + 0x10 + 4 = 0x2014.
    // Rows that expect an exception leave it at 0, and it is not compared.
    uint32_t expectedAddress;
};

// MOVE.W (d8,A0,D1.W*scale),D0 with A0 = $2000 and D1 = $10.
const IndexCase kIndexCases[] = {
    {"BriefOn68000",                           M68kModel::k68000, 0x1004, 0, 0x2014},
    {"ScaleIgnoredOn68000AsTheProcessor",      M68kModel::k68000, 0x1404, 0, 0x2014},
    {"ScaleIllegalOn68020",                    M68kModel::k68020, 0x1404, 4, 0     },
    {"ScaleTakenOn68341",                      M68kModel::k68341, 0x1404, 0, 0x2044},
    {"FullFormatNullDisplacementOn68341",      M68kModel::k68341, 0x1110, 0, 0x2010},
    {"FullFormatBaseSuppressedOn68341",        M68kModel::k68341, 0x11A0, 0, 0x0014},
    {"MemoryIndirectIllegalOn68341",           M68kModel::k68341, 0x1111, 4, 0     },
    {"ReservedDisplacementSizeIllegalOn68341", M68kModel::k68341, 0x1100, 4, 0     },
};

class IndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(IndexTest, ExtensionWord) {
    const IndexCase& c = GetParam();
    CpuMachine machine(c.model);
    // For FullFormatBaseSuppressed the word displacement $0004 follows.
    machine.PokeWords(0x1000, {0x3030, c.extension, 0x0004});
    machine.Start(0x1000);
    CM68kEmulator& e = machine.Emu();
    e.m_regs[kRegA0] = 0x2000;
    e.m_regs[kRegD0 + 1] = 0x10;
    e.m_instrAddress = 0x1000;
    uint32_t vector = 0;
    // Decoding and address calculation share one try block, so a row does not depend on which of
    // them rejects the extension word. The vector stays 0 if neither throws.
    try {
        e.DecodeInstruction();
        e.ComputeAddress(e.m_source);
    } catch (const CM68kException& fault) {
        vector = fault.vector;
    }
    EXPECT_EQ(vector, c.expectedVector);
    // After an exception the operand may be half filled, so its address is compared only for
    // formats that decode.
    if (c.expectedVector == 0) {
        EXPECT_EQ(e.m_source.address, c.expectedAddress);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexTest, testing::ValuesIn(kIndexCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
