// The SCSI disk and tape targets on image files, driven over the SCSI bus by a test initiator:
// INQUIRY, READ CAPACITY, reads and writes of both sizes, sense keys and their clearing, the
// bounds of a transfer and tape motion.
#include "BoardTestSupport.h"

#include "cdi/board/ScsiDisk.h"
#include "cdi/board/ScsiTape.h"
#include "machine/chips/ScsiBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using L = ScsiLine;
using Bytes = std::vector<uint8_t>;

// An image whose byte n is (n / 512 * 7 + n) & 0xFF: every block differs.
std::string ImageBytes(size_t blocks) {
    // The string starts as zero bytes so that its size alone sets the loop bound below. A whole
    // number of blocks is needed because the tests compute file offsets as block number times 512,
    // for example 2048 blocks give 1048576 bytes.
    std::string image(blocks * 512, '\0');
    // Within a block the value rises by one for each byte, and each new block adds a further step
    // of 7. Byte 511 gives 0 + 511, masked to 0xFF, and byte 512 gives 7 + 512 = 519, masked to
    // 0x07. Block k therefore starts with 7k modulo 256, and a transfer that is off by one block
    // or by one byte does not match.
    for (size_t n = 0; n < image.size(); ++n)
        image[n] = char((n / 512 * 7 + n) & 0xFF);
    return image;
}

// Copies count bytes from offset from into unsigned bytes, so that they compare directly with what
// Exchange holds. Nothing is checked here: from + count must not exceed the image size. That is
// why the tests that slice a file read back from disk first assert its size when a short file is
// possible.
Bytes Slice(const std::string& image, size_t from, size_t count) {
    return Bytes(image.begin() + long(from), image.begin() + long(from + count));
}

// What one command gave: the bytes of its data-in phases, its status and the size of each
// command transfer the target asked for.
struct Exchange {
    // Data from several data-in phases is joined in arrival order, so a test sees the total and
    // not how the target divided it.
    Bytes dataIn;
    // Stays -1 when the target was not selected or no status phase came. Since the tests expect 0
    // for good or 2 for check condition, a silent target cannot pass for either.
    int status = -1;
    // Shows how the target learns the command length: it asks for 6 bytes first and, once the
    // opcode calls for a ten-byte command, for 4 more. A READ(6) leaves {6} here and a READ(10)
    // leaves {6, 4}.
    std::vector<int> commandRequests;
    // Left false if selection fails, because Run returns before the lines are looked at.
    bool busFree = false;
};

