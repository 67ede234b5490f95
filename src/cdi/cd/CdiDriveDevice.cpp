/*
 * Builds the decoder and drive of a CD interface, enters their ports in the emulator and turns
 * each poll into one drive tick. CreateDrive makes both objects once and connects them: the drive
 * plays through the decoder and reports to this device's own link. Removal takes out just the
 * ports, so both objects outlive it and a later CreateDrive registers them afresh.
 */
#include "cdi/cd/CdiDriveDevice.h"

#include "cdi/cd/CdiAudio.h"
#include "cdi/cd/CdiDisc.h"
#include "cdi/cd/CdiExtAudioPort.h"
#include "foundation/Trace.h"
#include "machine/bus/M68kMemory.h"
#include "machine/chips/K70cDmaDevice.h"
#include "machine/cpu/M68kEmulator.h"

CCdiDriveDevice::CCdiDriveDevice() = default;

CCdiDriveDevice::~CCdiDriveDevice() {
    // The ports leave the emulator while the objects behind them still exist. The members are
    // destroyed after this body, the drive before the decoder it points to.
    UnregisterPorts();
    if (CM68kEmulator* emulator = GetEmulator())
        emulator->RemoveDevice(this);
    // The drive detaches every link, this one included, when it goes.
    AttachDisc(nullptr);
}

bool CCdiDriveDevice::Remove() {
    UnregisterPorts();
    return true;
}

void CCdiDriveDevice::Poll() {
    if (m_drive)
        m_drive->Tick();
}

bool CCdiDriveDevice::CreateDrive() {
    // Ports from an earlier call go first, so a repeated call does not register the same port
    // twice.
    UnregisterPorts();
    if (!m_audio) {
        m_audio = std::make_unique<CCdiAudio>();
        m_audio->SetDescription("CD-i Audio");
        m_audio->GetExternalPort()->SetDescription("CD-i External audio");
    }
    if (!m_drive) {
        m_drive = std::make_unique<CCdiDisc>();
        m_drive->SetDescription("CD-i Disc");
        m_drive->SetAudio(m_audio.get());
    }
    if (!RegisterPort(m_audio.get(), nullptr) ||
        !RegisterPort(m_audio->GetExternalPort(), nullptr) || !RegisterPort(m_drive.get(), nullptr))
        return false;
    AttachDisc(m_drive.get());
    return true;
}

void CCdiDriveDevice::UnregisterPorts() {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return;
    if (m_audio) {
        emulator->RemoveDataPort(m_audio.get());
        emulator->RemoveDataPort(m_audio->GetExternalPort());
    }
    if (m_drive)
        emulator->RemoveDataPort(m_drive.get());
}

M68kDmaChannel* CCdiDriveDevice::FindDmaChannel() const {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr)
        return nullptr;
    auto* dma = static_cast<CK70cDmaDevice*>(
        emulator->FindDeviceByClass(&CK70cDmaDevice::s_classRecord, 0));
    return dma != nullptr ? dma->GetChannel(0x00) : nullptr;
}

std::unique_ptr<CM68kMemory> CCdiDriveDevice::CreateBufferMemory(const char* name, uint32_t size,
                                                                 uint32_t address) {
    // Owned from the start, so both error returns below free the memory.
    std::unique_ptr<CM68kMemory> memory(AllocateMemoryDevice(size));
    if (!memory) {
        ErrorMessage("Cannot create %s memory", name);
        return nullptr;
    }
    memory->SetName(name);
    memory->SetRights(AccessFlags::kRead | AccessFlags::kWrite);
    memory->SetBase(address);
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr || !emulator->InstallMemory(memory.get())) {
        ErrorMessage("Cannot install %s memory at $%x", name, address);
        return nullptr;
    }
    TraceSystemBuilding("  Installed %s memory at $%x", name, address);
    return memory;
}

bool CCdiDriveDevice::MoveWindow(uint32_t base) {
    CM68kEmulator* emulator = GetEmulator();
    if (emulator == nullptr || !emulator->RemoveDevice(this))
        return false;
    // The base changes only between removal and installation, so the device is never listed under
    // a base it was not installed at.
    SetBase(base);
    return emulator->InstallDevice(this);
}
