// Building the register tables that devices answer GetRegisterTable with: the access flags of a
// row, and tables whose registers repeat once per unit of the device (the channels of a DMA
// controller, the chip-select pairs of a system integration module), written down once with
// "%d" for the unit's number and expanded at the offset of each unit.
#pragma once

#include "machine/bus/M68kDevice.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

// Flags of a row: the access sizes it lists and whether it is read and written.
namespace RegisterAccess {
constexpr uint32_t kByte = 0x01;
constexpr uint32_t kWord = 0x02;
constexpr uint32_t kLong = 0x04;
constexpr uint32_t kRead = 0x08;
constexpr uint32_t kWrite = 0x10;
constexpr uint32_t kReadWrite = kRead | kWrite;

constexpr uint32_t kByteRw = kByte | kReadWrite;
constexpr uint32_t kByteRo = kByte | kRead;
constexpr uint32_t kByteWo = kByte | kWrite;
constexpr uint32_t kWordRw = kWord | kReadWrite;
constexpr uint32_t kLongRw = kLong | kReadWrite;
constexpr uint32_t kByteWordRw = kByte | kWord | kReadWrite;
constexpr uint32_t kByteWordLongRw = kByte | kWord | kLong | kReadWrite;
constexpr uint32_t kWordLongRw = kWord | kLong | kReadWrite;
} // namespace RegisterAccess

// A register of a unit: its offset in the first unit; "%d" in the name and the description
// stands for the unit's number.
struct UnitRegister {
    uint32_t offset;
    uint32_t flags;
    const char* name;
    const char* description;
};

// A register table built once into a function-local static and kept for the program: the rows
// in the order they are added, then the end row. It stays where it is built, since its rows
// point into it.
class CRegisterTable {
  public:
    CRegisterTable() = default;
    CRegisterTable(const CRegisterTable&) = delete;
    CRegisterTable& operator=(const CRegisterTable&) = delete;

    // Rows as they stand.
    CRegisterTable& Add(std::initializer_list<RegisterDescription> rows);
    // The rows for each of `units` units in turn, unit n at offset + n x stride, numbered from
    // firstNumber.
    CRegisterTable& AddPerUnit(std::initializer_list<UnitRegister> rows, int units, uint32_t stride,
                               int firstNumber);
    // The rows with the end row after them.
    const RegisterDescription* GetRows();

  private:
    std::deque<std::string> m_texts; // names and descriptions of the expanded rows
    std::vector<RegisterDescription> m_rows;
    bool m_ended = false;
};
