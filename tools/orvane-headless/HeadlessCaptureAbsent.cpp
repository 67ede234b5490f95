// The capture of a build whose media library has no capture writers: every file that a write
// value names is reported as not written, and the run goes on without it.
#include "HeadlessCapture.h"

#include "foundation/Trace.h"
#include "foundation/Values.h"

struct CHeadlessCapture::Writers {};

CHeadlessCapture::CHeadlessCapture() = default;

CHeadlessCapture::~CHeadlessCapture() = default;

bool CHeadlessCapture::IsAvailable() { return false; }

void CHeadlessCapture::Create(CValues& values) {
    for (const char* name : {"writeavi", "writewav", "writepng", "writecdi"})
        if (values.Contains(name))
            WarningMessage("Not writing '%s': this build has no capture writers",
                           values.GetValue(name).GetText());
}

void CHeadlessCapture::AttachPorts(CPort*, CPort*) {}

void CHeadlessCapture::Sound(const CAudio&, const void*, int) {}

void CHeadlessCapture::Frame(const CMemoryVideo&) {}

void CHeadlessCapture::Close() {}

bool CHeadlessCapture::HasWriters() const { return false; }
