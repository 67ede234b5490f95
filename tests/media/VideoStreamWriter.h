// A writer of small MPEG-1 video streams for the decoder tests: headers, slices and the few
// macroblock kinds the tests need (DC-only intra, forward or bidirectional with no
// differences, skipped), coded with the decoder's own code lists.
#pragma once

#include "MpegTestSupport.h"

#include "media/mpeg/MpegVideoTables.h"
#include "media/mpeg/MpegVideoVlc.h"

#include <cstdlib>
#include <vector>

// Builds a stream bit by bit in one BitWriter, in the order of the calls, which has to follow the
// stream syntax: Sequence, perhaps Group, then Picture, Slice and the macroblocks. Picture leaves
// behind its type and vector ranges, which choose the code lists and vector lengths of the
// macroblocks after it. Slice sets the DC and vector predictors back; IntraDc and Predicted code
// differences from them and move them on, as a decoder does while reading. The methods do not
// check the order of the calls, so that is left to the test.
class VideoStreamWriter {
  public:
    // Start codes stand on byte boundaries, so the open bits of the element before are filled with
    // zeros first. The headers and slices all begin here and need no alignment of their own.
    void StartCode(uint8_t code) {
        m_bits.AlignWithZeros();
        m_bits.Put(0x000001, 24);
        m_bits.Put(code, 8);
    }
    void Sequence(int width, int height, int rateCode = 3, const uint8_t* intraMatrix = nullptr) {
        StartCode(0xB3);
        m_bits.Put(static_cast<uint32_t>(width), 12);
        m_bits.Put(static_cast<uint32_t>(height), 12);
        m_bits.Put(1, 4); // square pels
        m_bits.Put(static_cast<uint32_t>(rateCode), 4);
        m_bits.Put(0x3FFFF, 18); // variable bitrate
        m_bits.Put(1, 1);        // marker
        m_bits.Put(20, 10);
        m_bits.Put(0, 1);
        m_bits.Put(intraMatrix != nullptr ? 1 : 0, 1);
        // Entry i of the stream is the matrix element at kZigzagScan[i], since the matrix is sent
        // in zigzag order. Without a matrix the flag above is 0 and a decoder takes its default
        // one.
        if (intraMatrix != nullptr)
            for (int i = 0; i < 64; ++i)
                m_bits.Put(intraMatrix[kZigzagScan[i]], 8);
        m_bits.Put(0, 1);
    }
    void Group(int hours = 0, int minutes = 0, int seconds = 0, int pictures = 0) {
        StartCode(0xB8);
        m_bits.Put(0, 1);
        m_bits.Put(static_cast<uint32_t>(hours), 5);
        m_bits.Put(static_cast<uint32_t>(minutes), 6);
        m_bits.Put(1, 1);
        m_bits.Put(static_cast<uint32_t>(seconds), 6);
        m_bits.Put(static_cast<uint32_t>(pictures), 6);
        m_bits.Put(1, 1); // closed
        m_bits.Put(0, 1);
    }
    void UserData(const std::vector<uint8_t>& bytes) {
        StartCode(0xB2);
        // The bytes go in as they are, so 00 00 01 among them would read as a start code.
        m_bits.PutBytes(bytes);
    }
    // type 1 I, 2 P, 3 B; f codes for P and B.
    void Picture(int type, int temporalReference, int forwardCode = 1, int backwardCode = 1) {
        StartCode(0x00);
        m_pictureType = type;
        // A code of 1 means no extra bits per vector component; a code of 3 means 2 extra bits and
        // a range four times as wide.
        m_forwardRange = forwardCode - 1;
        m_backwardRange = backwardCode - 1;
        m_bits.Put(static_cast<uint32_t>(temporalReference), 10);
        m_bits.Put(static_cast<uint32_t>(type), 3);
        m_bits.Put(0xFFFF, 16);
        if (type == 2 || type == 3) {
            m_bits.Put(0, 1);
            m_bits.Put(static_cast<uint32_t>(forwardCode), 3);
        }
        if (type == 3) {
            m_bits.Put(0, 1);
            m_bits.Put(static_cast<uint32_t>(backwardCode), 3);
        }
        m_bits.Put(0, 1); // no extra information
    }
    // Slices start at row `row` (0-based); predictors reset.
    void Slice(int row, int quantiser = 8) {
        // Slice codes count rows from 1, because code 0x00 is the picture's.
        StartCode(static_cast<uint8_t>(row + 1));
        m_bits.Put(static_cast<uint32_t>(quantiser), 5);
        m_bits.Put(0, 1);
        m_dc[0] = m_dc[1] = m_dc[2] = 1024;
        m_forward[0] = m_forward[1] = m_backward[0] = m_backward[1] = 0;
    }
    // An intra macroblock whose six blocks hold only a DC coefficient (the DC values, in
    // coefficient units of 8).
    void IntraDc(int increment, const int (&dc)[6]) {
        Increment(increment);
        if (m_pictureType == 1)
            Code(kMacroblockTypeICodes, kMbIntra);
        else if (m_pictureType == 2)
            Code(kMacroblockTypePCodes, kMbIntra);
        else
            Code(kMacroblockTypeBCodes, kMbIntra);
        for (int block = 0; block < 6; ++block) {
            const int component = block < 4 ? 0 : block - 3;
            // The division drops a remainder while the predictor keeps the full value, so DC
            // values need to be 1024 plus or minus multiples of 8 to stay in step with a decoder.
            const int difference = (dc[block] - m_dc[component]) / 8;
            m_dc[component] = dc[block];
            const int magnitude = std::abs(difference);
            int size = 0;
            // The size is the bit count of the magnitude: 1064 after 1024 gives difference 5 and
            // size 3, sent as 101. A difference of -5 is sent as -5 + 8 - 1 = 2, or 010, whose
            // leading 0 marks the sign. Size 0 has no bits after it.
            while ((1 << size) <= magnitude)
                ++size;
            if (component == 0)
                Code(kDcSizeLuminanceCodes, size);
            else
                Code(kDcSizeChrominanceCodes, size);
            if (size > 0)
                m_bits.Put(static_cast<uint32_t>(difference > 0 ? difference
                                                                : difference + (1 << size) - 1),
                           size);
            m_bits.Put(2, 2); // end of block
        }
        // An intra macroblock resets the vector predictors, so the next Predicted counts from
        // zero.
        m_forward[0] = m_forward[1] = m_backward[0] = m_backward[1] = 0;
    }
    // A predicted macroblock with no differences: forward in a P picture, or in a B picture
    // forward, backward or both; vectors in half samples.
    void Predicted(int increment, bool forward, const int (&forwardVector)[2],
                   bool backward = false, const int (&backwardVector)[2] = kZero) {
        Increment(increment);
        const int flags = (forward ? kMbForward : 0) | (backward ? kMbBackward : 0);
        if (m_pictureType == 2)
            Code(kMacroblockTypePCodes, flags);
        else
            Code(kMacroblockTypeBCodes, flags);
        if (forward)
            Vector(forwardVector, m_forward, m_forwardRange);
        if (backward)
            Vector(backwardVector, m_backward, m_backwardRange);
    }
    // Raw bits, for broken codes.
    void Bits(uint32_t value, int count) { m_bits.Put(value, count); }
    void End() { StartCode(0xB7); }

