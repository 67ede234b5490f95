#include "machine/input/M68kInputDevice.h"

#include "foundation/Archive.h"
#include "foundation/Str.h"
#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/input/Input.h"
#include "machine/ports/Port.h"

ClassRecord CM68kInputDevice::s_classRecord = {
    &CM68kInputDevice::Create, ClassKind::kDevice, "input", "Input device", nullptr, {0}};

CM68kHandler* CM68kInputDevice::Create() { return new CM68kInputDevice; }

const char* CM68kInputDevice::FormatAttributes(CStringFormatter& out, const char* separator) {
    separator = CM68kDevice::FormatAttributes(out, separator);
    if (IsRecording()) {
        out.Printf("%srecord", separator);
        separator = " ";
    }
    if (IsPlaying()) {
        out.Printf("%splayback", separator);
        separator = " ";
    }
    return separator;
}

bool CM68kInputDevice::Finalize() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr) {
        return true;
    }
    for (int i = 0; i < kDataPortSlots; ++i) {
        // Ports of type "Input" or a type derived from it are recordable channels.
        if (auto* input =
                dynamic_cast<CInputPort*>(CastPort(emulator->GetDataPort(i), &kInputPortType))) {
            input->AttachStream(this);
        }
    }
    return true;
}

uint32_t CM68kInputDevice::ClockCount() {
    const CM68kEmulator* emulator = GetEmulator();
    return emulator != nullptr ? emulator->m_clock : 0;
}

void CM68kInputDevice::ArmPoll() {
    // The run loop polls once the due clock lies in the past, so a poll due one clock before the
    // message runs at the first instruction boundary at or after the message's clock count: the
    // boundary at which the host delivered it while recording. A period of 0 would take no part
    // in the next poll due, so the shortest period is 1 (instructions take more than 1 clock).
    const int32_t ahead = static_cast<int32_t>(GetPendingClocks() - ClockCount());
    SetPollPeriod(ahead <= 2 ? 1u : static_cast<uint32_t>(ahead - 1));
}

void CM68kInputDevice::Reset() {
    try {
        if (IsPlaying() && NextMessage() && GetPendingTime() == 0) {
            ArmPoll();
        }
    } catch (const CArchiveException& e) {
        ErrorMessage("Input playback stopped: %s", e.what());
        StopPlayback();
    }
}

void CM68kInputDevice::Poll() {
    // Archive errors never leave the device: the run loop knows only emulated faults.
    try {
        if (!IsPlaying() || !NextMessage()) {
            StopPolling();
            return;
        }
        while (static_cast<int32_t>(GetPendingClocks() - ClockCount()) <= 0) {
            PlayMessage();
            if (!NextMessage() || GetPendingTime() != 0) {
                break;
            }
        }
        if (HasPendingMessage()) {
            ArmPoll();
        } else {
            StopPolling();
        }
    } catch (const CArchiveException& e) {
        ErrorMessage("Input playback stopped: %s", e.what());
        StopPlayback();
        StopPolling();
    }
}

void CM68kInputDevice::StopPolling() {
    // A poll entry stays in the table; the longest period keeps a finished replay quiet.
    SetPollPeriod(0x7FFFFFFF);
}
