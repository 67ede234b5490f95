// The picture data of the video decoder: slices, macroblocks, blocks, motion-compensated
// prediction, the inverse transform and reconstruction.
#include "foundation/Trace.h"
#include "media/mpeg/MpegIdct.h"
#include "media/mpeg/MpegVideoDecoder.h"
#include "media/mpeg/MpegVideoTables.h"
#include "media/mpeg/MpegVideoVlc.h"

#include <cstring>

namespace {

inline uint8_t Clip(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Half-sample interpolation modes: bit 0 horizontal, bit 1 vertical.
template <int W, int H, int Mode, bool Average>
void PredictBlock(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride) {
    // Modes 1 and 3 read one column past W, and modes 2 and 3 one row past H. The caller must have
    // placed the source so that these samples lie inside the plane.
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = src + y * srcStride;
        const uint8_t* c = a + srcStride;
        uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < W; ++x) {
            int v;
            // Mode is a template argument, so the choice costs nothing per sample. Halves round
            // up: 3 and 4 give (3 + 4 + 1) >> 1 = 4.
            if constexpr (Mode == 0)
                v = a[x];
            else if constexpr (Mode == 1)
                v = (a[x] + a[x + 1] + 1) >> 1;
            else if constexpr (Mode == 2)
                v = (a[x] + c[x] + 1) >> 1;
            else
                v = (a[x] + a[x + 1] + c[x] + c[x + 1] + 2) >> 2;
            // For the second prediction of a bidirectional macroblock, d already holds the first
            // one. The interpolated value is rounded before this average, so the two roundings
            // must stay separate.
            if constexpr (Average)
                v = (d[x] + v + 1) >> 1;
            d[x] = static_cast<uint8_t>(v);
        }
    }
}

template <int W, int H>
void Predict(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int mode,
             bool average) {
    using Fn = void (*)(uint8_t*, int, const uint8_t*, int);
    // The order must match the index below: the mode in the low two bits, plus 4 for averaging.
    static constexpr Fn kFunctions[8] = {PredictBlock<W, H, 0, false>, PredictBlock<W, H, 1, false>,
                                         PredictBlock<W, H, 2, false>, PredictBlock<W, H, 3, false>,
                                         PredictBlock<W, H, 0, true>,  PredictBlock<W, H, 1, true>,
                                         PredictBlock<W, H, 2, true>,  PredictBlock<W, H, 3, true>};
    kFunctions[mode + (average ? 4 : 0)](dst, dstStride, src, srcStride);
}

// Keeps a source area of `extent` samples (plus one for half-sample interpolation) inside a
// plane of `limit` samples: a vector that reaches outside is moved to the nearest edge.
inline void ClampSource(int* position, int* half, int extent, int limit) {
    // With a limit of 352 and an extent of 16, position 336 with a half step would need 353
    // samples, so only the half step is dropped; position 340 moves back to 336. The limit must be
    // at least the extent, or the position would turn negative.
    if (*position < 0) {
        *position = 0;
        *half = 0;
    }
    if (*position + extent + *half > limit) {
        if (*position + extent > limit)
            *position = limit - extent;
        *half = 0;
    }
}