// An initiator with SCSI id 7 that runs whole commands by hand.
class Initiator : public CScsiPort {
  public:
    // Attaches itself to the bus on construction, so the bus must already exist and must outlive
    // this object, which keeps a reference to it. The fixture gets this from the order of its
    // members.
    explicit Initiator(CScsiBus& bus) : m_bus(bus) {
        SetName("host");
        // Run depends on this id: the 0x80 it puts on the data lines during selection is bit 7,
        // and the two have to be changed together.
        SetId(7);
        bus.Attach(this);
    }
    // Plays one command from selection to bus free and lets the target lead. On each pass it reads
    // which phase the target has set and how many bytes it wants, serves that transfer and drops
    // ACK. The caller never says which phases it expects, so an extra or missing phase shows up in
    // the result. Missing output bytes are sent as zeros.
    Exchange Run(int targetId, const Bytes& command, const Bytes& dataOut = {}) {
        Exchange result;
        // The data lines carry the id bits of both sides during selection. For target 2 the value
        // is 0x80 | 0x04 = 0x84. The target id must differ from 7, or the two bits would fall
        // together and name no target. When nobody answers, the result keeps its defaults and no
        // phase is run.
        if (!m_bus.Select(this, L::kSel | L::kOut, 0x80u | (1u << targetId)))
            return result;
        // SEL is given up once the target has answered, since the rest of the command is paced by
        // the target through REQ.
        m_bus.Release(this, L::kSel);
        // Both positions live outside the loop because a command or its data may be asked for in
        // several transfers. With a ten-byte command the second request carries on at byte 6
        // instead of starting over.
        size_t commandAt = 0;
        size_t dataAt = 0;
        // REQ still being set means the target wants another transfer. The guard ends the loop
        // after 16 transfers, so a target that never lets go of REQ gives a failed expectation and
        // not a test that hangs.
        for (int guard = 0; guard < 16 && (m_bus.GetLines(this, L::kReq) != 0); ++guard) {
            // The phase is read again for each transfer because the target may change it between
            // two requests. It is the combination of the phase lines that counts, so the
            // comparisons below test for equality and not for a single bit.
            const uint32_t phase = m_bus.GetLines(this, L::kPhase);
            // The target decides the size of the transfer. The buffer has exactly this many bytes,
            // and the same count goes back with the acknowledgement.
            const int count = m_bus.GetRemaining();
            // Starts as zeros, which is what goes out in an output phase that neither branch below
            // fills.
            Bytes buffer(size_t(count), 0);
            if (phase == (L::kCmd | L::kOut)) {
                // Noted before the bytes are sent, so the list holds what the target asked for
                // even if the command given to Run is shorter.
                result.commandRequests.push_back(count);
                // A command shorter than the request is padded with zeros, so the target gets the
                // count it asked for and the read never runs past the vector.
                for (int i = 0; i < count; ++i)
                    buffer[size_t(i)] = commandAt < command.size() ? command[commandAt++] : 0;
            } else if (phase == (L::kDta | L::kOut)) {
                // Padded in the same way, so a write command run without data sends zero bytes if
                // the target does ask for them.
                for (int i = 0; i < count; ++i)
                    buffer[size_t(i)] = dataAt < dataOut.size() ? dataOut[dataAt++] : 0;
            }
            // One call serves both directions: in an output phase the target takes the bytes
            // prepared above, and in an input phase the buffer holds the target's bytes
            // afterwards. Reading the buffer for data-in or status therefore has to come after
            // this line.
            m_bus.AcknowledgeTransfer(this, phase, buffer.data(), count);
            if (phase == (L::kDta | L::kIn))
                result.dataIn.insert(result.dataIn.end(), buffer.begin(), buffer.end());
            // Command/data and input together are the status phase. It carries one byte, so the
            // first is taken, and an empty transfer leaves the status at -1. Other phases, such as
            // a message, are acknowledged and their bytes dropped.
            if (phase == (L::kCmd | L::kIn))
                result.status = buffer.empty() ? -1 : buffer[0];
            // ACK has to fall to finish the handshake, as a target raises REQ for the next
            // transfer only after that. The loop condition then sees either the new request or
            // none.
            m_bus.Release(this, L::kAck);
        }
        // Taken after the last transfer and over all lines, not just REQ, so a target that ends
        // its command but keeps a line such as BSY set is noticed.
        result.busFree = m_bus.GetLines(nullptr, L::kAll) == 0;
        return result;
    }

  private:
    // Not owned. The bus belongs to the fixture, which declares it ahead of this initiator.
    CScsiBus& m_bus;
};

