// Helpers of the drive model, decoder and CD interface tests: a disc image whose sectors the
// test sets, a link that records what the drive tells it, an audio sink of any rate, a stand-in
// for the input controller beside a CD interface, and a small SCC68070 machine with one CD
// interface on a generated disc image.
#pragma once

#include "ChipsTestSupport.h"
#include "MachineTestSupport.h"

#include "CdiDiscGenerator.h"
#include "TempDir.h"

#include "cdi/cd/CdiAudio.h"
#include "cdi/cd/CdiDisc.h"
#include "cdi/cd/CdiDiscController.h"
#include "cdi/cd/CdiDriveDevice.h"
#include "foundation/StringScanner.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/chips/K70cDevice.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Disc.h"
#include "machine/sinks/MemoryAudio.h"
#include "storage/FileDisc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cdtest {

// A disc image of the test's own sectors: a read of a sector it does not hold delivers none,
// a TOC request delivers the TOC sector. Every served request is recorded.
class CScriptedDisc : public CDisc {
  public:
    explicit CScriptedDisc(int32_t size = 100000) { SetSize(size); }
    bool ServeRequest() override {
        requests.emplace_back(GetRequestType(), GetRequestSector());
        if (GetRequestType() == DiscRequestType::Toc) {
            SendSector(toc.data());
        } else {
            const auto it = sectors.find(GetRequestSector());
            SendSector(it != sectors.end() ? it->second.data() : nullptr);
        }
        return true;
    }
    // The sectors requested for reading, in order.
    std::vector<int32_t> RequestedSectors() const {
        std::vector<int32_t> out;
        for (const auto& [type, sector] : requests)
            out.push_back(sector);
        return out;
    }

    std::map<int32_t, RawSector> sectors;
    RawSector toc{};
    std::vector<std::pair<DiscRequestType, int32_t>> requests;
};

// A mode-2 sector of the generator at an absolute sector.
inline RawSector Mode2Sector(int32_t sector, uint8_t file, uint8_t channel, uint8_t submode,
                             uint8_t coding = 0, const uint8_t* data = nullptr,
                             uint32_t bytes = 0) {
    static const uint8_t kZeros[2324] = {};
    return MakeSector(sector, file, channel, submode, coding, data != nullptr ? data : kZeros,
                      data != nullptr ? bytes : sizeof(kZeros));
}

// Records the drive's calls as lines: "attached", "status 08", "sector 150" (the image's
// request sector), "none 225" (a null sector), "audio done".
class CRecordingLink : public CCdiDiscLink {
  public:
    void Attached() override {
        events.push_back("attached");
        if (driveCode != 0)
            GetDisc()->SetDriveCode(driveCode);
    }
    void ReceiveStatus(uint32_t bits) override {
        char text[32];
        std::snprintf(text, sizeof(text), "status %02X", bits);
        events.push_back(text);
    }
    void ReceiveSector(const uint8_t* sector, const uint8_t* subcode) override {
        const CDisc* image = GetDisc() != nullptr ? GetDisc()->GetDisc() : nullptr;
        const int32_t at = image != nullptr ? image->GetRequestSector() : -1;
        events.push_back((sector != nullptr ? "sector " : "none ") + std::to_string(at));
        lastSubcode.assign(subcode, subcode + CCdiDisc::kSubcodeBytes);
        if (sector != nullptr)
            lastSector.assign(sector, sector + CDisc::kRawSectorBytes);
    }
    void ReceiveAudioDone() override { events.push_back("audio done"); }

    std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }

    uint16_t driveCode = 0; // written into the drive when the link joins it
    std::vector<std::string> events;
    std::vector<uint8_t> lastSubcode;
    std::vector<uint8_t> lastSector;
};

// An audio sink of 16-bit stereo frames at any rate (the PCM format's 44100 Hz by default).
class CRateAudio : public CMemoryAudio {
  public:
    explicit CRateAudio(int rate = 44100, int bits = 16, int channels = 2) {
        m_formatCode = rate == 44100 && bits == 16 && channels == 2 ? kFormatPcm : kFormatOther;
        m_sampleRate = rate;
        m_bitsPerSample = static_cast<int8_t>(bits);
        m_channels = static_cast<int8_t>(channels);
    }
};