// One prediction of a macroblock from a reference store.
void PredictFrom(const CMpegVideoDecoder::Frame& reference, CMpegVideoDecoder::Frame& current,
                 int x, int y, const int* vector, bool average) {
    const int dx = vector[0];
    const int dy = vector[1];
    {
        // The shift rounds down and the low bit supplies the half, which also holds for negative
        // vectors: -3 becomes -2 plus a half, or -1.5 samples.
        int sx = x + (dx >> 1), hx = dx & 1;
        int sy = y + (dy >> 1), hy = dy & 1;
        ClampSource(&sx, &hx, 16, reference.codedWidth);
        ClampSource(&sy, &hy, 16, reference.codedHeight);
        // The two strides are kept apart because the reference may have been decoded at another
        // picture size.
        const int srcStride = reference.codedWidth;
        Predict<16, 16>(current.planes[0] + y * current.codedWidth + x, current.codedWidth,
                        reference.planes[0] + sy * srcStride + sx, srcStride, hx | hy << 1,
                        average);
    }
    // Chroma has half the resolution, so the vector is halved again, this time rounding toward
    // zero. A luminance vector of -3 gives -1, which splits into -1 plus a half, or -0.5 chroma
    // samples; a shift here would give -2 instead.
    const int cdx = dx / 2;
    const int cdy = dy / 2;
    int sx = x / 2 + (cdx >> 1), hx = cdx & 1;
    int sy = y / 2 + (cdy >> 1), hy = cdy & 1;
    ClampSource(&sx, &hx, 8, reference.codedWidth / 2);
    ClampSource(&sy, &hy, 8, reference.codedHeight / 2);
    const int srcStride = reference.codedWidth / 2;
    const int dstStride = current.codedWidth / 2;
    for (int plane = 1; plane <= 2; ++plane) {
        Predict<8, 8>(current.planes[plane] + (y / 2) * dstStride + x / 2, dstStride,
                      reference.planes[plane] + sy * srcStride + sx, srcStride, hx | hy << 1,
                      average);
    }
}

// Adds a block of differences to the prediction, or to 128 for an intra block.
template <bool Intra> void AddBlock(uint8_t* dst, int stride, const int16_t* difference) {
    for (int y = 0; y < 8; ++y) {
        uint8_t* d = dst + y * stride;
        const int16_t* r = difference + 8 * y;
        for (int x = 0; x < 8; ++x)
            d[x] = Clip((Intra ? 128 : d[x]) + r[x]);
    }
}

} // namespace

// Sets m_fault, which makes DecodePictureData drop the rest of the slice and look for the next
// one. The count covers the whole picture.
void CMpegVideoDecoder::Fault(const char* message) {
    TraceMpeg("%s", message);
    m_fault = true;
    ++m_faultCount;
}

