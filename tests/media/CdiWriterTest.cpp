// The CD-i IFF capture writer: each frame file walked, chunk by chunk, against the capture
// record that produced it (a renderer scene drives the capture tap, or the test drives it by
// hand): the header, the display control program with its slots per line, the plane bytes; the
// slot cap; sound groups; one valid IFF chunk per file; names and failures.
#include "media/capture/CdiWriter.h"

#include "CaptureTestSupport.h"
#include "VideoTestSupport.h"
#include "cdi/video/CdiCapture.h"
#include "foundation/Archive.h"
#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "media/capture/CdiImageLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace capture_test;
using namespace video_test;

namespace {

// Every trace category off while a test runs (the renderer traces what the scenes do).
class QuietCategories {
  public:
    // Keeps the level found for each category before setting it to 3, so the destructor can put it
    // back even when a fatal assertion ends the test early.
    QuietCategories() {
        for (int c = 1; c <= kTraceCategoryCount; ++c) {
            m_levels[c] = GetTraceCategoryLevel(c);
            SetTraceCategoryLevel(c, 3);
        }
    }
    ~QuietCategories() {
        for (int c = 1; c <= kTraceCategoryCount; ++c)
            SetTraceCategoryLevel(c, m_levels[c]);
    }

  private:
    // Indexed by category number, which starts at 1, so the array has one element more than there
    // are categories and element 0 is not used.
    int m_levels[kTraceCategoryCount + 1] = {};
};

// at() throws on an offset past the end, so a truncated file fails the test instead of yielding
// stray memory. The casts come before the shifts because a byte promotes to int, where a top byte
// of 0x80 or more would reach the sign bit.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) << 24 | static_cast<uint32_t>(b.at(at + 1)) << 16 |
           static_cast<uint32_t>(b.at(at + 2)) << 8 | b.at(at + 3);
}
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}

// An IFF chunk of a file, read here from the layout (ids, big-endian sizes, pad bytes).
struct IffChunk {
    std::string id;
    std::string type; // of FORM and CAT
    size_t data = 0;  // offset of the data (after the type of a group)
    // As stored in the file. For a group it counts the 4 type bytes that data has already skipped,
    // so data + size of a group lies 4 bytes past its end.
    uint32_t size = 0;
    std::vector<IffChunk> children;
};

bool IsGroup(const std::string& id) { return id == "FORM" || id == "CAT " || id == "LIST"; }

