// Input recording start-up: the settings a recording stores in its header, the recorded
// settings a replay applies before the player is built, and the order in which recording and
// replay start.
#include "driver/Orvane.h"

#include "driver/LocatedFile.h"
#include "driver/Platform.h"
#include "foundation/Archive.h"
#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/input/M68kInputDevice.h"
#include "machine/sinks/HostClock.h"

#include <cstring>

// Carries the machine's settings along with recorded input, so that a replay can run on a matching
// player. StartRecording gathers the settings named in this table into the header, and
// StartPlayback accepts only the same names back. Both keep their open file and archive in
// m_inputFiles. StartRecordPlayback opens the recording but not the playback file, so
// StartPlayback has to run before it for a replay.
const char* const COrvane::kHeaderKeys[17] = {
    "version",     "model",      "title",     "romcode",  "extend",   "extcode",
    "dvcart",      "dvctitle",   "dvccode",   "extra",    "pal",      "ntsc",
    "bootverbose", "bootsilent", "bootshell", "testplug", "datetime",
};

namespace {

// The comparison is exact and case-sensitive; a name that differs only in case is not a header
// key.
bool IsHeaderKey(const char* name) {
    for (const char* key : COrvane::kHeaderKeys)
        if (std::strcmp(key, name) == 0)
            return true;
    return false;
}

} // namespace

// Null when there is no emulator or no input device of this class; the callers here handle that.
CInputStream* COrvane::GetInputStream() const {
    if (!m_emulator)
        return nullptr;
    return dynamic_cast<CM68kInputDevice*>(
        m_emulator->FindDeviceByClass(&CM68kInputDevice::s_classRecord, 0));
}

// A null stream takes the same path as a file that cannot be opened: a console message and false.
bool COrvane::StartRecording(CInputStream* stream, const char* fileName) {
    std::unique_ptr<CFileSerial> file = stream ? OpenLocatedFile(fileName, "wb") : nullptr;
    if (!file) {
        ConsolePrint("Cannot open record file '%s'", fileName);
        return false;
    }
    ConsolePrint("Recording input to %s...", fileName);
    // These values go into the driver's own settings first, because the header below is copied
    // from there.
    SetValue("version", CStr(GetProgramVersionText()), 0);
    SetValue("romcode", GetRomCode(nullptr), 0);
    const CStr cartridge = GetRomCode("dvcrom");
    if (!cartridge.IsEmpty())
        SetValue("dvccode", cartridge, 0);
    const CStr extension = GetRomCode("extrom");
    if (!extension.IsEmpty())
        SetValue("extcode", extension, 0);
    HostLocalTime now;
    GetHostLocalTime(&now);
    CStr dateTime;
    dateTime.Format("%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                    now.minute, now.second);
    SetValue("datetime", dateTime, 0);

    CValues header;
    // Keys that are not set are left out of the header rather than stored empty.
    for (const char* key : kHeaderKeys)
        if (Contains(key))
            header.SetValue(key, GetValue(key), 0);
    auto archive = std::make_unique<CSerialArchive>(file.get());
    try {
        stream->WriteRecordHeader(archive.get(), &header);
    } catch (const CArchiveException& error) {
        ErrorMessage("%s: %s", fileName, error.GetMessageText().GetText());
        return false;
    }
    // The archive works on a raw pointer to the file, so the two are stored together and the file
    // must live as long as the archive.
    m_inputFiles.push_back({std::move(file), std::move(archive)});
    return true;
}

// With apply set, the header's settings are merged into the driver's, which has an effect on the
// player only if done before it is built.
bool COrvane::StartPlayback(CInputStream* stream, const char* fileName, bool apply) {
    std::unique_ptr<CFileSerial> file = stream ? OpenLocatedFile(fileName, "rb") : nullptr;
    if (!file) {
        ConsolePrint("Cannot open playback file '%s'", fileName);
        return false;
    }
    ConsolePrint("Playing back input from %s...", fileName);
    auto archive = std::make_unique<CSerialArchive>(file.get());
    CValues header;
    bool started = true;
    try {
        stream->ReadRecordHeader(archive.get(), &header);
    } catch (const CArchiveException& error) {
        ErrorMessage("Cannot play back %s: %s", fileName, error.GetMessageText().GetText());
        started = false;
    }
    if (apply) {
        for (int i = 0; i < header.GetCount(); i++) {
            const CStr name = header.GetNameAt(i);
            if (name.IsEmpty())
                continue;
            // A recording is an outside file: it may choose the player and its boot options,
            // never what the program writes, runs or opens.
            if (!IsHeaderKey(name.GetText())) {
                TraceSystemBuilding("Recording %s: setting %s ignored", fileName, name.GetText());
                continue;
            }
            // A setting that already exists wins over the recorded one.
            if (Contains(name.GetText()))
                continue;
            // The two video standards exclude each other, so both are cleared before one is set.
            // If a header names both, the later one remains.
            if (name == "pal" || name == "ntsc") {
                Remove("pal");
                Remove("ntsc");
            }
            // The origin marks the value as coming from a recording.
            SetValue(name.GetText(), header.GetValueAt(i), ValueOrigin::kPlayback);
        }
    }
    if (started)
        m_inputFiles.push_back({std::move(file), std::move(archive)});
    return started;
}

void COrvane::StartRecordPlayback() {
    CInputStream* stream = GetInputStream();
    if (stream == nullptr)
        return;
    // A recording that fails to start is reported but does not hold up the replay.
    if (Contains("record") && !StartRecording(stream, GetValue("record").GetText()))
        ErrorMessage("Could not start recording");
    if (Contains("playback")) {
        // A channel mismatch is only reported; the initial messages are played regardless.
        if (!stream->MatchChannels())
            ErrorMessage("Could not playback channels");
        stream->PlayInitialMessages();
    }
}
