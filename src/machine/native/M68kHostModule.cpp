/*
 * Offers emulated code three host services: printing a text, calling a routine and reading the
 * clock. EmitModule places a table of stub addresses ahead of the stubs, and s_hostCalls ties each
 * service to its handler. A handler does its work only in Run mode and leaves other modes to
 * Describe; context.state tells it which step of the call it is in.
 */
#include "machine/native/M68kHostModule.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

CM68kHandler* CreateHostModule() { return new CM68kHostModule; }

// Row order matters: EmitModule stores the stub address of row i in long i of the table.
ModCallDesc s_hostCalls[] = {
    {0,                 0, "Print", "(a0)s", "",      0, ModHandler(&CM68kHostModule::Print),       0},
    {0,                 1, "Call",  "a0",    "d0.l",  0, ModHandler(&CM68kHostModule::CallRoutine), 0},
    {0,                 2, "Clock", "",      "d0.l",  0, ModHandler(&CM68kHostModule::ReadClock),   0},
    {ModCall::kEndKind, 0, nullptr, nullptr, nullptr, 0, nullptr,                                   0},
};

} // namespace

ClassRecord CM68kHostModule::s_classRecord = {CreateHostModule, ClassKind::kModule,
                                              "hostcalls",      "Host calls",
                                              nullptr,          {.callTable = s_hostCalls}};

void CM68kHostModule::EmitModule() {
    const int32_t table = GetPosition();
    // The stub addresses are not known yet, so placeholders hold the table's room until the stubs
    // are emitted.
    for (int i = 0; i < kServiceCount; ++i)
        EmitLong(0xFFFFFFFF);
    EmitCallStubs();
    if (GetPosition() < 0 || table < 0)
        return;
    for (int i = 0; i < kServiceCount; ++i)
        PokeLong(table + 4 * i, GetStubAddress(&s_hostCalls[i], 0));
}

ModCallResult CM68kHostModule::Describe(const ModCallContext& context) {
    if (context.mode == ModCallMode::Locate)
        return ModCall::kNone;
    return context.state == 0 ? ModCall::kContinue : ModCall::kNone;
}

ModCallResult CM68kHostModule::Print(ModCallContext& context) {
    if (context.mode != ModCallMode::Run)
        return Describe(context);
    if (context.state == 0) {
        CStr text;
        uint32_t address = GetEmulator()->m_regs[kRegA0];
        // Stops at a NUL or after kMaxPrintBytes, so an unterminated text cannot loop forever. A0
        // itself is left unchanged.
        for (int i = 0; i < kMaxPrintBytes; ++i) {
            const uint32_t c = ReadMemoryByte(address++, AccessFlags::kNoCount);
            if (c == 0)
                break;
            text.AppendChar(static_cast<char>(c));
        }
        WarningMessage("%s", text.GetText());
    }
    return ModCall::kContinue;
}

ModCallResult CM68kHostModule::CallRoutine(ModCallContext& context) {
    if (context.mode != ModCallMode::Run)
        return Describe(context);
    if (context.state == 0) {
        // State 0 hands the address in A0 over in context.value and asks for the call; a later
        // state just continues.
        context.value = static_cast<int32_t>(GetEmulator()->m_regs[kRegA0]);
        return ModCall::kCall;
    }
    return ModCall::kContinue;
}

ModCallResult CM68kHostModule::ReadClock(ModCallContext& context) {
    if (context.mode != ModCallMode::Run)
        return Describe(context);
    if (context.state == 0)
        GetEmulator()->m_regs[kRegD0] = GetEmulator()->m_clock;
    return ModCall::kContinue;
}
