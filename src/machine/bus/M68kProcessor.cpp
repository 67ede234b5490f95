/*
 * Keeps a processor's opcodes as one interval from lowest to highest and tells the emulator when
 * that interval changes. AddOpcode stretches it, AllocateOpcode feeds it from a counter shared by
 * the processors, and ReregisterOpcodes rebuilds it through the virtual RegisterOpcodes with table
 * updates held back until the end. The base versions of the virtual opcode methods register
 * nothing and decline, so a derived class overrides what it supports.
 */
#include "machine/bus/M68kProcessor.h"

#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"

#include <algorithm>

namespace {
// Line-A opcodes handed out to native calls, shared by all processors and never reset.
uint16_t s_lineAOpcodeCounter = 0xAA00;
} // namespace

const char* CM68kProcessor::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CM68kHandler::FormatAttributes(out, separator);
    if (!HasOpcodes())
        return sep;
    out.Printf("%sins=%04X", sep, m_firstOpcode);
    if (m_lastOpcode > m_firstOpcode)
        out.Printf("..%04X", m_lastOpcode);
    return " ";
}

bool CM68kProcessor::Install() {
    if (!CM68kHandler::Install())
        return false;
    m_registers = GetEmulator() != nullptr ? GetEmulator()->m_regs : nullptr;
    return true;
}

bool CM68kProcessor::Remove() {
    if (!CM68kHandler::Remove())
        return false;
    m_registers = nullptr;
    return true;
}

bool CM68kProcessor::FormatOpcode(CStringFormatter&, uint16_t) { return false; }

void CM68kProcessor::RegisterOpcodes() {}

bool CM68kProcessor::ExecuteOpcode(uint16_t) { return false; }

void CM68kProcessor::AddOpcode(uint16_t opcode) {
    // The empty range $FFFF..$0000 makes the first opcode both ends. Later ones stretch it, gaps
    // included: adding $AA05 to $AA00..$AA01 gives $AA00..$AA05, so ExecuteOpcode must decline
    // words that were not added.
    const uint16_t first = std::min(m_firstOpcode, opcode);
    const uint16_t last = std::max(m_lastOpcode, opcode);
    if (first == m_firstOpcode && last == m_lastOpcode)
        return;
    m_firstOpcode = first;
    m_lastOpcode = last;
    if (m_reregistering == 0 && GetEmulator() != nullptr)
        GetEmulator()->UpdateProcessor(this);
}

uint16_t CM68kProcessor::AllocateOpcode() {
    // Past $AFFF the counter would hand out line-B words, which are CMP and EOR instructions.
    if (s_lineAOpcodeCounter > kLastLineAOpcode || s_lineAOpcodeCounter < 0xA000) {
        ErrorMessage("Out of line-A opcodes for %s", GetName().GetText());
        return 0;
    }
    const uint16_t opcode = s_lineAOpcodeCounter++;
    AddOpcode(opcode);
    return opcode;
}

uint16_t CM68kProcessor::GetNextLineAOpcode() { return s_lineAOpcodeCounter; }

void CM68kProcessor::SetNextLineAOpcode(uint16_t opcode) { s_lineAOpcodeCounter = opcode; }

void CM68kProcessor::ReregisterOpcodes() {
    const uint16_t oldFirst = m_firstOpcode;
    const uint16_t oldLast = m_lastOpcode;
    m_firstOpcode = 0xFFFF;
    m_lastOpcode = 0;
    // While this is above zero, AddOpcode leaves the emulator's table alone, which would otherwise
    // follow each partial range.
    ++m_reregistering;
    RegisterOpcodes();
    --m_reregistering;
    if ((m_firstOpcode != oldFirst || m_lastOpcode != oldLast) && GetEmulator() != nullptr)
        GetEmulator()->UpdateProcessor(this);
}
