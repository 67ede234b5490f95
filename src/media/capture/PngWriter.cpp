/*
 * Writes each frame it is given to a PNG file of its own, in one pass from name to bitmap to
 * stream. The bitmap is kept from frame to frame until Close. The first failure is reported and
 * makes later calls return at once, until it is cleared.
 */
#include "media/capture/PngWriter.h"

#include "media/image/Png.h"
#include "storage/FileStream.h"

CPngWriter::CPngWriter() = default;

CPngWriter::~CPngWriter() { Close(); }

void CPngWriter::Close() { m_bitmap.Release(); }

void CPngWriter::WriteFrame(const uint8_t* pixels) {
    if (HasFailed())
        return;
    const CStr path = MakeFilePath();
    if (path.IsEmpty())
        return;
    // Pictures are scaled down as movies are.
    const Bitmap* bitmap =
        m_bitmap.Take(pixels, m_width, m_height, m_bytesPerLine, GetEffectiveScale());
    if (bitmap == nullptr) {
        ReportFailure("Cannot write PNG file %s: png_error %d", path.GetText(),
                      PngResult::kNoMemory);
        return;
    }
    FileStream* stream = nullptr;
    const FileError error =
        OpenFileStream(path.GetText(), kOpenWrite | kOpenCreate | kOpenCreatePath, &stream);
    if (error != FileError::None || stream == nullptr) {
        ReportFailure("Cannot create PNG file %s: file_error %d", path.GetText(),
                      static_cast<int>(error));
        return;
    }
    const int result = WritePngImage(stream, nullptr, bitmap, 0, nullptr);
    // Closed before the result is looked at, so that a failed write does not leave the stream
    // open.
    CloseFileStream(stream);
    if (result != PngResult::kOk) {
        ReportFailure("Cannot write PNG file %s: png_error %d", path.GetText(), result);
        return;
    }
    // Reached only after a successful write, so a failure keeps the previous path.
    m_lastPath = path;
}