// Runs one macroblock per turn of the loop. increment is the distance to the next coded
// macroblock: 3 means two skipped ones and then a coded one, and 0 means a new increment or slice
// header must be read. Macroblocks lost to a fault are not written, so the store keeps its earlier
// samples there.
void CMpegVideoDecoder::DecodePictureData() {
    m_faultCount = 0;
    const int last = m_mbWidth * m_mbHeight - 1;
    int address = 0;
    int increment = 0;
    m_fault = false;
    m_macroblockType = 0;
    m_quantiserScale = 0;
    for (;;) {
        if (increment == 0) {
            // A start code begins with 23 zero bits, so this detects the end of a slice without
            // moving the reader.
            if (m_bits.Peek(23) == 0 || m_fault) {
                // Resynchronise at the next slice.
                m_fault = false;
                // Past the last macroblock the picture is complete. Otherwise the search goes on,
                // even after a fault.
                if (address > last)
                    return;
                m_bits.NextStartCode();
                const uint32_t code = m_bits.Peek32();
                if (code < 0x00000101 || code > 0x000001AF) {
                    TraceMpeg("Premature end of picture");
                    return;
                }
                m_bits.Skip(32);
                m_quantiserScale = static_cast<int>(m_bits.Read(5));
                while (m_bits.ReadBit())
                    m_bits.Skip(8); // extra information
                const int first = ReadAddressIncrement();
                // m_fault is still set and increment is still 0, so the loop comes straight back
                // to the search for a slice.
                if (m_fault)
                    continue;
                // Slice codes count macroblock rows from 1. With 22 macroblocks to a row, code 3
                // and a first increment of 1 give address 44. The first increment only positions
                // the slice, so increment becomes 1 and no macroblock counts as skipped.
                address = (static_cast<int>(code & 0xFF) - 1) * m_mbWidth + first - 1;
                increment = 1;
                // Predictions do not cross slices, which lets decoding start again cleanly after a
                // fault.
                m_dcPredictor[0] = m_dcPredictor[1] = m_dcPredictor[2] = 0;
                m_vectorForward[0] = m_vectorForward[1] = 0;
                m_vectorBackward[0] = m_vectorBackward[1] = 0;
            } else {
                if (address > last) {
                    TraceMpeg("Too many macroblocks in picture");
                    return;
                }
                increment = ReadAddressIncrement();
                if (m_fault) {
                    increment = 0;
                    continue;
                }
            }
        }
        // Catches a slice row below the picture and a run of skipped macroblocks past its end,
        // before either can be turned into a store address.
        if (address > last) {
            TraceMpeg("Too many macroblocks in picture");
            return;
        }
        bool intra = false;
        if (increment == 1) {
            if (!DecodeMacroblock()) {
                // Abandons the macroblock before prediction; m_fault sends the next turn to the
                // following slice.
                increment = 0;
                continue;
            }
            intra = (m_macroblockType & kMbIntra) != 0;
            // An intra macroblock after a non-intra one must predict its DC from the reset value,
            // not from an older intra neighbour.
            if (!intra)
                m_dcPredictor[0] = m_dcPredictor[1] = m_dcPredictor[2] = 0;
            if (intra) {
                m_vectorForward[0] = m_vectorForward[1] = 0;
                m_vectorBackward[0] = m_vectorBackward[1] = 0;
            }
            // Without a forward vector a P macroblock is predicted from the same place, and the
            // next vector is coded against zero. This runs after DecodeMacroblock and before the
            // prediction that uses the vector.
            if (m_picture.codingType == kTypeP && !intra && !(m_macroblockType & kMbForward))
                m_vectorForward[0] = m_vectorForward[1] = 0;
        } else {
            // A skipped macroblock: no differences; in a P picture the zero vector, in a B
            // picture the previous macroblock's directions and vectors.
            m_codedBlockPattern = 0;
            m_dcPredictor[0] = m_dcPredictor[1] = m_dcPredictor[2] = 0;
            if (m_picture.codingType == kTypeP)
                m_vectorForward[0] = m_vectorForward[1] = 0;
            m_macroblockType &= ~kMbIntra;
        }
        const int x = (address % m_mbWidth) * 16;
        const int y = (address / m_mbWidth) * 16;
        if (!intra)
            PredictMacroblock(x, y);
        ReconstructMacroblock(x, y, intra);
        ++address;
        --increment;
    }
}

int CMpegVideoDecoder::ReadAddressIncrement() {
    // Escapes add up: one escape followed by 2 gives 35. Stuffing codes are consumed without
    // counting.
    int increment = 0;
    for (;;) {
        const VideoVlcEntry& e = m_tables.addressIncrement.Lookup(m_bits.Peek32());
        if (e.length == 0) {
            Fault("Invalid macroblock_address_increment code");
            // The 1 is a placeholder; callers must test m_fault before they use the result.
            return 1;
        }
        m_bits.Skip(e.length);
        if (e.value == kAddressEscape) {
            increment += 33;
        } else if (e.value != kAddressStuffing) {
            return increment + e.value;
        }
    }
}

