/*
 * Presents the time as single decimal digits at even offsets, with a control register behind them.
 * Reads go through ReadDigit, which splits BCD fields that LoadClockTime fills; the control bits
 * decide whether the digits are visible and whether a read refreshes them first. Writes reach the
 * control register alone.
 */
#include "cdi/board/CdiRclkDevice.h"

#include "foundation/Trace.h"
#include "machine/build/ClassRecord.h"

namespace {

enum class Reg : uint32_t {
    SecondUnits = 0,
    SecondTens = 2,
    MinuteUnits = 4,
    MinuteTens = 6,
    HourUnits = 8,
    HourTens = 10,
    Weekday = 12,
    DayUnits = 14,
    DayTens = 16,
    MonthUnits = 18,
    MonthTens = 20,
    YearUnits = 22,
    YearTens = 24,
    Control = 26,
};

// The chip's registers are digits rather than named registers: no rows.
const RegisterDescription kRegisters[] = {
    {0, 0, nullptr, nullptr},
};

CM68kHandler* CreateRclk() { return new CCdiRclkDevice; }

} // namespace

ClassRecord CCdiRclkDevice::s_classRecord = {CreateRclk, ClassKind::kDevice, "rclk", "CD-i RCLK",
                                             nullptr,    {0xFFFFFFE0}};

const RegisterDescription* CCdiRclkDevice::GetRegisterTable() { return kRegisters; }

// Leaves neither hold nor reload active, so the digits can be read at once.
void CCdiRclkDevice::Reset() {
    LoadClockTime();
    m_control = 0;
}

// Minutes of 0x47 give 7 as units and 4 as tens. Offsets without a register, odd ones included,
// answer false and leave the digit untouched.
bool CCdiRclkDevice::ReadDigit(uint32_t offset, uint8_t* digit) const {
    const auto units = [](uint8_t bcd) { return static_cast<uint8_t>(bcd & 0x0F); };
    const auto tens = [](uint8_t bcd) { return static_cast<uint8_t>(bcd >> 4); };
    switch (Reg(offset)) {
    case Reg::SecondUnits:
        *digit = units(m_seconds);
        return true;
    case Reg::SecondTens:
        *digit = tens(m_seconds);
        return true;
    case Reg::MinuteUnits:
        *digit = units(m_minutes);
        return true;
    case Reg::MinuteTens:
        *digit = tens(m_minutes);
        return true;
    case Reg::HourUnits:
        *digit = units(m_hours);
        return true;
    case Reg::HourTens:
        *digit = tens(m_hours);
        return true;
    case Reg::Weekday:
        *digit = units(m_weekday);
        return true;
    case Reg::DayUnits:
        *digit = units(m_day);
        return true;
    case Reg::DayTens:
        *digit = tens(m_day);
        return true;
    case Reg::MonthUnits:
        *digit = units(m_month);
        return true;
    case Reg::MonthTens:
        *digit = tens(m_month);
        return true;
    case Reg::YearUnits:
        *digit = units(m_year);
        return true;
    case Reg::YearTens:
        *digit = tens(m_year);
        return true;
    case Reg::Control:
        *digit = m_control & 0x0F;
        return true;
    }
    return false;
}

uint8_t CCdiRclkDevice::ReadByte(uint32_t offset) {
    // While held, the time registers are moved out of the register map.
    if (offset < uint32_t(Reg::Control) && (m_control & kHold))
        offset += 32;
    // A held offset is already 32 or more here, so hold wins over reload. A peek must not change
    // the time it shows.
    if (offset <= uint32_t(Reg::YearTens) && (m_control & kReload) && !IsPeek())
        LoadClockTime();
    uint8_t digit = 0;
    if (ReadDigit(offset, &digit))
        return digit;
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED RCLK RD.B %08X", offset);
    return 0xFF;
}

void CCdiRclkDevice::WriteByte(uint32_t offset, uint8_t value) {
    if (offset < uint32_t(Reg::Control) && (m_control & kHold))
        offset += 32;
    if (offset == uint32_t(Reg::Control)) {
        // Clearing a control bit (the end of a hold or of a reload) loads the time.
        if (m_control & ~value)
            LoadClockTime();
        // Stored after the test above, which needs the previous value: going from 3 to 1 gives 3 &
        // ~1 = 2 and loads the time, while 1 to 3 gives 0 and does not.
        m_control = value;
        return;
    }
    // Writes to the time digits end here and change nothing.
    if (!IsPeek())
        TraceDeviceAccess("UNIMPLEMENTED RCLK WR.B %08X <= %02X", offset, value);
}
