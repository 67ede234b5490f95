/*
 * Hands the class records of the CD-i player's devices to the machine core and plugs two display
 * callbacks into its traces and debugger. RegisterCdiClasses is the way in: it passes the address
 * of a static record for each device class and creates no device itself. LocateDisplayProgram runs
 * later, when the debugger asks for it; it turns a general port into the video renderer and reads
 * the start program of one plane from there.
 */
#include "cdi/CdiClasses.h"

#include "cdi/board/CdiHostDevice.h"
#include "cdi/board/CdiIkatDevice.h"
#include "cdi/board/CdiNvrDevice.h"
#include "cdi/board/CdiPauxDevice.h"
#include "cdi/board/CdiRclkDevice.h"
#include "cdi/board/CdiScsiDevice.h"
#include "cdi/board/CdiScsiDmaDevice.h"
#include "cdi/board/CdiScsiRamDevice.h"
#include "cdi/board/CdiSlaveDevice.h"
#include "cdi/board/CdiTransDevice.h"
#include "cdi/board/The7thGuestDevice.h"
#include "cdi/cd/CdiCdicDevice.h"
#include "cdi/cd/CdiCiapDevice.h"
#include "cdi/cd/CdiDspDevice.h"
#include "cdi/cd/CdiRchipDevice.h"
#include "cdi/fmv/CdiFmaDevice.h"
#include "cdi/fmv/CdiFmvDevice.h"
#include "cdi/video/CdiVcdDevice.h"
#include "cdi/video/CdiVdscDevice.h"
#include "cdi/video/CdiVideo.h"
#include "cdi/video/CdiVscDevice.h"
#include "cdi/video/CdiVsdDevice.h"
#include "cdi/video/CdiVsrDevice.h"
#include "cdi/video/DisplayInstruction.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/RegisterFormat.h"
#include "machine/debug/M68kDebugger.h"

namespace {

// The debugger's display-control registers: the program each plane's renderer starts a field
// with (all ones while none is set).
bool LocateDisplayProgram(CPort* port, int plane, uint32_t* address) {
    // CastPort checks the port against kCdiVideoPortType, and the static_cast then only restores
    // the C++ type. Planes count from 0 here and from 1 in the renderer, so plane 0 asks for
    // GetDefaultProgram(1).
    auto* video = static_cast<CCdiVideo*>(CastPort(port, &kCdiVideoPortType));
    // A false result leaves *address unwritten, so the caller must test it before using the
    // address.
    if (video == nullptr)
        return false;
    *address = video->GetDefaultProgram(plane + 1);
    return true;
}

} // namespace

void RegisterCdiClasses() {
    // One line a class, in the order their keywords must be found.
    RegisterClass(&CCdiCdicDevice::s_classRecord);
    RegisterClass(&CCdiCiapDevice::s_classRecord);
    RegisterClass(&CCdiDspDevice::s_classRecord);
    RegisterClass(&CCdiRchipDevice::s_classRecord);
    RegisterClass(&CCdiSlaveDevice::s_classRecord);
    RegisterClass(&CCdiIkatDevice::s_classRecord);
    RegisterClass(&CCdiNvrDevice::s_classRecord);
    RegisterClass(&CCdiRclkDevice::s_classRecord);
    RegisterClass(&CCdiHostDevice::s_classRecord);
    RegisterClass(&CCdiTransDevice::s_classRecord);
    RegisterClass(&CCdiScsiDevice::s_classRecord);
    RegisterClass(&CCdiScsiDmaDevice::s_classRecord);
    RegisterClass(&CCdiScsiRamDevice::s_classRecord);
    RegisterClass(&CCdiPauxDevice::s_classRecord);
    RegisterClass(&CThe7thGuestDevice::s_classRecord);
    RegisterClass(&CCdiVsrDevice::s_classRecord);
    RegisterClass(&CCdiVsdDevice::s_classRecord);
    RegisterClass(&CCdiVscDevice::s_classRecord);
    RegisterClass(&CCdiVdscDevice::s_classRecord);
    RegisterClass(&CCdiVcdDevice::s_classRecord);
    RegisterClass(&CCdiFmvDevice::s_classRecord);
    RegisterClass(&CCdiFmaDevice::s_classRecord);
    // The machine core's traces and debugger name display-control instructions and find the
    // display programs through the renderer.
    SetDisplayInstructionWriter(FormatDisplayInstruction);
    // The locator is given its port with each call, so it can be set before a renderer exists.
    SetDisplayProgramLocator(LocateDisplayProgram);
}
