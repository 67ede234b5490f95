#pragma once
// CD-i IFF pictures (FORM "IMAG"): the loader reads one and shows it through a CD-i renderer by
// programming the renderer as a player's software programs its video decoder: display control
// instructions, CLUT loads, pixel data in plane memory and, for per-line DYUV start values, a
// line program. The capture writer writes the same header chunk.

#include "cdi/video/DisplayInstruction.h"

#include <cstdint>
#include <memory>
#include <vector>

class CArchive;
class CCdiVideo;
class CIffReader;
class CVideo;

// "IHDR", 14 bytes, big-endian.
struct ImageHeaderChunk {
    uint16_t width = 0;
    uint16_t lineSize = 0; // bytes a stored line
    uint16_t height = 0;
    uint16_t model = 0;   // 2 to 10 for pictures, 99 for captured frames
    uint16_t depth = 0;   // bits a pixel; 0 for the model's default
    uint8_t dyuvKind = 0; // 0: one start value below; otherwise per line in "YUVS"
    uint8_t dyuvY = 0;
    uint8_t dyuvU = 0;
    uint8_t dyuvV = 0;
};
constexpr int kImageHeaderBytes = 14;

class CCdiImageLoader {
  public:
    // Bytes bound to a plane that has no memory.
    static constexpr uint32_t kPlaneMemoryBytes = 0x80000;
    static constexpr int kMaxWidth = 768;
    static constexpr int kMaxHeight = 576;
    // SetVideo flags.
    static constexpr int kResetPlaneA = 1;
    static constexpr int kResetPlaneB = 2;
    static constexpr int kInitVideo = 4;

    // Plane 1 (A) or 2 (B); video may be null.
    CCdiImageLoader(CCdiVideo* video, int plane);
    CCdiImageLoader(const CCdiImageLoader&) = delete;
    CCdiImageLoader& operator=(const CCdiImageLoader&) = delete;
    // Unbinds the plane memory it made from the renderer, which must still exist.
    ~CCdiImageLoader();

    // A new renderer (owned by the caller), set up with flags 7 from address 0 and showing into
    // the sink.
    CCdiVideo* CreateVideo(CVideo* sink);
    void SetVideo(CCdiVideo* video, int flags, int firstFreeAddress);
    // Reads the picture; false for anything it cannot show (state already sent to the renderer
    // stays).
    bool Load(CArchive& archive);
    // Points the planes at the picture and renders one frame into the sink.
    bool Display();

    // Programming the renderer.
    bool SetControl(int plane, DisplayInstruction word);
    bool SetClutEntry(int index, int red, int green, int blue);
    void InitVideo(int flags);
    void ResetPlane(int plane);
    bool SetLineYuvStart(int line, int y, int u, int v);
    bool StoreLineInstruction(int plane, int line, int slot, DisplayInstruction word);

    // State, for callers and tests.
    int GetPlane() const { return m_plane; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetLineLength() const { return m_lineLength; }
    int GetCoding() const { return m_coding; }
    int GetFileType() const { return m_fileType; }
    int GetImageAddress() const { return m_imageAddress; }
    int GetLineProgramAddress() const { return m_lineProgramAddress; }
    int GetNextFreeAddress() const { return m_nextFree; }
    const ImageHeaderChunk* GetHeader() const { return m_header.get(); }

  private:
    bool ParseChunks(CIffReader& reader);
    bool OnHeader(CArchive& archive, uint32_t size);
    bool OnPalette(CArchive& archive, uint32_t size);
    bool OnYuvStarts(CArchive& archive, uint32_t size);
    bool OnImageData(CArchive& archive, uint32_t size);
    bool ReadPixels(CArchive& archive, int plane, uint32_t& left);
    bool ReadBytes(CArchive& archive, int plane, uint32_t address, uint32_t count);
    bool WriteLong(int plane, uint32_t address, uint32_t value);
    // Which planes the picture's data goes to.
    bool UsesPlaneA() const { return m_plane == 1 || (m_plane == 2 && m_coding == 1); }
    bool UsesPlaneB() const { return m_plane == 2; }
    // Binds a new block at the next free address to a plane without memory.
    bool BindMemory(int plane);
    // The plane's memory as writable cells and its window, or null.
    uint16_t* PlaneCells(int plane, uint32_t& base, uint32_t& size) const;
    // Takes bytes at the next free address, which must lie inside the windows of the planes.
    bool Reserve(uint32_t bytes, int* address);

    CCdiVideo* m_video = nullptr; // not owned
    int m_plane = 1;
    int16_t m_width = 0;
    int16_t m_height = 0;
    int16_t m_lineLength = 0;
    uint8_t m_coding = 0;
    uint8_t m_fileType = 0;
    uint8_t m_mosaic = 0;
    std::unique_ptr<ImageHeaderChunk> m_header;
    int m_nextFree = -1;
    int m_imageAddress = -1;
    int m_lineProgramAddress = -1;
    uint32_t m_imageBytes = 0;         // reserved for the pixels
    std::vector<uint16_t> m_memory[3]; // blocks this loader bound, by plane
};
