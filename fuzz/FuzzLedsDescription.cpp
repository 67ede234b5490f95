// LEDs descriptions: the input is read as a description (sizes, repeat lists, picture rows and
// comments), then its first bytes are sent as display data both ways round and the grid is
// drawn into a top-down and a bottom-up sink whose lines may be narrower than the grid.
#include "FuzzSupport.h"

#include "cdi/board/CdiLeds.h"
#include "foundation/Serial.h"
#include "machine/sinks/Leds.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

class FuzzLeds : public CLeds {
  public:
    explicit FuzzLeds(int stride) : m_stride(stride) {}
    void Prepare() override {
        const int width = std::max(GetWidth(), 0);
        // Lines a little short of the grid, or padded past it.
        const int bytes = m_stride == 0 ? width : std::max(width + m_stride, 0);
        SetBytesPerLine(m_stride < 0 ? -bytes : bytes);
    }
    void Show(const uint8_t* image) override {
        const int stride = GetBytesPerLine() < 0 ? -GetBytesPerLine() : GetBytesPerLine();
        const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(GetHeight());
        for (size_t i = 0; i < size; ++i)
            sum += image[i];
    }
    unsigned sum = 0;

  private:
    int m_stride;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX)
        return 0;
    for (int stride : {0, -3, 5}) {
        CCdiLeds leds;
        FuzzLeds sink(stride);
        leds.SetLeds(&sink);
        CMemorySerial stream(data, static_cast<int>(size));
        leds.ParseLedsDescription(stream);
        const int n = static_cast<int>(std::min<size_t>(size, 20));
        leds.SetData(data, n);
        leds.Update();
        leds.SetData(data, -n);
        leds.Update();
        leds.GetCell(leds.GetWidth() - 1, leds.GetHeight() - 1);
        leds.SetLeds(nullptr);
    }
    return 0;
}