bool CMpegVideoDecoder::DecodeMacroblock() {
    const int pictureType = m_picture.codingType;
    // Relies on ParsePictureHeader having let through only coding types 1 to 4.
    const VideoVlcEntry& type = m_tables.macroblockType[pictureType - 1].Lookup(m_bits.Peek32());
    if (type.length == 0) {
        Fault("Invalid macroblock_type code");
        return false;
    }
    m_bits.Skip(type.length);
    m_macroblockType = type.value;
    // A new scale stays in force for later macroblocks until another one or a slice header
    // replaces it. The fields below must be read in this order, as it is their order in the
    // stream.
    if (m_macroblockType & kMbQuant)
        m_quantiserScale = static_cast<int>(m_bits.Read(5));
    if (m_macroblockType & kMbForward) {
        if (!DecodeVector(m_vectorForward, m_picture.forwardCode - 1,
                          m_picture.fullPelForward != 0))
            return false;
    }
    if (m_macroblockType & kMbBackward) {
        if (!DecodeVector(m_vectorBackward, m_picture.backwardCode - 1,
                          m_picture.fullPelBackward != 0))
            return false;
    }
    if (m_macroblockType & kMbPattern) {
        const VideoVlcEntry& cbp = m_tables.codedBlockPattern.Lookup(m_bits.Peek32());
        if (cbp.length == 0) {
            Fault("Invalid coded_block_pattern code");
            return false;
        }
        m_bits.Skip(cbp.length);
        m_codedBlockPattern = cbp.value;
    } else {
        // Without a coded pattern an intra macroblock has all six blocks, and any other has none.
        m_codedBlockPattern = (m_macroblockType & kMbIntra) ? 63 : 0;
    }
    const bool intra = (m_macroblockType & kMbIntra) != 0;
    for (int block = 0; block < 6; ++block) {
        m_blockRows[block] = 0;
        // Bit 32 is block 0 and bit 1 is block 5, so a pattern of 60 codes the four luminance
        // blocks and neither chroma block.
        if ((m_codedBlockPattern & (32 >> block)) == 0)
            continue;
        if (!(intra ? DecodeIntraBlock(block) : DecodeNonIntraBlock(block))) {
            // The failed block may be partly filled and earlier ones are complete, but none will
            // be reconstructed. They are cleared because the block decoders write only the
            // coefficients they meet and expect zeros elsewhere.
            for (int b = 0; b <= block; ++b) {
                std::memset(m_blocks[b], 0, sizeof m_blocks[b]);
                m_blockRows[b] = 0;
            }
            return false;
        }
    }
    return true;
}

// Adds a coded difference to the previous vector and leaves the result in predictor, where it
// serves both this macroblock's prediction and the next vector.
bool CMpegVideoDecoder::DecodeVector(int* predictor, int rangeSize, bool fullPel) {
    for (int component = 0; component < 2; ++component) {
        const VideoVlcEntry& e = m_tables.motionCode.Lookup(m_bits.Peek32());
        if (e.length == 0) {
            Fault("Invalid motion_vector code");
            return false;
        }
        m_bits.Skip(e.length);
        const int code = e.value;
        // Read needs at least one bit, so a range size of 0 must not reach it. A zero code carries
        // no residual.
        const int residual =
            rangeSize != 0 && code != 0 ? static_cast<int>(m_bits.Read(rangeSize)) : 0;
        const int range = 16 << rangeSize;
        // Vectors are stored in half samples. Full-sample vectors are halved for the sum and
        // doubled again when stored.
        int value = fullPel ? predictor[component] >> 1 : predictor[component];
        if (code > 0) {
            value += ((code - 1) << rangeSize) + residual + 1;
            // Wraps into -range..range - 1. With range size 1 the range is 32: predictor 30, code
            // 3 and residual 1 add 6, and 36 becomes -28.
            if (value >= range)
                value -= 2 * range;
        } else if (code < 0) {
            value -= ((-code - 1) << rangeSize) + residual + 1;
            if (value < -range)
                value += 2 * range;
        }
        predictor[component] = fullPel ? value * 2 : value;
    }
    return true;
}

