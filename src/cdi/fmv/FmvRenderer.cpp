#include "cdi/fmv/FmvRenderer.h"

#include "machine/cpu/M68kEmulator.h"

// The renderer of the machine's video device, as the FMV video device uses it; none while the
// machine has no CD-i renderer.
CFmvRenderer* FindFmvRenderer(CM68kEmulator&) { return nullptr; }
