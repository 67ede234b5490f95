/*
 * Reads an IFF picture chunk by chunk and turns it into renderer state: the header chooses plane,
 * coding and line length and reserves plane memory, the palette becomes CLUT loads, per-line DYUV
 * starts become a line program, and the pixels are copied into the reserved memory. Load must
 * succeed before Display, which points the planes at what was stored and scans one frame. Memory
 * is handed out upwards from one next free address that both planes share, so a picture or line
 * program lies at the same address in each plane it uses.
 */
#include "media/capture/CdiImageLoader.h"

#include "cdi/video/CdiVideo.h"
#include "foundation/Archive.h"
#include "foundation/Iff.h"

#include <algorithm>

namespace {

constexpr uint32_t kImag = MakeIffId("IMAG");
constexpr uint32_t kMenu = MakeIffId("MENU");
constexpr uint32_t kIhdr = MakeIffId("IHDR");
constexpr uint32_t kIpar = MakeIffId("IPAR");
constexpr uint32_t kPlte = MakeIffId("PLTE");
constexpr uint32_t kYuvs = MakeIffId("YUVS");
constexpr uint32_t kIdat = MakeIffId("IDAT");
constexpr uint32_t kIdcp = MakeIffId("IDCP");

constexpr DisplayInstruction kNopWord = 0x10000000;
constexpr int kLineSlots = 16;

// One row a model, found at index model - 2. A plane other than 0 overrides the plane given to the
// constructor, and the depth is both the default and the one depth the header may state.
struct ModelInfo {
    int coding;   // renderer coding of the picture's plane
    int plane;    // 1, 2, or 0 for the caller's
    int fileType; // 2 for run-length pictures
    int depth;    // default bits a pixel
};

// Models 2 to 10.
const ModelInfo kModels[] = {
    {1,  2, 0, 8}, // 2: RGB555, plane B with plane A
    {5,  0, 0, 8}, // 3: DYUV
    {1,  1, 0, 8}, // 4: CLUT8
    {3,  0, 0, 8}, // 5: CLUT7
    {11, 0, 0, 4}, // 6: CLUT4
    {11, 0, 0, 4}, // 7: CLUT4
    {3,  0, 2, 8}, // 8: CLUT7, run-length
    {11, 0, 2, 4}, // 9: CLUT4, run-length
    {0,  0, 0, 8}, // 10: palette only
};

bool IsRunLength(int model) { return model == 8 || model == 9; }

uint32_t YuvOpcode(int plane) { return plane == 1 ? DisplayOp::kYuvA : DisplayOp::kYuvB; }

} // namespace

CCdiImageLoader::CCdiImageLoader(CCdiVideo* video, int plane)
    : m_video(video), m_plane(plane == 2 ? 2 : 1) {}

CCdiImageLoader::~CCdiImageLoader() {
    // The renderer must not keep reading memory that goes away with the loader.
    if (m_video == nullptr)
        return;
    // A plane is unbound only while it still points at this loader's own block; memory that was
    // bound by others, before or since, stays in place.
    for (int plane = 1; plane <= 2; ++plane) {
        const PlaneState& state = m_video->GetPlane(plane);
        if (!m_memory[plane].empty() && state.memCells == m_memory[plane].data())
            m_video->SetPlaneMemory(plane, 0, 0, nullptr, 0xFFFFFFFF);
    }
}

CCdiVideo* CCdiImageLoader::CreateVideo(CVideo* sink) {
    CCdiVideo* video = new CCdiVideo;
    SetVideo(video, kInitVideo | kResetPlaneA | kResetPlaneB, 0);
    video->SetVideo(sink);
    return video;
}

// The reset flags take effect only together with kInitVideo. A negative first free address leaves
// the loader unable to bind or reserve memory, so loading pixels then fails.
void CCdiImageLoader::SetVideo(CCdiVideo* video, int flags, int firstFreeAddress) {
    m_video = video;
    m_nextFree = firstFreeAddress;
    if (flags & kInitVideo)
        InitVideo(flags);
}

// ---------------------------------------------------------------------------------------------
// Programming the renderer

