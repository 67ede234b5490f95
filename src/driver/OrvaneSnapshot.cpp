// Snapshots: the PNG writer that one snapshot command writes a picture with.
#include "driver/Orvane.h"

#include "media/capture/CaptureWriters.h"
#include "media/capture/PngWriter.h"

CPngWriter* COrvane::CreateSnapshotWriter(CValues& values) {
    return ::CreateSnapshotWriter(values);
}

void COrvane::DeleteSnapshotWriter(CPngWriter* writer) { delete writer; }
