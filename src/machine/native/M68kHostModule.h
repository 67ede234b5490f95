// A native module of host services for our own test ROMs and headless runs: print a text, call
// a ROM routine through a native stub, read the emulated clock. It emits a table of one long per
// call (the bus address of that call's stub) followed by the stubs, so ROM code calls service n
// with MOVEA.L module+4*n,An and JSR (An). It is no player class: RegisterMachineClasses leaves
// it out, and the tests and the headless runner (--hostcalls) register its record themselves.
#pragma once

#include "machine/native/M68kModule.h"

struct ClassRecord;

class CM68kHostModule : public CM68kModule {
  public:
    static ClassRecord s_classRecord; // "hostcalls"
    static constexpr int kServiceCount = 3;
    static constexpr int kMaxPrintBytes = 255;

    void EmitModule() override;

    // Service handlers, rows 0 to 2 of the call table.
    ModCallResult Print(ModCallContext& context);       // the text at A0 as a notice message
    ModCallResult CallRoutine(ModCallContext& context); // the routine at A0, returning here
    ModCallResult ReadClock(ModCallContext& context);   // D0.L = the emulated clock

  private:
    // Locate: no ROM routine; generate: one state stub (state 0).
    static ModCallResult Describe(const ModCallContext& context);
};