bool CMpegVideoDecoder::DecodeIntraBlock(int block) {
    int16_t* coefficients = m_blocks[block];
    // Blocks 0 to 3 share the luminance predictor; block 4 uses predictor 1 and block 5 predictor
    // 2.
    const int component = block < 4 ? 0 : block - 3;
    const VideoVlcEntry& size =
        (component == 0 ? m_tables.dcSizeLuminance : m_tables.dcSizeChrominance)
            .Lookup(m_bits.Peek32());
    if (size.length == 0) {
        Fault("invalid Huffman code in getintrablock()");
        return false;
    }
    m_bits.Skip(size.length);
    if (size.value > 0) {
        const int bits = size.value;
        const int value = static_cast<int>(m_bits.Read(bits));
        // A leading 0 bit marks a negative difference. With 3 bits, 5 stays 5, while 2 becomes 2 -
        // 8 + 1 = -5.
        const int difference = (value >> (bits - 1)) == 0 ? value - (1 << bits) + 1 : value;
        m_dcPredictor[component] += difference;
    }
    // The DC coefficient has a fixed step of 8 and ignores the quantiser scale and the matrix. A
    // predictor of 0 stands for mid-grey, since reconstruction adds 128.
    const int dc = m_dcPredictor[component] * 8;
    coefficients[0] = static_cast<int16_t>(dc < -2048 ? -2048 : dc > 2047 ? 2047 : dc);
    // Row 0 is marked at once because it holds the DC coefficient.
    unsigned rows = 1;
    const uint8_t* matrix = m_sequence.intraMatrix;
    const int scale = m_quantiserScale;
    int index = 0;
    for (;;) {
        const uint32_t next = m_bits.Peek32();
        const VideoVlcEntry& e = m_tables.dctCoeffNext.Lookup(next);
        int run;
        int level;
        if (e.kind == CVideoVlcTable::kNormal && e.length != 0) {
            run = e.run;
            level = e.value;
            m_bits.Skip(e.length);
        } else if (e.kind == CVideoVlcTable::kEndOfBlock) {
            m_bits.Skip(2);
            break;
        } else if (e.kind == CVideoVlcTable::kEscape) {
            // After the 6-bit escape come a 6-bit run and a level of one or two bytes. A first
            // byte of 0 or 128 extends the level: 0 then 200 means 200, and 128 then 56 means
            // -200.
            m_bits.Skip(6);
            run = static_cast<int>(m_bits.Read(6));
            const int first = static_cast<int>(m_bits.Read(8));
            if (first == 0)
                level = static_cast<int>(m_bits.Read(8));
            else if (first == 128)
                level = static_cast<int>(m_bits.Read(8)) - 256;
            else
                level = static_cast<int8_t>(first);
        } else {
            Fault("invalid Huffman code in getintrablock()");
            return false;
        }
        index += run + 1;
        // Checked before the scan table is read, since damaged data can give runs that pass the
        // end of the block.
        if (index > 63) {
            Fault("DCT coeff index (i) out of bounds (intra)");
            return false;
        }
        const int position = kZigzagScan[index];
        const int magnitude = level < 0 ? -level : level;
        // Works on the magnitude, so rounding goes toward zero for both signs. Level -3, scale 5
        // and matrix entry 16 give 240 >> 3 = 30, made odd as 29, and then -29.
        int value = (magnitude * scale * matrix[position]) >> 3;
        // Even values move one step toward zero; 0 is left out, as it would become -1.
        if (value != 0 && (value & 1) == 0)
            --value;
        if (level < 0)
            value = -value;
        coefficients[position] = static_cast<int16_t>(value < -2048  ? -2048
                                                      : value > 2047 ? 2047
                                                                     : value);
        rows |= 1u << (position >> 3);
    }
    m_blockRows[block] = rows;
    return true;
}