bool CCdiImageLoader::SetControl(int plane, DisplayInstruction word) {
    if (m_video == nullptr)
        return false;
    // A word that the register already holds is not sent again, and this counts as success.
    if (m_video->ReadDisplayRegister(plane, word) == word)
        return true;
    const uint32_t op = DisplayOpcode(word);
    const bool clutLoad = op >= DisplayOp::kColorFirst && op <= DisplayOp::kColorLast;
    m_video->ExecuteDisplayInstruction(plane, word, !clutLoad);
    return true;
}

bool CCdiImageLoader::SetClutEntry(int index, int red, int green, int blue) {
    if (index < 0 || index > 255)
        return false;
    // The upper half of the CLUT is loaded through plane 2 whatever plane the picture uses; the
    // lower half goes through the picture's own plane.
    const int plane = index >= 128 ? 2 : m_plane;
    const auto rgb =
        static_cast<uint32_t>((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
    // The bank must be selected first, because the load word has room for just six bits of the
    // index. Index 200 selects bank 200 >> 6 = 3, then loads entry 200 & 0x3F = 8 with a word
    // whose top byte is 0x88.
    return SetControl(plane, 0xC3000000u | ((static_cast<uint32_t>(index) >> 6) & 3)) &&
           SetControl(plane, (0x80u | (static_cast<uint32_t>(index) & 0x3F)) << 24 | rgb);
}

// The palette fill leaves the low bits of each component zero instead of stretching it to full
// range: index 0xFF gives red 0xC0, green 0xE0 and blue 0xE0.
void CCdiImageLoader::InitVideo(int flags) {
    for (DisplayInstruction word :
         {0xD8000000u, 0xC0001010u, 0xC2000000u, 0xC1800808u, 0xD000FC00u})
        SetControl(1, word);
    // A 2-3-3 RGB palette.
    for (int i = 0; i < 256; ++i)
        SetClutEntry(i, i & 0xC0, (i & 0x38) << 2, (i & 7) << 5);
    if (flags & kResetPlaneA)
        ResetPlane(1);
    if (flags & kResetPlaneB)
        ResetPlane(2);
}

// Most settings have a separate opcode for each plane, hence the paired words; a plane number
// other than 1 picks the plane B set.
void CCdiImageLoader::ResetPlane(int plane) {
    const bool a = plane == 1;
    const DisplayInstruction words[] = {
        0x78000400u,                   // dprm
        a ? 0xC4000000u : 0xC6000000u, // transparent colour
        a ? 0xC7000000u : 0xC9000000u, // mask colour
        a ? 0xCA108080u : 0xCB108080u, // DYUV start
        a ? 0xDB00003Fu : 0xDC00003Fu, // weight 63
        a ? 0xD9000001u : 0xDA000001u, // pixel hold
        0x40000000u,                   // video start 0
    };
    for (DisplayInstruction word : words)
        SetControl(plane, word);
}

// Needs the height from the header, since lines are checked against it. The start value takes slot
// 1 of its line; y 16, u 128 and v 128 make the low three bytes 0x108080.
bool CCdiImageLoader::SetLineYuvStart(int line, int y, int u, int v) {
    if (line < 0 || line >= m_height)
        return false;
    const DisplayInstruction word =
        YuvOpcode(m_plane) << 24 |
        static_cast<uint32_t>((y & 0xFF) << 16 | (u & 0xFF) << 8 | (v & 0xFF));
    return StoreLineInstruction(m_plane, line, 1, word);
}

bool CCdiImageLoader::StoreLineInstruction(int plane, int line, int slot, DisplayInstruction word) {
    // A plane other than the picture's own is accepted only with coding 1, where the picture is
    // spread over both planes.
    if ((plane != m_plane && m_coding != 1) || plane < 1 || plane > 2 || line < 0 ||
        line >= m_height || slot < 0 || slot >= kLineSlots || m_video == nullptr)
        return false;
    // The line program is made on the first stored instruction, for all lines at once; a picture
    // that needs none keeps address -1, which Display tests. A height of 280 reserves 280 * 16 * 4
    // = 17920 bytes. The slots are filled with NOPs so that lines without an instruction of their
    // own change nothing.
    if (m_lineProgramAddress < 0) {
        int address = -1;
        if (!Reserve(static_cast<uint32_t>(m_height) * kLineSlots * 4, &address))
            return false;
        m_lineProgramAddress = address;
        for (int p = 1; p <= 2; ++p) {
            if ((p == 1 && !UsesPlaneA()) || (p == 2 && !UsesPlaneB()))
                continue;
            for (int i = 0; i < m_height * kLineSlots; ++i)
                if (!WriteLong(p, static_cast<uint32_t>(address + 4 * i), kNopWord))
                    return false;
        }
    }
    const uint32_t at =
        static_cast<uint32_t>(m_lineProgramAddress + (line * kLineSlots + slot) * 4);
    return WriteLong(plane, at, word);
}

// ---------------------------------------------------------------------------------------------
// Plane memory

uint16_t* CCdiImageLoader::PlaneCells(int plane, uint32_t& base, uint32_t& size) const {
    // The base and size are set only when a pointer is returned, so callers must test the result
    // before using them.
    if (m_video == nullptr || plane < 1 || plane > 2)
        return nullptr;
    const PlaneState& state = m_video->GetPlane(plane);
    if (state.memCells == nullptr)
        return nullptr;
    base = state.memBase;
    size = state.memSize;
    // The window is the machine's RAM or a block of this loader, both writable; the renderer
    // only reads it.
    return const_cast<uint16_t*>(state.memCells);
}

bool CCdiImageLoader::BindMemory(int plane) {
    uint32_t base = 0;
    uint32_t size = 0;
    // A plane that already has memory keeps it, and the picture is then placed inside that window
    // at the next free address.
    if (PlaneCells(plane, base, size) != nullptr)
        return true;
    if (m_video == nullptr || m_nextFree < 0)
        return false;
    // The block is counted in 16-bit cells, half the number of bytes. The next free address is not
    // moved here: when both planes need a block, both are bound at the same address, and Reserve
    // then takes from their start.
    m_memory[plane].assign(kPlaneMemoryBytes / 2, 0);
    m_video->SetPlaneMemory(plane, static_cast<uint32_t>(m_nextFree), kPlaneMemoryBytes,
                            m_memory[plane].data(), 0xFFFFFFFF);
    return true;
}

bool CCdiImageLoader::Reserve(uint32_t bytes, int* address) {
    if (m_nextFree < 0)
        return false;
    // The sums are made in 64 bits, so an end past the 32-bit range compares as too large instead
    // of wrapping round. The range must fit the window of each plane in use, and on failure the
    // next free address stays as it was.
    const uint64_t start = static_cast<uint32_t>(m_nextFree);
    for (int plane = 1; plane <= 2; ++plane) {
        if ((plane == 1 && !UsesPlaneA()) || (plane == 2 && !UsesPlaneB()))
            continue;
        uint32_t base = 0;
        uint32_t size = 0;
        if (PlaneCells(plane, base, size) == nullptr || start < base ||
            start + bytes > static_cast<uint64_t>(base) + size)
            return false;
    }
    *address = m_nextFree;
    m_nextFree = static_cast<int>(start + bytes);
    return true;
}

bool CCdiImageLoader::WriteLong(int plane, uint32_t address, uint32_t value) {
    uint32_t base = 0;
    uint32_t size = 0;
    uint16_t* cells = PlaneCells(plane, base, size);
    // Testing for a size below 4 first keeps size - 4 from wrapping. The high half goes to the
    // lower cell: 0x12345678 written 8 bytes into the window puts 0x1234 in cell 4 and 0x5678 in
    // cell 5.
    if (cells == nullptr || (address & 1) != 0 || address < base || size < 4 ||
        address - base > size - 4)
        return false;
    const uint32_t cell = (address - base) >> 1;
    cells[cell] = static_cast<uint16_t>(value >> 16);
    cells[cell + 1] = static_cast<uint16_t>(value);
    return true;
}

bool CCdiImageLoader::ReadBytes(CArchive& archive, int plane, uint32_t address, uint32_t count) {
    uint32_t base = 0;
    uint32_t size = 0;
    uint16_t* cells = PlaneCells(plane, base, size);
    // The count is compared with the room left after the address, not added to the address, so a
    // huge count cannot overflow the test. A count of zero is refused.
    if (cells == nullptr || count == 0 || address < base || address - base > size ||
        count > size - (address - base))
        return false;
    uint8_t buffer[512];
    uint32_t offset = address - base;
    while (count > 0) {
        const int n = static_cast<int>(std::min<uint32_t>(count, sizeof buffer));
        archive.GetBytes(buffer, n);
        for (int i = 0; i < n; ++i, ++offset) {
            // Cells hold big-endian pairs: an even offset is the high byte and an odd one the low
            // byte, so offset 5 replaces the low byte of cell 2 and keeps its neighbour. This lets
            // a line start or end in the middle of a cell.
            uint16_t& cell = cells[offset >> 1];
            cell = (offset & 1) != 0 ? static_cast<uint16_t>((cell & 0xFF00) | buffer[i])
                                     : static_cast<uint16_t>((cell & 0x00FF) | buffer[i] << 8);
        }
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading the file

bool CCdiImageLoader::Load(CArchive& archive) {
    // A damaged file raises the archive's exception anywhere in the walk; it fails the load.
    try {
        CIffReader reader(&archive);
        return ParseChunks(reader);
    } catch (const CArchiveException&) {
        return false;
    }
}

// The header has to come before the chunks that depend on it. Palette and DYUV starts must precede
// the pixels, because the walk ends at IDAT without looking at what follows. Chunks with an id not
// tested here are passed over.
bool CCdiImageLoader::ParseChunks(CIffReader& reader) {
    bool haveHeader = false;
    for (;;) {
        const IffReadState state = reader.NextStep();
        if (state == IffReadState::End)
            return false; // no IDAT (nor, for model 10, PLTE)
        if (state == IffReadState::ChunkBegin) {
            if (reader.IsGroupChunk(-1) && reader.GetChunkType(-1) != kImag &&
                reader.GetChunkType(-1) != kMenu)
                return false;
            continue;
        }
        if (state != IffReadState::ChunkData)
            continue;
        CArchive& archive = *reader.GetArchive();
        const uint32_t size = reader.GetRecord(-1)->size;
        const uint32_t id = reader.GetChunkId(-1);
        // For a palette-only picture the PLTE chunk completes the load, and an IDAT chunk is an
        // error.
        const bool palette = haveHeader && m_header->model == 10;
        if (id == kIhdr) {
            if (!OnHeader(archive, size))
                return false;
            haveHeader = true;
        } else if (id == kIpar) {
            // The contents of this chunk are not used; just its place after the header is checked.
            if (!haveHeader)
                return false;
        } else if (id == kPlte) {
            if (!haveHeader || !OnPalette(archive, size))
                return false;
            if (palette)
                return true;
        } else if (id == kYuvs) {
            if (!haveHeader || !OnYuvStarts(archive, size))
                return false;
        } else if (id == kIdat) {
            if (!haveHeader || palette)
                return false;
            return OnImageData(archive, size);
        } else if (id == kIdcp) {
            return false;
        }
    }
}

bool CCdiImageLoader::OnHeader(CArchive& archive, uint32_t size) {
    // A longer header is accepted and its extra bytes are not interpreted. The fields are then
    // read in file order, so the sequence of reads below is the layout.
    if (size < kImageHeaderBytes)
        return false;
    if (!m_header)
        m_header = std::make_unique<ImageHeaderChunk>();
    ImageHeaderChunk& h = *m_header;
    h.width = archive.GetWord(ByteOrder::Big);
    h.lineSize = archive.GetWord(ByteOrder::Big);
    h.height = archive.GetWord(ByteOrder::Big);
    h.model = archive.GetWord(ByteOrder::Big);
    h.depth = archive.GetWord(ByteOrder::Big);
    h.dyuvKind = archive.GetByte();
    h.dyuvY = archive.GetByte();
    h.dyuvU = archive.GetByte();
    h.dyuvV = archive.GetByte();
    // Cleared before the checks, so a refused size or model does not leave the coding of an
    // earlier picture behind.
    m_coding = 0;
    m_fileType = 0;
    // The sizes a CD-i picture can have; anything else would reach past the renderer's lines
    // or the plane memory.
    if (h.width < 1 || h.width > kMaxWidth || h.height < 1 || h.height > kMaxHeight)
        return false;
    m_width = static_cast<int16_t>(h.width);
    m_height = static_cast<int16_t>(h.height);
    if (h.model < 2 || h.model > 10)
        return false;
    const ModelInfo& model = kModels[h.model - 2];
    if (model.plane != 0)
        m_plane = model.plane;
    m_coding = static_cast<uint8_t>(model.coding);
    m_fileType = static_cast<uint8_t>(model.fileType);
    const int depth = h.depth != 0 ? h.depth : model.depth;
    // A coding fixes its pixel size; only a palette has none.
    if (h.model != 10 && depth != model.depth)
        return false;
    // Bits are rounded up to whole bytes: 361 pixels of 4 bits need (1444 + 7) / 8 = 181 bytes.
    // Model 2 counts 8 bits a pixel because each of its two planes holds one byte of the pixel.
    m_lineLength = h.model != 10 ? static_cast<int16_t>((m_width * depth + 7) / 8) : 0;
    // Run-length models have no fixed line size to check. For the others this test also keeps the
    // padding computed in ReadPixels from going below zero.
    if (h.model <= 7 && h.lineSize < m_lineLength)
        return false;

    // The plane that is not the picture's gets coding 0. A DYUV picture on plane 2 gives
    // 0xC0001510, a CLUT4 picture on plane 1 gives 0xC000101B.
    const auto codingOf = [&](int plane) { return plane == m_plane ? m_coding : 0u; };
    SetControl(1, 0xC2000000u | (m_plane != 1 ? 1u : 0u));
    SetControl(1, 0xC0001010u | codingOf(2) << 8 | codingOf(1));
    // The pixel size bit of a 4-bit coding is bit 4, where the renderer reads it.
    const uint32_t fourBit = m_coding == 11 ? 0x10u : 0u;
    SetControl(m_plane, 0x78000400u | fourBit | static_cast<uint32_t>(m_mosaic) << 2 | m_fileType);
    // One start value serves the whole picture; any other kind leaves the starts to the YUVS
    // chunk.
    if (h.model == 3 && h.dyuvKind == 0)
        SetControl(m_plane, YuvOpcode(m_plane) << 24 | static_cast<uint32_t>(h.dyuvY) << 16 |
                                static_cast<uint32_t>(h.dyuvU) << 8 | h.dyuvV);
    // A mode is set only when the renderer has no active lines yet, so a renderer that is already
    // configured keeps its own.
    if (m_video != nullptr && m_video->GetMode().activeLines <= 0) {
        // A 4-bit picture counts high-resolution pixels, two in each byte that the renderer
        // decodes as one of its pixels.
        const int width = m_coding == 11 ? (m_width + 1) / 2 : m_width;
        VideoMode mode;
        mode.fieldsPerFrame = 1;
        mode.linesPerField = m_height;
        mode.firstActiveLine = 0;
        mode.activeLines = m_height;
        mode.displayWidth = width;
        mode.decodeWidth = width;
        m_video->SetMode(mode);
    }
    if (h.model == 10)
        return true;
    // Binding has to come before the reservation below, which fails for a plane without a memory
    // window.
    if ((UsesPlaneA() && !BindMemory(1)) || (UsesPlaneB() && !BindMemory(2)))
        return false;
    if (m_imageAddress < 0) {
        // Run-length lines may take two bytes a pixel.
        const uint32_t lines =
            static_cast<uint32_t>(m_height) * static_cast<uint32_t>(m_lineLength);
        // A run-length picture of 384 by 280 at 8 bits reserves 2 * 107520 = 215040 bytes, and
        // ReadPixels refuses coded data longer than that.
        m_imageBytes = IsRunLength(h.model) ? 2 * lines : lines;
        if (!Reserve(m_imageBytes, &m_imageAddress))
            return false;
    }
    return true;
}

bool CCdiImageLoader::OnPalette(CArchive& archive, uint32_t size) {
    if (size < 4)
        return false;
    const int first = archive.GetWord(ByteOrder::Big);
    const int count = archive.GetWord(ByteOrder::Big);
    uint32_t left = size - 4;
    // Reading stops at the stated count or when fewer than three bytes remain, whichever comes
    // first. An index past 255 fails the load: first 250 with count 10 loads 250 to 255 and is
    // then refused.
    for (int n = 0; n < count && left >= 3; ++n, left -= 3) {
        const int red = archive.GetByte();
        const int green = archive.GetByte();
        const int blue = archive.GetByte();
        if (!SetClutEntry(first + n, red, green, blue))
            return false;
    }
    return true;
}

bool CCdiImageLoader::OnYuvStarts(CArchive& archive, uint32_t size) {
    uint32_t left = size;
    // A chunk with fewer than three bytes for each line sets the first lines only, and bytes
    // beyond the last line are ignored.
    for (int line = 0; line < m_height && left >= 3; ++line, left -= 3) {
        const int y = archive.GetByte();
        const int u = archive.GetByte();
        const int v = archive.GetByte();
        if (!SetLineYuvStart(line, y, u, v))
            return false;
    }
    return true;
}

bool CCdiImageLoader::OnImageData(CArchive& archive, uint32_t size) {
    // The count of unread bytes is passed on from plane to plane: a picture on both planes stores
    // all lines of plane A, then all lines of plane B.
    uint32_t left = size;
    if (UsesPlaneA() && !ReadPixels(archive, 1, left))
        return false;
    if (UsesPlaneB() && !ReadPixels(archive, 2, left))
        return false;
    return true;
}

bool CCdiImageLoader::ReadPixels(CArchive& archive, int plane, uint32_t& left) {
    const int model = m_header->model;
    const uint32_t image = static_cast<uint32_t>(m_imageAddress);
    if (model >= 2 && model <= 7) {
        const uint32_t length = static_cast<uint32_t>(m_lineLength);
        // Stored lines may be padded, but lines in memory are packed. With a line size of 384 and
        // a length of 360, 24 bytes are read and dropped after each line.
        const uint32_t skip = m_header->lineSize - length;
        for (int i = 0; i < m_height; ++i) {
            if (left < length || !ReadBytes(archive, plane, image + i * length, length))
                return false;
            left -= length;
            // The padding is limited to what is left, so a file that ends right after its last
            // pixel still loads.
            const uint32_t skipped = std::min(skip, left);
            for (uint32_t k = 0; k < skipped; ++k)
                archive.GetByte();
            left -= skipped;
        }
        return true;
    }
    if (IsRunLength(model)) {
        // The coded picture must fit the room reserved for it.
        if (left > m_imageBytes || !ReadBytes(archive, plane, image, left))
            return false;
        left = 0;
        return true;
    }
    return false;
}

bool CCdiImageLoader::Display() {
    if (m_video == nullptr)
        return false;
    // The renderer runs the line program after each line for the next one: line 0's slots are
    // applied here, so its pointer starts at line 1's.
    const uint32_t program = m_lineProgramAddress >= 0
                                 ? static_cast<uint32_t>(m_lineProgramAddress + kLineSlots * 4)
                                 : 0xFFFFFFu;
    const uint32_t image = static_cast<uint32_t>(m_imageAddress) & 0xFFFFFF;
    for (int plane = 1; plane <= 2; ++plane) {
        if ((plane == 1 && !UsesPlaneA()) || (plane == 2 && !UsesPlaneB()))
            continue;
        // The picture address and the line program address are sent to each plane in use before
        // the frame is scanned; without a line program the second one is 0xFFFFFF.
        m_video->ExecuteDisplayInstruction(plane, 0x40000000u | image, true);
        m_video->ExecuteDisplayInstruction(plane, 0x20000000u | (program & 0xFFFFFF), true);
        if (m_lineProgramAddress >= 0)
            m_video->EnablePlane(plane); // so that the line programs run
    }
    if (m_lineProgramAddress >= 0) {
        for (int i = 0; i < kLineSlots; ++i) {
            m_video->SetProgramPosition(0, i);
            const uint32_t at = static_cast<uint32_t>(m_lineProgramAddress + 4 * i);
            if (UsesPlaneA())
                m_video->FetchDisplayInstruction(1, at);
            if (UsesPlaneB())
                m_video->FetchDisplayInstruction(2, at);
        }
    }
    m_video->ScanFrame();
    return true;
}