// The input controller beside a CD interface, as far as the interface needs one: a byte port
// at offset 7 whose four-byte commands start the drive (0xE1 CD-i play, 0xE0 CD-DA, 0xC0 TOC,
// with a BCD start time) or ask for the disc type (0xB0, one sector time later); it records the
// status reports, TRANS values and disc-type requests it receives. Its class record carries
// the keyword it stands in for without being registered.
class CFakeController : public CM68kDevice, public CCdiDiscController {
  public:
    explicit CFakeController(const char* keyword, uint16_t version) : m_version(version) {
        m_record = ClassRecord{nullptr, ClassKind::kDevice, keyword, "test controller",
                               nullptr, {0xFFFFFFF8}};
        SetClass(&m_record);
        SetName(keyword);
        SetMask(0xFFFFFFF8);
    }
    uint16_t GetControllerVersion() const override { return m_version; }
    void SlaveTransmit(uint32_t value) override { transmitted.push_back(value); }
    void IkatReportDiscType() override { ++discTypeReports; }
    void ReceiveStatus(uint32_t bits) override { statusReports.push_back(bits); }
    void WriteByte(uint32_t offset, uint8_t value) override {
        if (offset != 7)
            RaiseBusError();
        m_command.push_back(value);
        if (m_command.size() < 4)
            return;
        const uint32_t msf = uint32_t{m_command[1]} << 16 | m_command[2] << 8 | m_command[3];
        CCdiDisc* drive = GetDisc();
        if (drive != nullptr) {
            switch (m_command[0]) {
            case 0xE1:
                drive->StartTransfer(CCdiDisc::kModeCdi, BcdMsfToSector(msf));
                break;
            case 0xE0:
                drive->StartTransfer(CCdiDisc::kModeCdda, BcdMsfToSector(msf));
                break;
            case 0xC0:
                drive->StartTransfer(CCdiDisc::kModeToc, -1);
                break;
            case 0xB0:
                RequestDiscStatus(DiscStatusBits::kDiscChanged, 1);
                break;
            default:
                break;
            }
        }
        m_command.clear();
    }

    std::vector<uint32_t> statusReports;
    std::vector<uint32_t> transmitted;
    int discTypeReports = 0;

  private:
    ClassRecord m_record;
    uint16_t m_version;
    std::vector<uint8_t> m_command;
};

// An SCC68070 machine (on-chip devices at $80000000, so the DMA controller is there) with 1 MB
// of RAM at 0 and one CD interface, optionally with a controller stand-in, and a disc image
// file generated from a synthetic disc. The machine is bus-reset once everything is in place.
class CdMachine {
  public:
    static constexpr uint32_t kOnChip = 0x80000000;
    static constexpr uint32_t kDma = kOnChip + 0x4000;
    static constexpr uint32_t kControllerBase = 0xE00000;

    CdMachine(const ClassRecord* record, uint32_t base, const char* controller = nullptr,
              uint16_t controllerVersion = 0, const char* attributes = nullptr) {
        RegisterMachineClasses();
        m_container.reset(static_cast<CK70cDevice*>(CreateDevice(&CK70cDevice::s_classRecord, "")));
        m_container->SetBase(kOnChip);
        emu.m_regs[kRegSr] = 0x2700;
        emu.m_stackMode = 1;
        built = emu.InstallDevice(m_container.get()) && m_container->Finalize();
        m_ram = MakeMemory(0, 0x100000);
        built = built && emu.InstallMemory(m_ram.get());
        if (controller != nullptr) {
            m_controller = std::make_unique<CFakeController>(controller, controllerVersion);
            m_controller->SetBase(kControllerBase);
            built = built && emu.InstallDevice(m_controller.get());
        }
        m_device.reset(static_cast<CCdiDriveDevice*>(CreateDevice(record, nullptr)));
        if (m_device && attributes != nullptr) {
            CStringScanner scanner(attributes);
            for (scanner.SkipBlanks(); built && !scanner.IsAtEnd(); scanner.SkipBlanks())
                built = m_device->ParseAttribute(scanner);
        }
        built = built && m_device != nullptr;
        if (built) {
            m_device->SetBase(base);
            built = emu.InstallDevice(m_device.get()) && m_device->Finalize();
        }
        if (built) {
            GetDrive()->GetAudio()->SetAudio(&audio);
            emu.BusReset();
        }
    }
    ~CdMachine() {
        if (GetDrive() != nullptr)
            GetDrive()->SetDisc(nullptr);
        m_device.reset();
        m_controller.reset();
        if (m_container->GetEmulator() != nullptr)
            emu.RemoveDevice(m_container.get());
    }
    CdMachine(const CdMachine&) = delete;
    CdMachine& operator=(const CdMachine&) = delete;