// Reads the chunks between begin and end and recurses into groups. All depths append to the same
// fault string, so a nested problem reaches the outermost caller. A bad header or size stops that
// level, which returns the chunks read so far; a missing pad is noted and reading goes on.
std::vector<IffChunk> ParseIff(const std::vector<uint8_t>& b, size_t begin, size_t end,
                               std::string& faults) {
    std::vector<IffChunk> chunks;
    size_t at = begin;
    while (at < end) {
        if (at + 8 > end) {
            faults += "a header past its group\n";
            break;
        }
        IffChunk chunk;
        chunk.id = std::string(reinterpret_cast<const char*>(&b[at]), 4);
        chunk.size = Be32(b, at + 4);
        chunk.data = at + 8;
        if (chunk.data + chunk.size > end) {
            faults += chunk.id + " passes its group's end\n";
            break;
        }
        if (IsGroup(chunk.id)) {
            chunk.type = std::string(reinterpret_cast<const char*>(&b[at + 8]), 4);
            // The end of the children is computed before data moves past the type. For a group at
            // 0 with size 20, data is 8 and the children run from 12 to 28.
            chunk.children = ParseIff(b, at + 12, chunk.data + chunk.size, faults);
            chunk.data += 4;
        }
        at = at + 8 + chunk.size;
        if (chunk.size % 2 != 0) {
            // The pad byte is not counted in the size: a chunk at 0 with 7 data bytes ends at 15,
            // byte 15 is the pad and the next header starts at 16. The range test comes first so
            // that b[at] is not read at the end.
            if (at >= end || b[at] != 0)
                faults += chunk.id + " lacks its pad\n";
            ++at;
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

// The file as one top-level chunk; faults when it is not exactly one.
IffChunk ParseFile(const std::vector<uint8_t>& bytes) {
    std::string faults;
    std::vector<IffChunk> top = ParseIff(bytes, 0, bytes.size(), faults);
    EXPECT_EQ(faults, "");
    EXPECT_EQ(top.size(), 1u) << "a file holds one IFF chunk";
    // When nothing could be parsed an empty chunk is returned, so a caller that checks the id
    // fails there instead of top[0] being read from an empty vector.
    return top.empty() ? IffChunk{} : top[0];
}

// Gives the first child with the id, or nullptr. The pointer leads into the group's own vector, so
// the group must outlive it.
const IffChunk* Child(const IffChunk& group, const std::string& id) {
    for (const IffChunk& c : group.children)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The frame file checked against the tap's record.
void ExpectFrameOfRecord(const std::vector<uint8_t>& bytes, const IffChunk& form,
                         const CCdiCapture& capture, uint32_t expectedSlots) {
    // The ASSERT macros leave this function only; the calling test continues. They come first
    // because the lines below index children and byte offsets that exist only in this layout.
    ASSERT_EQ(form.id, "FORM");
    ASSERT_EQ(form.type, "IMAG");
    ASSERT_EQ(form.children.size(), 3u);
    const IffChunk& ihdr = form.children[0];
    const IffChunk& idcp = form.children[1];
    const IffChunk& idat = form.children[2];
    ASSERT_EQ(ihdr.id, "IHDR");
    ASSERT_EQ(idcp.id, "IDCP");
    ASSERT_EQ(idat.id, "IDAT");
    ASSERT_EQ(ihdr.size, 14u);
    EXPECT_EQ(Be16(bytes, ihdr.data), capture.GetWidth());
    EXPECT_EQ(Be16(bytes, ihdr.data + 2), 0);
    EXPECT_EQ(Be16(bytes, ihdr.data + 4), capture.GetLines());
    EXPECT_EQ(Be16(bytes, ihdr.data + 6), 99);
    EXPECT_EQ(Be16(bytes, ihdr.data + 8), 0);
    EXPECT_EQ(Be32(bytes, ihdr.data + 10), 0u);

    const size_t p = idcp.data;
    EXPECT_EQ(bytes[p], 0x04);
    EXPECT_EQ(bytes[p + 1], 0x0C);
    // The byte holds the slots of a line in bytes, at 4 per slot: 3 slots are stored as 12. 63
    // slots give 252, the largest multiple of 4 that fits.
    const uint32_t slots = bytes[p + 2] / 4u;
    EXPECT_EQ(slots, expectedSlots);
    EXPECT_EQ(bytes[p + 3], 0x03);
    const int lines = capture.GetLines();
    // Without slots the file must give a line count of 0, not the height of the picture, and the
    // line loop below then does not run.
    const uint32_t written = slots > 0 ? static_cast<uint32_t>(lines) : 0;
    // The words start after 4 leading bytes and two plane records of 12 bytes each, 4 + 24 = 28.
    // This cursor and dataAt are not reset between planes, so plane 2 must follow plane 1 without
    // a gap.
    size_t word = p + 28;
    size_t dataAt = idat.data;
    for (int plane = 1; plane <= 2; ++plane) {
        const size_t record = p + 4 + 12 * static_cast<size_t>(plane - 1);
        const std::vector<uint32_t>& offsets = capture.GetControlOffsets(plane);
        const std::vector<uint32_t>& words = capture.GetControlWords(plane);
        // Words from offsets[0] up to offsets[1] ran before the first line; those from offsets[k]
        // up to offsets[k + 1] belong to line k of the loop below. The vector is empty when
        // control words were not recorded, which counts as no words.
        const uint32_t fieldWords = offsets.empty() ? 0 : offsets[1] - offsets[0];
        const std::vector<uint32_t>& lineOffsets = capture.GetLineOffsets(plane);
        const uint32_t dataBytes =
            lineOffsets.empty() ? 0 : lineOffsets[capture.GetLineCount()] - lineOffsets[0];
        EXPECT_EQ(Be32(bytes, record), 0x400u);
        EXPECT_EQ(Be16(bytes, record + 4), fieldWords) << plane;
        EXPECT_EQ(Be16(bytes, record + 6), written) << plane;
        EXPECT_EQ(Be32(bytes, record + 8), dataBytes) << plane;
        for (uint32_t i = 0; i < fieldWords; ++i, word += 4)
            EXPECT_EQ(Be32(bytes, word), words[offsets[0] + i]) << plane << " field word " << i;
        // Line k's slots hold the words run after line k - 1, then NOPs.
        for (uint32_t line = 1; line <= written; ++line) {
            const uint32_t begin = offsets[line];
            const uint32_t end = offsets[line + 1];
            for (uint32_t s = 0; s < slots; ++s, word += 4) {
                // A line with fewer words than slots is padded: 2 words in 3 slots leave one
                // 0x10000000. Of a line with more words than slots only the first ones are
                // compared, which is how the capped record passes.
                const uint32_t expected = begin + s < end ? words[begin + s] : 0x10000000u;
                EXPECT_EQ(Be32(bytes, word), expected)
                    << plane << " line " << line << " slot " << s;
            }
        }
        const std::vector<uint8_t>& data = capture.GetPlaneData(plane);
        for (uint32_t i = 0; i < dataBytes; ++i, ++dataAt)
            ASSERT_EQ(bytes[dataAt], data[lineOffsets[0] + i]) << plane << " byte " << i;
    }
    // Both cursors must stop exactly at the end of their chunk, so surplus words or bytes after
    // the expected ones are caught too.
    EXPECT_EQ(word, idcp.data + idcp.size);
    EXPECT_EQ(dataAt, idat.data + idat.size);
}

class CdiWriterTest : public ::testing::Test {
  protected:
    CdiWriterTest() : m_scene(4, 3) {
        // The video port reports to the capture while it renders, and the writer reads that same
        // capture. The name needs m_values, since $seq$ is only expanded when named values are
        // given.
        m_capture.SetVideoPort(&m_scene.video);
        m_scene.video.SetMonitor(&m_capture);
        m_writer.SetCapture(&m_capture);
        m_writer.SetFileName(m_dir.Path("frame$seq$.cdi").c_str(), &m_values);
    }
    // Renders a frame and hands it to the writer as the window would.
    void Frame() {
        // Rendering must come first: it fills the capture record that PutFrame writes out. The
        // checks compare the file with that record and not with these pixels.
        m_scene.Render();
        const std::vector<uint8_t> pixels = m_scene.host.GetPresentedBgr24();
        m_writer.PutFrame(CVideo::kFormatBgr24, 50, 8, 6, 24, pixels.data());
    }
    std::vector<uint8_t> File(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04d.cdi", n);
        return ReadBytes(m_dir.Path(name));
    }

    // Members are destroyed in reverse order. The writer goes first, while the capture and values
    // it points to still exist, and the trace levels come back last, after the scene is gone.
    QuietCategories m_quiet;
    ScratchDir m_dir;
    CValues m_values;
    Scene m_scene;
    CCdiCapture m_capture;
    CCdiWriter m_writer;
};

TEST_F(CdiWriterTest, AFrameFileHoldsTheProgramsAndBytesOfItsFrame) {
    // Plane A: CLUT8 lines; its line programs run two, three and one words (line 2's last
    // word is a NOP, which ends no slot count).
    m_scene.ProgramA({Op(0xC0, 0x000001), Op(0x20, kDcaA)});
    // Each line program ends in a 0x30 word with the address of the next one. The longest has
    // three words, so each line gets 3 slots and the shorter ones are padded.
    m_scene.PokeWords(kDcaA, {Op(0xC2, 1), Op(0x30, kDcaA + 8)});
    m_scene.PokeWords(kDcaA + 8, {Op(0xC2, 0), Op(0xD8, 0x0F), Op(0x30, kDcaA + 24)});
    m_scene.PokeWords(kDcaA + 24, {Op(0x10), Op(0x00)});
    // Twelve different values, 0x40 to 0x4B, so bytes that are swapped or shifted in the file do
    // not compare equal.
    for (int i = 0; i < 12; ++i)
        m_scene.PokeByte(kLineA + i, static_cast<uint8_t>(0x40 + i));
    m_capture.EnableCapture(CCdiCapture::kPlaneData | CCdiCapture::kDisplayControl);
    Frame();
    const std::vector<uint8_t> bytes = File(0);
    ASSERT_FALSE(bytes.empty());
    const IffChunk form = ParseFile(bytes);
    ExpectFrameOfRecord(bytes, form, m_capture, 3);
    // The next frame goes to the next file.
    Frame();
    EXPECT_FALSE(File(1).empty());
}

TEST_F(CdiWriterTest, LinesOfNopsOnlyWriteNoLineSlots) {
    m_scene.ProgramA({Op(0xC0, 0x000001)});
    m_capture.EnableCapture(CCdiCapture::kPlaneData | CCdiCapture::kDisplayControl);
    Frame();
    const std::vector<uint8_t> bytes = File(0);
    const IffChunk form = ParseFile(bytes);
    ExpectFrameOfRecord(bytes, form, m_capture, 0);
    // The second offset alone serves as the number of field words, as the first is 0 at the start
    // of the record. With one field word per plane the chunk would be 28 + 4 * 2 = 36 bytes.
    const uint32_t fieldA = m_capture.GetControlOffsets(1)[1];
    const uint32_t fieldB = m_capture.GetControlOffsets(2)[1];
    EXPECT_EQ(form.children[1].size, 28 + 4 * (fieldA + fieldB));
}

TEST_F(CdiWriterTest, APlaneTheTapDidNotRecordHasNoWordsOrBytes) {
    m_scene.ProgramA({Op(0xC0, 0x000001), Op(0x20, kDcaA)});
    // The program names itself as the next, so the same words run on every line. They still must
    // not appear in the file, because display control is not among the captured parts.
    m_scene.PokeWords(kDcaA, {Op(0xC2, 1), Op(0x30, kDcaA)});
    m_capture.EnableCapture(CCdiCapture::kPlaneData);
    Frame();
    const std::vector<uint8_t> bytes = File(0);
    const IffChunk form = ParseFile(bytes);
    ExpectFrameOfRecord(bytes, form, m_capture, 0);
    // Compared with a literal 0, since the helper takes its expected count from the capture and
    // would accept whatever that holds. The offset is 4 to reach plane A's record plus 4 within
    // it.
    EXPECT_EQ(Be16(bytes, form.children[1].data + 4 + 4), 0); // I of plane A
    EXPECT_GT(form.children[2].size, 0u);
}

TEST_F(CdiWriterTest, LineSlotsAreCappedAt63) {
    // A record driven by hand: 70 words after line 0.
    m_capture.EnableCapture(CCdiCapture::kDisplayControl);
    // The first Line() ends the field words, so the 70 instructions before the second one all
    // belong to one line. Their operands alternate between 0 and 1, which makes a shift by one
    // slot visible. The last 7 are dropped from the file but stay in the record.
    m_capture.FrameStart();
    m_capture.Line();
    for (int i = 0; i < 70; ++i)
        m_scene.video.ExecuteDisplayInstruction(1, Op(0xC2, static_cast<uint32_t>(i & 1)), false);
    m_capture.Line();
    m_capture.Line();
    m_capture.FrameEnd();
    const int previous = GetTraceCategoryLevel(kTraceVid);
    // The fixture has set every category to 3, so this one is lowered for the message to arrive
    // and then set back.
    SetTraceCategoryLevel(kTraceVid, 1);
    CapturedMessages messages(2);
    m_writer.PutFrame(CVideo::kFormatBgr24, 50, 8, 6, 24, std::vector<uint8_t>(144).data());
    SetTraceCategoryLevel(kTraceVid, previous);
    EXPECT_NE(messages.Text().find("CDI WRITER 70 DCA SLOTS IN A LINE, 63 KEPT"), std::string::npos)
        << messages.Text();
    const std::vector<uint8_t> bytes = File(0);
    const IffChunk form = ParseFile(bytes);
    ExpectFrameOfRecord(bytes, form, m_capture, 63);
}

TEST_F(CdiWriterTest, SoundGroupsShareTheNextFramesFile) {
    m_scene.ProgramA({Op(0xC0, 0x000001)});
    m_capture.EnableCapture(CCdiCapture::kPlaneData | CCdiCapture::kDisplayControl |
                            CCdiCapture::kSound);
    // 441 stereo frames of two 16-bit samples, so 441 * 4 = 1764 bytes is the whole buffer and 100
    // * 4 bytes is its first 100 frames.
    std::vector<int16_t> sound(2 * 441, 5);
    CAudio host;
    host.SetFormat(CAudio::kFormatPcm);
    Frame(); // the first frame sets the writer's frame size (a new size finishes a file)
    // Each call becomes a sound group of its own; the two are not joined. They wait for the next
    // frame and stand before it in that file, in the order written.
    m_writer.WriteFromAudio(&host, sound.data(), 441 * 4);
    m_writer.WriteFromAudio(&host, sound.data(), 100 * 4);
    Frame();
    EXPECT_EQ(ParseFile(File(0)).id, "FORM");
    const std::vector<uint8_t> bytes = File(1);
    const IffChunk cat = ParseFile(bytes);
    ASSERT_EQ(cat.id, "CAT ");
    ASSERT_EQ(cat.children.size(), 3u);
    const uint32_t frames[] = {441, 100};
    for (int i = 0; i < 2; ++i) {
        const IffChunk& aiff = cat.children[i];
        EXPECT_EQ(aiff.id, "FORM");
        EXPECT_EQ(aiff.type, "AIFF");
        const IffChunk* comm = Child(aiff, "COMM");
        const IffChunk* apcm = Child(aiff, "APCM");
        ASSERT_NE(comm, nullptr);
        ASSERT_NE(apcm, nullptr);
        ASSERT_EQ(comm->size, 18u);
        EXPECT_EQ(Be16(bytes, comm->data), 2);
        EXPECT_EQ(Be32(bytes, comm->data + 2), frames[i]);
        EXPECT_EQ(Be16(bytes, comm->data + 6), 16);
        // 44100 as an 80-bit extended float.
        EXPECT_EQ(Be16(bytes, comm->data + 8), 0x400E);
        // The exponent is 16383 + 15 = 0x400E, as 44100 lies between 2^15 and 2^16. The mantissa
        // is 44100 = 0xAC44 moved to the top of its 64 bits, so the low half is 0.
        EXPECT_EQ(Be32(bytes, comm->data + 10), 0xAC440000u);
        EXPECT_EQ(Be32(bytes, comm->data + 14), 0u);
        EXPECT_EQ(apcm->size, 0u);
    }
    ExpectFrameOfRecord(bytes, cat.children[2], m_capture, 0);
    // Sound after the last frame: its file is a group of sound groups when the writer closes.
    m_writer.WriteFromAudio(&host, sound.data(), 441 * 4);
    // Closing writes out the sound that no frame followed. Numbers 0 and 1 are taken by the
    // frames, so it lands in file 2.
    m_writer.InvokeClose();
    const IffChunk rest = ParseFile(File(2));
    EXPECT_EQ(rest.id, "CAT ");
    ASSERT_EQ(rest.children.size(), 1u);
    EXPECT_EQ(rest.children[0].type, "AIFF");
}

TEST_F(CdiWriterTest, ThePictureLoaderRefusesCapturedFrames) {
    m_scene.ProgramA({Op(0xC0, 0x000001)});
    m_capture.EnableCapture(CCdiCapture::kPlaneData | CCdiCapture::kDisplayControl);
    Frame();
    const std::vector<uint8_t> bytes = File(0);
    CCdiImageLoader loader(nullptr, 1);
    CMemoryArchive archive(static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()));
    EXPECT_FALSE(loader.Load(archive));
}

TEST_F(CdiWriterTest, NoTapOrNoNameWritesNothingAndFailuresAreReportedOnce) {
    CapturedMessages messages(2);
    // Each of the first two writers lacks one thing, the capture or the name. Both must skip the
    // frame silently and not count it as a failure.
    CCdiWriter untapped;
    untapped.SetFileName(m_dir.Path("untapped.cdi").c_str(), nullptr);
    untapped.PutFrame(CVideo::kFormatBgr24, 50, 8, 6, 24, std::vector<uint8_t>(144).data());
    EXPECT_FALSE(m_dir.Exists("untapped.cdi"));
    CCdiWriter unnamed;
    unnamed.SetCapture(&m_capture);
    unnamed.SetFileName("", nullptr);
    unnamed.PutFrame(CVideo::kFormatBgr24, 50, 8, 6, 24, std::vector<uint8_t>(144).data());
    EXPECT_EQ(messages.Text(), "");
    // A directory under the target name makes creating the file fail. With no named values the
    // name stays the same, so all three frames meet the same obstacle.
    m_dir.MakeDir("taken.cdi");
    CCdiWriter failing;
    failing.SetCapture(&m_capture);
    failing.SetFileName(m_dir.Path("taken.cdi").c_str(), nullptr);
    for (int k = 0; k < 3; ++k)
        failing.PutFrame(CVideo::kFormatBgr24, 50, 8, 6, 24, std::vector<uint8_t>(144).data());
    EXPECT_TRUE(failing.HasFailed());
    const std::string text = messages.Text();
    const std::string expected = "Cannot create CD-i file " + m_dir.Path("taken.cdi");
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // Equal first and last positions mean one occurrence. They would also be equal if the text
    // were absent, which the check before rules out.
    EXPECT_EQ(text.find(expected), text.rfind(expected));
}

} // namespace
