/*
 * Gives the module's address range a device that holds no state, so accesses there complete with
 * fixed results and the modules' shared fault and trace paths are not involved.
 */
#include "machine/chips/K32cQspmDevice.h"

#include "machine/build/ClassRecord.h"

namespace {

// The all-zero row is the end marker, as in the serial module's table, so this table lists
// nothing.
const RegisterDescription kRegisters[] = {
    {0, 0, nullptr, nullptr},
};

CM68kHandler* CreateQspm() { return new CK32cQspmDevice; }

} // namespace

ClassRecord CK32cQspmDevice::s_classRecord = {CreateQspm, ClassKind::kDevice,
                                              "qspm",     "68341 Queued Serial Peripheral Module",
                                              nullptr,    {0xFFFFFE00}};

const RegisterDescription* CK32cQspmDevice::GetRegisterTable() { return kRegisters; }

uint8_t CK32cQspmDevice::ReadByte(uint32_t) { return 0; }

uint16_t CK32cQspmDevice::ReadWord(uint32_t) { return 0; }

uint32_t CK32cQspmDevice::ReadLong(uint32_t) { return 0; }

// Writes have no effect on what later reads return.
void CK32cQspmDevice::WriteByte(uint32_t, uint8_t) {}

void CK32cQspmDevice::WriteWord(uint32_t, uint16_t) {}

void CK32cQspmDevice::WriteLong(uint32_t, uint32_t) {}