// One bus with the initiator at id 7, a disk at 0, a tape at 2 and a disk without an image at 4.
// GoogleTest builds a new fixture for each test, so a sense key, a tape position or a changed
// image does not carry over from one test to the next.
class ScsiTargetTest : public ::testing::Test {
  protected:
    // The image files are written before the targets are told to open them. The ids and names are
    // those the tests rely on: commands address the targets by id, and the trace test expects the
    // disk's name at the start of its lines.
    void SetUp() override {
        // Disk and tape start with the same content but have a file each, so writes through one
        // target cannot change what the other reads.
        m_files.Dir().Write("disk.img", m_image);
        m_files.Dir().Write("tape.img", m_image);
        m_disk.SetId(0);
        // The name is set through CScsiPort explicitly. The trace lines in TracesNameTheTarget
        // begin with this text, so changing it means changing them too.
        m_disk.CScsiPort::SetName("scsidisk0");
        m_disk.SetImageFile(m_files.Dir().Path("disk.img").c_str());
        m_tape.SetId(2);
        m_tape.CScsiPort::SetName("scsitape2");
        m_tape.SetImageFile(m_files.Dir().Path("tape.img").c_str());
        m_bus.Attach(&m_disk);
        m_bus.Attach(&m_tape);
        m_bus.Attach(&m_empty);
        // The id is given after attaching here, unlike for the other two, and the tests still
        // reach this target at id 4. It never gets an image file, which is what makes its commands
        // fail as not ready.
        m_empty.SetId(4);
    }
    // Runs REQUEST SENSE for 8 bytes and returns the data, with the key in byte 2. The call
    // changes the target: reading the sense also clears it. Tests that expect a failure call it,
    // sometimes without using the result, so that the next failure sets a key of its own.
    Bytes Sense(int id) { return m_host.Run(id, {0x03, 0, 0, 0, 8, 0}).dataIn; }

    QuietTraceLevels m_levels;
    // Declared ahead of the bus and the targets. Members are destroyed in reverse order, so the
    // scratch files are still managed while the targets that use them go away.
    ScratchFiler m_files;
    // 2048 blocks of 512 bytes make 1048576 bytes. The block count is written into many expected
    // values, among them the capacity 0x0800, the last block 0x07FF and the first block past the
    // end 0x0800, so another size means changing those as well.
    const std::string m_image = ImageBytes(2048); // 1 MB
    CScsiBus m_bus;
    // Must come after m_bus, because its constructor attaches to the bus at once and members are
    // built in the order of declaration.
    Initiator m_host{m_bus};
    CScsiDisk m_disk;
    CScsiTape m_tape;
    CScsiDisk m_empty; // no image
};

TEST_F(ScsiTargetTest, InquiryNamesEachTarget) {
    // Byte 4 of the six-byte command is the allocation length, here 96, and the target is expected
    // to fill all of it.
    const Exchange disk = m_host.Run(0, {0x12, 0, 0, 0, 96, 0});
    // A fatal check, since the ranges below would reach past the end of a shorter reply.
    ASSERT_EQ(disk.dataIn.size(), 96u);
    // Byte 0 is the device type, 0 for a disk. Byte 4 is the additional length, which counts the
    // bytes after itself: 96 - 5 = 91 = 0x5B. It has to follow if the size of the reply changes.
    EXPECT_EQ(Bytes(disk.dataIn.begin(), disk.dataIn.begin() + 8),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x5B, 0x00, 0x00, 0x00}));
    // Bytes 8 to 15 are the vendor field and bytes 16 to 31 the product field. Both have a fixed
    // width and are filled up with spaces, so the trailing spaces in the expected text matter.
    EXPECT_EQ(std::string(disk.dataIn.begin() + 8, disk.dataIn.begin() + 32),
              "KESTRO  ORVANE SCSIDISK ");
    EXPECT_EQ(disk.status, 0);
    EXPECT_TRUE(disk.busFree);
    const Exchange tape = m_host.Run(2, {0x12, 0, 0, 0, 96, 0});
    ASSERT_EQ(tape.dataIn.size(), 96u);
    // Device type 1 is sequential access. It is how a host tells the tape from the disk before it
    // chooses its commands.
    EXPECT_EQ(tape.dataIn[0], 0x01);
    // Starts at byte 16, so this compares the product field alone, with the space that pads it to
    // 16 characters.
    EXPECT_EQ(std::string(tape.dataIn.begin() + 16, tape.dataIn.begin() + 32), "ORVANE SCSITAPE ");
}