bool CMpegVideoDecoder::DecodeNonIntraBlock(int block) {
    int16_t* coefficients = m_blocks[block];
    unsigned rows = 0;
    const uint8_t* matrix = m_sequence.nonIntraMatrix;
    const int scale = m_quantiserScale;
    // Starts before the block because there is no separate DC coefficient: a first run of 0 lands
    // on index 0.
    int index = -1;
    bool first = true;
    for (;;) {
        const uint32_t next = m_bits.Peek32();
        int run;
        int level;
        if (first && (next >> 31) != 0) {
            // As the first coefficient, "1s" is run 0, level 1.
            run = 0;
            level = (next >> 30) & 1 ? -1 : 1;
            m_bits.Skip(2);
        } else {
            const VideoVlcEntry& e = m_tables.dctCoeffNext.Lookup(next);
            if (e.kind == CVideoVlcTable::kNormal && e.length != 0) {
                run = e.run;
                level = e.value;
                m_bits.Skip(e.length);
            } else if (e.kind == CVideoVlcTable::kEndOfBlock) {
                m_bits.Skip(2);
                break;
            } else if (e.kind == CVideoVlcTable::kEscape) {
                m_bits.Skip(6);
                run = static_cast<int>(m_bits.Read(6));
                const int firstByte = static_cast<int>(m_bits.Read(8));
                if (firstByte == 0)
                    level = static_cast<int>(m_bits.Read(8));
                else if (firstByte == 128)
                    level = static_cast<int>(m_bits.Read(8)) - 256;
                else
                    level = static_cast<int8_t>(firstByte);
            } else {
                Fault("invalid Huffman code in getinterblock()");
                return false;
            }
        }
        // From the second coefficient on, the bits 10 mean end of block, so the short form must
        // not be tried again.
        first = false;
        index += run + 1;
        if (index > 63) {
            Fault("DCT coeff index (i) out of bounds (inter)");
            return false;
        }
        const int position = kZigzagScan[index];
        const int magnitude = level < 0 ? -level : level;
        // The added 1 puts the value half a step further from zero than the plain level. Level 1,
        // scale 4 and matrix entry 16 give 3 * 4 * 16 >> 4 = 12, made odd as 11.
        int value = ((2 * magnitude + 1) * scale * matrix[position]) >> 4;
        if (value != 0 && (value & 1) == 0)
            --value;
        if (level < 0)
            value = -value;
        coefficients[position] = static_cast<int16_t>(value < -2048  ? -2048
                                                      : value > 2047 ? 2047
                                                                     : value);
        rows |= 1u << (position >> 3);
    }
    m_blockRows[block] = rows;
    return true;
}

void CMpegVideoDecoder::PredictMacroblock(int x, int y) {
    // P pictures predict forward even when the type lacks the forward bit; the vector has been
    // zeroed by then.
    const bool forward = m_picture.codingType == kTypeP || (m_macroblockType & kMbForward) != 0;
    const bool backward = m_picture.codingType == kTypeB && (m_macroblockType & kMbBackward) != 0;
    // A macroblock with no direction at all still needs samples to build on and takes them from
    // the forward reference.
    if (forward || !backward)
        PredictFrom(*m_forward, *m_current, x, y, m_vectorForward, false);
    // Must follow the forward prediction: when both directions are used, this one is averaged with
    // the samples already in the store.
    if (backward)
        PredictFrom(*m_backward, *m_current, x, y, m_vectorBackward, forward);
}

// Expects the prediction in the store already for a non-intra macroblock, as the differences are
// added in place.
void CMpegVideoDecoder::ReconstructMacroblock(int x, int y, bool intra) {
    Frame& frame = *m_current;
    const int lumaStride = frame.codedWidth;
    const int chromaStride = frame.codedWidth / 2;
    for (int block = 0; block < 6; ++block) {
        uint8_t* dst;
        int stride;
        if (block < 4) {
            // Luminance blocks run left to right, then down: block 3 starts 8 samples right of and
            // 8 lines below the corner.
            dst = frame.planes[0] + (y + 8 * (block >> 1)) * lumaStride + x + 8 * (block & 1);
            stride = lumaStride;
        } else {
            dst = frame.planes[block - 3] + (y / 2) * chromaStride + x / 2;
            stride = chromaStride;
        }
        // An uncoded block has no differences, so the prediction stands; in an intra macroblock
        // there is none, and the block is filled with 128.
        if ((m_codedBlockPattern & (32 >> block)) == 0) {
            if (intra) {
                for (int row = 0; row < 8; ++row)
                    std::memset(dst + row * stride, 128, 8);
            }
            continue;
        }
        int16_t* coefficients = m_blocks[block];
        InverseTransformRows(coefficients, m_blockRows[block]);
        if (intra)
            AddBlock<true>(dst, stride, coefficients);
        else
            AddBlock<false>(dst, stride, coefficients);
        // The transform has left sample differences here. They must be zeroed before the next
        // macroblock, whose decoder writes only the coefficients that are coded.
        std::memset(coefficients, 0, sizeof m_blocks[block]);
        m_blockRows[block] = 0;
    }
}
