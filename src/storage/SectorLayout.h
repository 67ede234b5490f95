// Sector layouts of disc image files: which parts of a CD sector a stored sector holds, the
// detection of a layout from file content, and the conversion between layouts (the rest of
// the system sees raw 2352-byte sectors, layout kLayoutRaw).
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Bit mask of the parts a stored sector holds, in this order (absent parts take no room).
using SectorLayout = uint32_t;

constexpr SectorLayout kLayoutSync = 0x001;      // 12 bytes 00 FF..FF 00
constexpr SectorLayout kLayoutHeader = 0x002;    // minute, second, frame (BCD), mode
constexpr SectorLayout kLayoutSubheader = 0x004; // file, channel, submode, coding, twice
constexpr SectorLayout kLayoutForm1Data = 0x008; // 2048 bytes
constexpr SectorLayout kLayoutForm1Edc = 0x010;  // 4 bytes
constexpr SectorLayout kLayoutZero = 0x020;      // 8 zero bytes of mode 1
constexpr SectorLayout kLayoutForm1Ecc = 0x040;  // 276 bytes
constexpr SectorLayout kLayoutForm2Data = 0x080; // 2324 bytes
constexpr SectorLayout kLayoutForm2Edc = 0x100;  // 4 bytes
constexpr SectorLayout kLayoutSubcode = 0x200;   // 96 bytes, P to W
constexpr SectorLayout kLayoutScrambled = 0x400; // the stored bytes are scrambled
constexpr int kLayoutPartCount = 11;

// The raw sector: sync, header, subheader, form-2 data and EDC, not scrambled.
constexpr SectorLayout kLayoutRaw = 0x187;
constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kRawFrameBytes = 2448; // raw sector and subcode

// Scrambler sequence laid out like a raw frame with subcode: the sync and the subcode are
// never scrambled, so their mask bytes are zero.
extern const std::array<uint8_t, kRawFrameBytes> ScrambleMask;

uint32_t LayoutSize(SectorLayout layout);
// "CDI/<bytes per sector>".
std::string LayoutName(SectorLayout layout);
// The layouts detection tries, in order; entry GetLayoutCount() is the terminating 0.
int GetLayoutCount();
SectorLayout GetDetectableLayout(int index);
// Number of leading whole sectors of the buffer that are valid under the layout.
uint32_t DetectLayout(const uint8_t* buffer, SectorLayout layout, uint32_t byteCount);
// Writes one sector of the destination layout from one of the source layout. Parts the source
// lacks are filled: the sync pattern; the header from the absolute sector number when it is
// not negative and the header mode is positive; else zeros. Form-1 user data of a source
// without form-2 data is carried into the start of the form-2 data, with a form-1 data
// subheader when the source has none. May run in place when the source sits at the end of a
// buffer of at least the destination size. Always answers 1.
int ConvertSector(uint8_t* destination, SectorLayout destinationLayout, const uint8_t* source,
                  SectorLayout sourceLayout, int32_t sector, int headerMode);
// destination[i] = source[i] ^ mask[i]; the buffers may be the same.
void XorBytes(uint8_t* destination, const uint8_t* source, const uint8_t* mask, uint32_t count);