// Runs a table of commands that send no data against the disk at id 0 and checks four things for
// each: the data, the status, the command length the target worked out and that the bus is free
// again. The cases leave the image unchanged, so their order does not matter as long as the sense
// is cleared after a failure.
TEST_F(ScsiTargetTest, DiskCommands) {
    // One command with all that it should give. For a refused command dataIn is empty, which also
    // proves that no part of the data was sent before the refusal.
    struct Case {
        const char* name;
        // Written at its full length of 6 or 10 bytes. Run would fill a shorter one with zeros and
        // hide a mistake in the table.
        Bytes command;
        Bytes dataIn;
        // 0 is good and 2 is check condition, after which a sense key is waiting in the target.
        int status;
        // The length follows from the opcode's top three bits. 0x08 is in group 0 and takes 6
        // bytes, while 0x28 and 0x37 are in group 1 and take 6 and then 4, even though 0x37 is
        // refused.
        std::vector<int> commandRequests;
    };
    // Block numbers and counts are big-endian. READ CAPACITY gives 0x0800 = 2048 blocks of 0x0200
    // = 512 bytes, a count and not the last block's number. A READ(6) count of 0 moves nothing
    // here. Block 2047 is the last: reading 2 from there ends at 2049, beyond 2048, and is refused
    // whole, without the one block that exists. Block 0x7FFFFFFF times 512 is 0xFFFFFFFE00, which
    // does not fit in 32 bits, so a bounds check on a cut-off product could be misled. Writing at
    // 2048 starts just past the end.
    const Case cases[] = {
        {"READ CAPACITY counts the blocks",
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00},
         0,{6, 4}},
        {"READ(10) of block 3, count 2",
         {0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0},
         Slice(m_image,                                                                                                               1536,1024),
         0, {6, 4}},
        {"READ(6) of block 2047",
         {0x08, 0x00, 0x07, 0xFF, 1, 0},
         Slice(m_image,                                                                                           2047 * 512,512),
         0, {6}},
        {"READ(6) of no block",                                         {0x08, 0, 0, 5, 0, 0},                                                                  {},                                                                                                                      0,{6}},
        {"TEST UNIT READY",                                           {0x00, 0, 0, 0, 0, 0},{},0,{6}},
        {"SEND DIAGNOSTIC without parameters",                                           {0x1D, 0, 0, 0, 0, 0},                                                                  {},                                                                                                                                                                                            0,                                                                                                                                                                                            {6}                                                                                                                                                                                                                                                                               },
        {"SEND DIAGNOSTIC with parameters",                                           {0x1D, 0, 0, 0, 4, 0},{},2,{6}},
        {"MODE SENSE of 12 bytes",                                           {0x1A, 0, 0x3F, 0, 12, 0},                                                                  Bytes(12,                                                                                                                                                                                                                                                                  0),                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         0,                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   {6}},
        {"MODE SELECT has no data phase",                                     {0x15, 0x10, 0, 0, 12, 0},{},0,{6}},
        {"an unknown command",{0x07, 0, 0, 0, 0, 0},             {},                                                                                                                                                                                                                                                                                          2,                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         {6}                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       },
        {"an unknown group 1 command has ten bytes",
         {0x37, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {},
         2,{6, 4}},
        {"READ(10) past the image end",             {0x28, 0, 0, 0, 0x07, 0xFF, 0, 0, 2, 0},                                                                 {},                                                                                                                           2,                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                      {6, 4}                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                        },
        {"READ(10) of a block beyond 32 bits of bytes",
         {0x28, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0},
         {},
         2,{6, 4}},
        {"WRITE(10) past the image end", {0x2A, 0, 0, 0, 0x08, 0x00, 0, 0, 1, 0},                                                                 {},                                                                                                                           2,                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                          {6, 4}                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                 },
    };
    for (const Case& c : cases) {
        // Adds the case name to each failure message inside the loop, as the expectations below
        // have the same text and line for all cases.
        SCOPED_TRACE(c.name);
        const Exchange result = m_host.Run(0, c.command);
        // The comparison covers length and content, so surplus bytes fail as well as wrong ones.
        EXPECT_EQ(result.dataIn, c.dataIn);
        EXPECT_EQ(result.status, c.status);
        // Checked for failing commands too: the target has to take the whole command before it
        // refuses it, or the leftover bytes would put the two sides out of step.
        EXPECT_EQ(result.commandRequests, c.commandRequests);
        EXPECT_TRUE(result.busFree);
        if (c.status != 0)
            Sense(0); // read, and so clear, the sense before the next case
    }
}

