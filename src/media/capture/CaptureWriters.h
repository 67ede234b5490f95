#pragma once
// The capture writers that the write values name ("writeavi", "writewav", "writepng",
// "writecdi" with "writesilent", "writeblank", "writerate", "writescale" and "writeview"), made
// as the program entry makes them for the window: its sound output and its picture output keep
// one writer each, so a later writer replaces an earlier one there. Also the snapshot writer
// that the machine driver makes from "snapname", "snapscale" and "snapview".

#include <memory>

class CAudioWriter;
class CAviWriter;
class CCdiCapture;
class CCdiWriter;
class CPngWriter;
class CValues;
class CVideoWriter;
class CWavWriter;

struct CaptureWriters {
    std::unique_ptr<CAviWriter> avi;
    std::unique_ptr<CWavWriter> wav;
    std::unique_ptr<CPngWriter> png;
    std::unique_ptr<CCdiWriter> cdi;
    // The CD-i IFF writer's capture monitor; the caller attaches it to the renderer.
    std::unique_ptr<CCdiCapture> capture;
    CAudioWriter* sound = nullptr;    // the writer of the window's sound output
    CVideoWriter* pictures = nullptr; // the writer of the window's picture output
    // Whether the picture writer gets the whole window (false: the emulated picture).
    bool captureWindow = true;

    CaptureWriters();
    CaptureWriters(CaptureWriters&&) noexcept;
    CaptureWriters& operator=(CaptureWriters&&) noexcept;
    ~CaptureWriters();
};

// The writers of the write values; names with the named values where the values say so.
CaptureWriters CreateCaptureWriters(CValues& values);

// A PNG writer named "snapname" (or "$model$/$seq$") followed by ".png", expanded against the
// values, with the scale of "snapscale" and the view of "snapview"; the caller owns it.
CPngWriter* CreateSnapshotWriter(CValues& values);