    std::vector<uint8_t> Bytes() {
        // Only the copy is padded, so a test can take the bytes and still go on writing.
        BitWriter copy = m_bits;
        copy.AlignWithZeros();
        return copy.Bytes();
    }

    static constexpr int kZero[2] = {0, 0};

  private:
    // Finds the row by value and writes its code. A value without a row writes nothing and fails
    // the running test, though the test goes on.
    template <size_t N> void Code(const VideoVlcCode (&codes)[N], int value) {
        for (const VideoVlcCode& row : codes) {
            if (row.value == value) {
                uint32_t bits = 0;
                int length = 0;
                bool sign = false;
                ParseVlcBits(row.code, &bits, &length, &sign);
                m_bits.Put(bits, length);
                return;
            }
        }
        ADD_FAILURE() << "no code for " << value;
    }
    void Increment(int increment) {
        // Each escape stands for 33 addresses: 40 is one escape and then 7, while 33 itself needs
        // none.
        while (increment > 33) {
            Code(kMacroblockAddressIncrementCodes, kAddressEscape);
            increment -= 33;
        }
        Code(kMacroblockAddressIncrementCodes, increment);
    }
    // One vector as the differences from the predictor, both components.
    void Vector(const int (&vector)[2], int (&predictor)[2], int rangeSize) {
        const int f = 1 << rangeSize;
        for (int c = 0; c < 2; ++c) {
            // Differences wrap into [-16f, 16f). With f = 2, going from 30 to -30 gives -60, which
            // wraps to 4; that is sent as code (4 - 1) / 2 + 1 = 2 with residual 1.
            int delta = vector[c] - predictor[c];
            if (delta >= 16 * f)
                delta -= 32 * f;
            if (delta < -16 * f)
                delta += 32 * f;
            predictor[c] = vector[c];
            if (delta == 0) {
                Code(kMotionCodes, 0);
                continue;
            }
            const int magnitude = std::abs(delta);
            const int code = (magnitude - 1) / f + 1;
            const int residual = (magnitude - 1) % f;
            Code(kMotionCodes, delta < 0 ? -code : code);
            if (rangeSize != 0)
                m_bits.Put(static_cast<uint32_t>(residual), rangeSize);
        }
    }

    BitWriter m_bits;
    int m_pictureType = 1;
    int m_forwardRange = 0;
    int m_backwardRange = 0;
    int m_dc[3] = {1024, 1024, 1024};
    int m_forward[2] = {};
    int m_backward[2] = {};
};