// Writes with both command sizes and then looks at the image file itself as well as reading back
// over the bus. A disk that only remembered the data would pass the second check but not the
// first.
TEST_F(ScsiTargetTest, WritesReachTheImage) {
    // Two blocks of a pattern that changes from byte to byte. XOR with 0xA5 gives 0xA5, 0xA4, 0xA7
    // for the first three bytes, whereas block 5 of the image starts with 5 * 7 = 35 = 0x23, so
    // the old content cannot pass for the new.
    Bytes block(1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(0xA5 ^ i);
    // WRITE(10) of 2 blocks at block 5 covers bytes 2560 to 3583 of the file. The data is exactly
    // the 1024 bytes the command announces, so Run adds no padding.
    EXPECT_EQ(m_host.Run(0, {0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0}, block).status, 0);
    // WRITE(6) has its block number in bytes 1 to 3 and its count in byte 4: one block at block 9.
    // The constant fill tells it from both the pattern and the original image.
    EXPECT_EQ(m_host.Run(0, {0x0A, 0, 0, 9, 1, 0}, Bytes(512, 0x3C)).status, 0);
    // The file is read while the disk still has it as its image. Data must have reached the file
    // by the time the command is over, not merely when the target is closed.
    const std::string image = m_files.Dir().Read("disk.img");
    // Writes inside the image must not change its size. The check is fatal because the slices
    // below assume these offsets exist.
    ASSERT_EQ(image.size(), m_image.size());
    EXPECT_EQ(Slice(image, 5 * 512, 1024), block);
    EXPECT_EQ(Slice(image, 9 * 512, 512), Bytes(512, 0x3C));
    // The block just before the first write still has its original bytes, so a write that starts
    // too early is caught.
    EXPECT_EQ(Slice(image, 4 * 512, 512), Slice(m_image, 4 * 512, 512));
    // Reads through the disk what it has just written, so the read path must see the new data and
    // not bytes it held from before.
    EXPECT_EQ(m_host.Run(0, {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}).dataIn, block);
}

// Uses the target without an image, where media commands fail on demand. The steps depend on each
// other: a failure stores a key, REQUEST SENSE hands it out and clears it, and until then further
// failures leave it alone.
TEST_F(ScsiTargetTest, SenseKeysAreReportedOnceAndThenCleared) {
    // TEST UNIT READY, the same command that succeeds on the disk with an image in DiskCommands.
    const Exchange unready = m_host.Run(4, {0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(unready.status, 2);
    // Byte 0 is 0xF0: error code 0x70 for a current error with the valid bit 0x80 set. Byte 2
    // holds the sense key, and 2 means not ready.
    EXPECT_EQ(Sense(4), (Bytes{0xF0, 0, 0x02, 0, 0, 0, 0, 0})) << "not ready: no image";
    // The command itself still succeeds with nothing to report. The reply keeps its form and its
    // first byte, and only the key has gone to 0, no sense.
    EXPECT_EQ(Sense(4), (Bytes{0xF0, 0, 0x00, 0, 0, 0, 0, 0})) << "read once, it is gone";
    // The sense was emptied by the calls above, so this failing read stores a new key. It is
    // deliberately not read before the next command.
    EXPECT_EQ(m_host.Run(4, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}).status, 2);
    EXPECT_EQ(m_host.Run(4, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, 2)
        << "a second failure while a key is held is no success";
    EXPECT_EQ(Sense(4)[2], 0x02) << "the first key is kept until read";
    // INQUIRY describes the target and not its medium, so it succeeds without an image, which lets
    // a host find an empty drive. The key was read on the line before, so none is held here.
    EXPECT_EQ(m_host.Run(4, {0x12, 0, 0, 0, 96, 0}).status, 0);
}

// One run of commands on a single tape whose position carries over from each step to the next. In
// blocks it goes 0, 2, 4, back to 0, 2, 5, 6, 4, 5, then 6, 2047 and 2049. A step added or removed
// in the middle moves the expected block of those after it.
TEST_F(ScsiTargetTest, TapeMotion) {
    // Bit 0 of byte 1 selects fixed-size blocks, and bytes 2 to 4 are the count, here 2. There is
    // no block number in a tape command, so the same bytes read on from wherever the tape stands.
    const Bytes read2 = {0x08, 0x01, 0, 0, 2, 0};
    EXPECT_EQ(m_host.Run(2, read2).dataIn, Slice(m_image, 0, 1024));
    EXPECT_EQ(m_host.Run(2, read2).dataIn, Slice(m_image, 1024, 1024)) << "on from the position";
    // The code in byte 1 is 1 for file marks, and the count is a signed 24-bit number, so 0xFFFFFF
    // is -1. The next read shows that going back over a mark brings the tape to its start.
    EXPECT_EQ(m_host.Run(2, {0x11, 0x01, 0xFF, 0xFF, 0xFF, 0}).status, 0) << "SPACE back a mark";
    EXPECT_EQ(m_host.Run(2, read2).dataIn, Slice(m_image, 0, 1024)) << "rewound";
    // Code 0 moves by blocks. The read before it ended at block 2, so this leads to block 5, which
    // the next line reads.
    EXPECT_EQ(m_host.Run(2, {0x11, 0x00, 0, 0, 3, 0}).status, 0) << "SPACE 3 blocks";
    EXPECT_EQ(m_host.Run(2, {0x08, 0x01, 0, 0, 1, 0}).dataIn, Slice(m_image, 5 * 512, 512));
    // 0xFFFFFE is -2 in 24 bits. The last read left the tape at block 6, so this goes back to
    // block 4. Without sign extension it would be a jump of 16777214 blocks forward.
    EXPECT_EQ(m_host.Run(2, {0x11, 0x00, 0xFF, 0xFF, 0xFE, 0}).status, 0) << "SPACE -2 blocks";
    EXPECT_EQ(m_host.Run(2, {0x08, 0x01, 0, 0, 1, 0}).dataIn, Slice(m_image, 4 * 512, 512));
    // Accepted, but the position stays at block 5 and no block is used for the mark. The write
    // further down relies on that when it looks for its data at block 5.
    EXPECT_EQ(m_host.Run(2, {0x10, 0, 0, 0, 1, 0}).status, 0) << "WRITE FILEMARKS";
    // Code 2 is neither blocks nor file marks and is refused. The tape does not move for it.
    EXPECT_EQ(m_host.Run(2, {0x11, 0x02, 0, 0, 1, 0}).status, 2) << "SPACE by another code";
    // Reads the key only to clear it, so the next refusal starts from an empty sense.
    Sense(2);
    // The count is unsigned in a read, so 0xFFFFFF is 16777215 blocks or 8589934080 bytes, more
    // than 32 bits can hold. It has to be refused before any data phase, and the position stays at
    // block 5.
    EXPECT_EQ(m_host.Run(2, {0x08, 0x01, 0xFF, 0xFF, 0xFF, 0}).status, 2)
        << "a read larger than any transfer";
    Sense(2);
    // A write right after a read goes where the read ended.
    EXPECT_EQ(m_host.Run(2, {0x0A, 0x01, 0, 0, 1, 0}, Bytes(512, 0x66)).status, 0);
    // The last successful read took block 4 and left the tape at block 5, so the written block is
    // found there, straight after it. The position is 6 from here on.
    EXPECT_EQ(Slice(m_files.Dir().Read("tape.img"), 5 * 512, 512), Bytes(512, 0x66));
    // Writes at the end extend the image.
    EXPECT_EQ(m_host.Run(2, {0x11, 0x00, 0, 0x07, 0xF9, 0}).status, 0) << "to block 2047";
    // The count 0x0007F9 of the SPACE above is 2041, and 6 + 2041 = 2047. The first of these two
    // blocks overwrites the last block of the image and the second lies beyond it.
    EXPECT_EQ(m_host.Run(2, {0x0A, 0x01, 0, 0, 2, 0}, Bytes(1024, 0x77)).status, 0);
    const std::string image = m_files.Dir().Read("tape.img");
    // Grown by one block and not by two, since one of the two written blocks was already part of
    // the image. This is where tape and disk differ: the disk refuses a write past its end.
    ASSERT_EQ(image.size(), m_image.size() + 512);
    EXPECT_EQ(Slice(image, 2047 * 512, 1024), Bytes(1024, 0x77));
    // The position is now 2049, the new end of the image, so nothing is left to read and the
    // command ends in check condition.
    EXPECT_EQ(m_host.Run(2, read2).status, 2) << "reading past the end";
}

// Works on a disk that is not attached to a bus, as attributes and image files need none. It
// follows the disk from an attribute text through a file that cannot be opened to one that can.
TEST_F(ScsiTargetTest, ImageFilesAndAttributes) {
    CScsiDisk disk;
    CStringScanner id("id=3");
    EXPECT_TRUE(disk.ParseAttribute(id));
    EXPECT_EQ(disk.GetId(), 3);
    // Created before the file attribute is parsed, because the message about the missing file is
    // given during that call.
    MessageCapture capture;
    // SetUp writes only disk.img and tape.img, so no file has this name.
    const std::string missing = m_files.Dir().Path("missing.img");
    const std::string attribute = "file=" + missing;
    CStringScanner file(attribute.c_str());
    // True means the attribute was recognised, not that the file was opened. The failure is
    // reported by the message alone, so a caller that needs the image has to ask HasImage.
    EXPECT_TRUE(disk.ParseAttribute(file));
    EXPECT_EQ(capture.Text(), "Cannot open " + missing + "\n");
    EXPECT_FALSE(disk.HasImage());
    // Without an image the block count is -1, which keeps it apart from an image with no blocks.
    EXPECT_EQ(disk.GetImageBlocks(), -1);
    CStringFormatter out;
    disk.FormatAttributes(out, "");
    // The path is kept although it could not be opened, so writing the attributes out again does
    // not lose the setting.
    EXPECT_EQ(std::string(out.GetText().GetText()), "id=3 file=" + missing);
    // A failed open does not spoil the object: the same disk takes another file and then reports
    // its size, 1048576 / 512 = 2048 blocks.
    disk.SetImageFile(m_files.Dir().Path("disk.img").c_str());
    EXPECT_EQ(disk.GetImageBlocks(), 2048);
}

// Compares the whole trace text, so wording, order and number of lines are all fixed by this test.
// One read that succeeds and one write that is refused show both endings of a command.
TEST_F(ScsiTargetTest, TracesNameTheTarget) {
    m_disk.SetTraceLevel(2);
    MessageCapture capture;
    // READ(10) of 2 blocks at block 3, traced as 3:2. The command was received in parts of 6 and 4
    // bytes but appears as one line of ten.
    m_host.Run(0, {0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0});
    // Block 0x0800 is 2048, the first past the end. The WRITE line comes out although the command
    // is refused, so it shows what was asked for and not what was done.
    m_host.Run(0, {0x2A, 0, 0, 0, 0x08, 0, 0, 0, 1, 0});
    // For the refused write the sense line comes before the status. Its key is 5, illegal request,
    // unlike the key 2 that a disk without an image reports. The successful read has no sense line
    // at all.
    EXPECT_EQ(capture.Text(), "scsidisk0 CMD 28 00 00 00 00 03 00 00 02 00\n"
                              "scsidisk0 READ 3:2\n"
                              "scsidisk0 STATUS 00\n"
                              "scsidisk0 CMD 2A 00 00 00 08 00 00 00 01 00\n"
                              "scsidisk0 WRITE 2048:1\n"
                              "scsidisk0 SENSE 05\n"
                              "scsidisk0 STATUS 02\n");
}

} // namespace
