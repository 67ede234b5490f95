/*
 * Collects register rows, expands repeated units and closes the table with a null row on the first
 * GetRows. After that no rows may be added, which the asserts check in debug builds: they would
 * land behind the end row and could move the array already handed out.
 */
#include "machine/bus/RegisterTable.h"

#include <cassert>

namespace {

// The text with the first "%d" replaced by the number.
std::string WithNumber(const char* text, int number) {
    std::string result(text);
    const size_t at = result.find("%d");
    if (at != std::string::npos)
        result.replace(at, 2, std::to_string(number));
    return result;
}

} // namespace

CRegisterTable& CRegisterTable::Add(std::initializer_list<RegisterDescription> rows) {
    assert(!m_ended);
    m_rows.insert(m_rows.end(), rows);
    return *this;
}

// With offset $10, stride $20, two units and firstNumber 1, a row becomes $10 with number 1 and
// $30 with number 2.
CRegisterTable& CRegisterTable::AddPerUnit(std::initializer_list<UnitRegister> rows, int units,
                                           uint32_t stride, int firstNumber) {
    assert(!m_ended);
    for (int unit = 0; unit < units; ++unit) {
        for (const UnitRegister& row : rows) {
            // The texts stay where they are while more are added.
            const char* name =
                m_texts.emplace_back(WithNumber(row.name, firstNumber + unit)).c_str();
            const char* description =
                m_texts.emplace_back(WithNumber(row.description, firstNumber + unit)).c_str();
            m_rows.push_back(
                {row.offset + static_cast<uint32_t>(unit) * stride, row.flags, name, description});
        }
    }
    return *this;
}

const RegisterDescription* CRegisterTable::GetRows() {
    // Later calls answer the same array without a second end row.
    if (!m_ended) {
        m_rows.push_back({0, 0, nullptr, nullptr});
        m_ended = true;
    }
    return m_rows.data();
}
