#include "machine/M68kInputDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "InputTestSupport.h"
#include "foundation/Archive.h"
#include "foundation/Str.h"
#include "foundation/Values.h"
#include "machine/ClassRecord.h"
#include "machine/DiscPort.h"
#include "machine/KeyboardPort.h"
#include "machine/Pointer.h"
#include "machine/VideoPort.h"
#include "machine/cpu/M68kEmulator.h"

namespace {

using namespace input_test;

// A machine with the input device and its ports registered in the data-port table.
struct Machine {
    explicit Machine(const std::vector<const char*>& pointerNames) {
        device.reset(static_cast<CM68kInputDevice*>(
            CreateDevice(&CM68kInputDevice::s_classRecord, nullptr)));
        EXPECT_TRUE(emulator.InstallDevice(device.get()));
        emulator.AddDataPort(&video);
        for (const char* name : pointerNames) {
            pointers.push_back(std::make_unique<LoggingPointerPort>(name, device.get()));
            emulator.AddDataPort(pointers.back().get());
        }
        EXPECT_TRUE(device->Finalize());
    }
    // Steps the clock by instructions of 8 clocks up to the given count, running the polls before
    // each instruction as the run loop does.
    void RunUntil(uint32_t clock) {
        for (uint32_t c = emulator.m_clock; c <= clock; c += 8) {
            emulator.m_clock = c;
            if (static_cast<int32_t>(emulator.GetNextPollDue() - c) < 0) {
                emulator.RunPolls();
            }
        }
    }
    LoggingPointerPort& Pointer(int i) { return *pointers[static_cast<size_t>(i)]; }

    CM68kEmulator emulator;
    std::unique_ptr<CM68kInputDevice> device;
    CVideoPort video;
    std::vector<std::unique_ptr<LoggingPointerPort>> pointers;
};

TEST(M68kInputDevice, ClassRecordAndAttributes) {
    const ClassRecord& record = CM68kInputDevice::s_classRecord;
    EXPECT_STREQ(record.shortName, "input");
    EXPECT_STREQ(record.description, "Input device");
    EXPECT_EQ(record.kind, 0xDu);
    EXPECT_EQ(record.extra.defaultMask, 0u);

    Machine machine({"slave"});
    CStringFormatter idle;
    machine.device->FormatAttributes(idle, "");
    EXPECT_STREQ(idle.GetText().GetText(), "");
    std::vector<uint8_t> block(4096);
    CMemoryArchive archive(static_cast<void*>(block.data()), 4096);
    machine.device->WriteRecordHeader(&archive, nullptr);
    CStringFormatter recording;
    machine.device->FormatAttributes(recording, "");
    EXPECT_STREQ(recording.GetText().GetText(), "record");
    machine.device->StopRecording();
}

TEST(M68kInputDevice, FinalizeAttachesTheInputPortsInTableOrder) {
    Machine machine({"slave", "ikat"});
    EXPECT_EQ(machine.Pointer(0).GetChannel(), 1);
    EXPECT_EQ(machine.Pointer(1).GetChannel(), 2);
    EXPECT_EQ(machine.device->GetChannelCount(), 2) << "the video port is no input";
    EXPECT_EQ(machine.device->ClockFrequency(), 15000000u);
}

// Input arrives on two pointer ports at different clock counts while the machine records; a
// fresh machine whose ports sit in another order replays each state on the port of the same name
// at the same clock count.
TEST(M68kInputDevice, RecordingReplaysToTheSamePortsAtTheSameClocks) {
    std::vector<uint8_t> block(65536);
    std::vector<Delivery> recordedSlave;
    std::vector<Delivery> recordedIkat;
    {
        Machine machine({"slave", "ikat"});
        CPointer mouse;
        CPointer joystick;
        machine.Pointer(0).SetPointer(&mouse);
        machine.Pointer(1).SetPointer(&joystick);
        CValues values;
        values.SetValue("romcode", "605", 0);
        CMemoryArchive archive(static_cast<void*>(block.data()), 65536);
        machine.device->WriteRecordHeader(&archive, &values);
        const struct {
            uint32_t clock;
            CPointer* source;
            LoggingPointerPort* port;
            int x, y, state;
        } inputs[] = {
            {0,       &mouse,    &machine.Pointer(0), 10,  20,    4},
            {960,     &joystick, &machine.Pointer(1), 300, 200,   5},
            {968,     &mouse,    &machine.Pointer(0), 11,  21,    5},
            {200000,  &mouse,    &machine.Pointer(0), 12,  22,    4},
            {200000,  &joystick, &machine.Pointer(1), 301, 199,   4},
            {5000000, &joystick, &machine.Pointer(1), 0,   65535, 6},
        };
        for (const auto& input : inputs) {
            machine.emulator.m_clock = input.clock;
            input.source->SetState(input.x, input.y, static_cast<uint32_t>(input.state));
            input.port->NotifyPointer();
        }
        machine.device->StopRecording();
        recordedSlave = machine.Pointer(0).log;
        recordedIkat = machine.Pointer(1).log;
    }
    ASSERT_EQ(recordedSlave.size(), 3u);
    ASSERT_EQ(recordedIkat.size(), 3u);

    Machine machine({"ikat", "extra", "slave"});
    CPointer a;
    CPointer b;
    CPointer c;
    machine.Pointer(0).SetPointer(&a);
    machine.Pointer(1).SetPointer(&b);
    machine.Pointer(2).SetPointer(&c);
    CMemoryArchive archive(static_cast<const void*>(block.data()), 65536);
    CValues values;
    machine.device->ReadRecordHeader(&archive, &values);
    EXPECT_STREQ(values.GetValue("romcode").GetText(), "605");
    ASSERT_TRUE(machine.device->MatchChannels());
    machine.device->PlayInitialMessages();
    machine.device->Reset();
    machine.RunUntil(5000008);
    EXPECT_EQ(machine.Pointer(2).log, recordedSlave);
    EXPECT_EQ(machine.Pointer(0).log, recordedIkat);
    EXPECT_TRUE(machine.Pointer(1).log.empty());
}

TEST(M68kInputDevice, ADamagedRecordingStopsTheReplayWithoutLeavingThePoll) {
    Machine machine({"slave"});
    CPointer mouse;
    machine.Pointer(0).SetPointer(&mouse);
    Bytes ichn;
    ichn.u8(1).str("slave:Pointer");
    Bytes imsg;
    imsg.u8(0).u8(0).u8(1).u8(0).str(CPointer::kMessageFormat);
    imsg.u8(1).u8(0).u32(0).u32(104).u16(1).u16(2).u8(3);
    imsg.u8(1).u8(0).u32(0).u32(200).u16(1); // cut short
    Bytes chunks;
    chunks.chunk("IVER", Iver()).chunk("ICHN", ichn).chunk("IMSG", imsg);
    const std::vector<uint8_t> file = Form(chunks);
    CMemoryArchive archive(static_cast<const void*>(file.data()), static_cast<int>(file.size()));
    machine.device->ReadRecordHeader(&archive, nullptr);
    ASSERT_TRUE(machine.device->MatchChannels());
    machine.device->Reset();
    machine.RunUntil(1000);
    EXPECT_EQ(machine.Pointer(0).log, (std::vector<Delivery>{
                                          {104, 1, 2, 3}
    }));
    EXPECT_FALSE(machine.device->IsPlaying());
}

} // namespace
