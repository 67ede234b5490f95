// Helpers of the debugger tests: a terminal that collects what the debugger prints, a small
// device with a register table, symbol files written as the debugger reads them, and a
// machine running the debugger fixture program with a debugger on it.
#pragma once

#include "MachineTestSupport.h"

#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/debug/M68kDebugger.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

// A terminal: lines given as input (none by default), everything written collected.
class CaptureTerminal : public CSerial {
  public:
    CaptureTerminal() : CSerial(kFlagReadable | kFlagWritable) {}
    void SetInput(const std::string& input) { m_input = input, m_position = 0; }
    // Input counted as waiting while a command runs (as a user typing ahead).
    void SetWaiting(int count) { m_waiting = count; }
    std::string Take() {
        std::string text;
        text.swap(m_output);
        return text;
    }

  protected:
    int ImplReadAvailable() override { return m_waiting; }
    int ImplReadByte() override {
        if (m_position >= m_input.size())
            return Fail(SerialError::FileIo); // ends the read without ending the stream
        return static_cast<unsigned char>(m_input[m_position++]);
    }
    int ImplWriteByte(int byte) override {
        m_output += static_cast<char>(byte);
        return 1;
    }
    int ImplWrite(const void* buffer, int n) override {
        m_output.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
        return n;
    }

  private:
    std::string m_input;
    size_t m_position = 0;
    std::string m_output;
    int m_waiting = 0;
};

// A device with three registers and one bit-field row, one register that answers with a bus
// error, and (when asked for) one row without a size.
class TestRegisterDevice : public CM68kDevice {
  public:
    explicit TestRegisterDevice(bool withUnsizedRow = false) : m_unsized(withUnsizedRow) {}
    const RegisterDescription* GetRegisterTable() override {
        static const RegisterDescription kTable[] = {
            {0,       0x19, "ctrl",  "Control" },
            {1 << 16, 0,    "run",   "Run bit" },
            {2,       0x1A, "data",  "Data"    },
            {4,       0x1C, "addr",  "Address" },
            {6,       0x1A, "fault", "Faulting"},
            {0,       0,    nullptr, nullptr   },
        };
        static const RegisterDescription kUnsizedTable[] = {
            {0,       0x19, "ctrl",  "Control" },
            {1 << 16, 0,    "run",   "Run bit" },
            {2,       0x1A, "data",  "Data"    },
            {4,       0x1C, "addr",  "Address" },
            {6,       0x1A, "fault", "Faulting"},
            {8,       0x18, "wide",  "No size" },
            {0,       0,    nullptr, nullptr   },
        };
        return m_unsized ? kUnsizedTable : kTable;
    }
    uint32_t AccessRegister(uint32_t offset, uint32_t flags, uint32_t value) override {
        if (offset == 6)
            RaiseBusError();
        if (flags & AccessFlags::kWrite) {
            m_values[offset & 7] = value;
            return value;
        }
        return m_values[offset & 7];
    }
    uint32_t m_values[8] = {0x81, 0, 0xBEEF, 0, 0x1000, 0, 0, 0};

  private:
    bool m_unsized;
};

inline const ClassRecord kTestRegisterDeviceClass = {
    nullptr, ClassKind::kDevice, "testdev", "Test device", nullptr, {0xFFFFFFF0}};

// A symbol file: 48 bytes not read, the module name (padded to an even offset), a word, the
// CRC, the records' offset and count, the records and their names.
struct TestSymbol {
    std::string name;
    uint16_t kind;
    uint32_t value;
};
inline std::vector<uint8_t> MakeSymbolFile(const std::string& module, uint32_t crc,
                                           const std::vector<TestSymbol>& symbols) {
    std::vector<uint8_t> file;
    file.reserve(64 + module.size() + 16 * symbols.size());
    for (int i = 0; i < 48; ++i)
        file.push_back(0);
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<uint8_t>(v >> shift));
    };
    for (char c : module)
        file.push_back(static_cast<uint8_t>(c));
    file.push_back(0);
    if (file.size() & 1)
        file.push_back(0);
    file.push_back(0);
    file.push_back(0);
    put32(crc);
    const uint32_t records = static_cast<uint32_t>(file.size()) + 8;
    put32(records);
    put32(static_cast<uint32_t>(symbols.size()));
    uint32_t names = records + 10 * static_cast<uint32_t>(symbols.size());
    for (const TestSymbol& s : symbols) {
        put32(s.value);
        file.push_back(static_cast<uint8_t>(s.kind >> 8));
        file.push_back(static_cast<uint8_t>(s.kind));
        put32(names);
        names += static_cast<uint32_t>(s.name.size()) + 1;
    }
    for (const TestSymbol& s : symbols) {
        for (char c : s.name)
            file.push_back(static_cast<uint8_t>(c));
        file.push_back(0);
    }
    return file;
}

// A folder of its own under the temporary folder, removed with the object.
class TestFolder {
  public:
    TestFolder()
        : m_path(std::filesystem::temp_directory_path() /
                 ("orvane-debugger-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(m_path);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(Path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    std::string Folder() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};