    // Writes the disc as a raw 2352-byte image and inserts it.
    bool InsertDisc(const SyntheticDisc& disc) {
        const std::string path = m_dir.File("disc.bin");
        const std::vector<uint8_t> image = MakeLayoutImage(disc, 0x187);
        if (!WriteWholeFile(path, image.data(), image.size()) || !m_disc.OpenImage(path.c_str(), 0))
            return false;
        GetDrive()->SetDisc(&m_disc);
        return true;
    }

    template <class T> T* Device() const { return static_cast<T*>(m_device.get()); }
    CFileDisc& Image() { return m_disc; }

    // Bus accesses of the tests, as the processor's supervisor-mode data accesses.
    uint32_t ReadWord(uint32_t address) { return emu.ReadWord(address, AccessFlags::kNoCount); }
    uint32_t ReadByte(uint32_t address) { return emu.ReadDataByte(address, AccessFlags::kNoCount); }
    void WriteWord(uint32_t address, uint32_t value) {
        emu.WriteWord(address, value, AccessFlags::kNoCount);
    }
    void WriteByte(uint32_t address, uint32_t value) {
        emu.WriteDataByte(address, value, AccessFlags::kNoCount);
    }
    void WriteLong(uint32_t address, uint32_t value) {
        emu.WriteLong(address, value, AccessFlags::kNoCount);
    }
    // Bytes through the bus from an even address, read as words.
    std::vector<uint8_t> ReadBytes(uint32_t address, size_t count) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; i += 2) {
            const uint32_t word = ReadWord(address + static_cast<uint32_t>(i));
            bytes.push_back(static_cast<uint8_t>(word >> 8));
            if (i + 1 < count)
                bytes.push_back(static_cast<uint8_t>(word));
        }
        return bytes;
    }
    void WriteBytes(uint32_t address, const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; i += 2)
            WriteWord(address + static_cast<uint32_t>(i),
                      uint32_t{bytes[i]} << 8 | (i + 1 < count ? bytes[i + 1] : 0));
    }
    // Starts channel 1 of the SCC68070 DMA controller as a device-to-memory word transfer of
    // `words` into RAM at `address`; the device steps it.
    void StartDmaToMemory(uint32_t address, uint32_t words) {
        WriteByte(kDma + 0x00, 0xFF); // clear the end bits of an earlier transfer
        WriteByte(kDma + 0x04, 0x30); // DCR: a device on the link
        WriteByte(kDma + 0x05, 0x90); // OCR: words to memory
        WriteLong(kDma + 0x0C, address);
        WriteWord(kDma + 0x0A, words);
        WriteByte(kDma + 0x07, 0x80); // CCR: start
    }
    uint32_t DmaStatus() { return ReadByte(kDma + 0x00); }
    CCdiDisc* GetDrive() const { return m_device ? m_device->GetDrive() : nullptr; }
    CFakeController* Controller() const { return m_controller.get(); }
    CM68kMemory& Ram() { return *m_ram; }
    void AdvanceTo(uint32_t clock) { script::AdvanceClockTo(emu, clock); }

    QuietTraceLevels levels;
    CM68kEmulator emu;
    CRateAudio audio;
    bool built = false;

  private:
    CTempDir m_dir;
    CFileDisc m_disc;
    std::unique_ptr<CK70cDevice> m_container;
    std::unique_ptr<CM68kMemory> m_ram;
    std::unique_ptr<CFakeController> m_controller;
    std::unique_ptr<CCdiDriveDevice> m_device;
};

// The clock of sector time n after the bus reset at clock 0: the poll runs just after each
// multiple of 200000.
constexpr uint32_t SectorTime(uint32_t n) { return n * CCdiDriveDevice::kSectorClocks + 10; }

} // namespace cdtest
