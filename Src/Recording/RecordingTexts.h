// The option texts, input URL and output file name of a recording, built from the options
// record alone (no window, no encoder), so that they can be checked on their own.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

#include "Options.h"

// The recording formats, in the order of the options dialog's list: Video_Format is a position
// in it, and entry 0 ("MP4", MPEG-4 Part 2 video) keeps that meaning for stored options.
struct TRecordingFormat {
    QString name;      // as the list shows it
    QString extension; // of the recording file, ".mp4" or ".mkv"
    QString video;     // the video codec's part of the output options
    bool hardware;     // listed only where a VA-API render node exists
};
const std::vector<TRecordingFormat>& RecordingFormats();
// The format at position `videoFormat`; entry 0 for a position outside the list.
const TRecordingFormat& RecordingFormatAt(int videoFormat);
// Whether the machine has a VA-API render node, so that the hardware format is worth listing.
bool HardwareVideoAvailable();

// Key frames come this many seconds apart (a fragment of the file is still written every
// second).
constexpr int kKeyFrameIntervalS = 10;
// A replay's key frames come this many seconds apart, so that a saved replay starts at most
// this much before the seconds asked for.
constexpr int kReplayKeyFrameIntervalS = 2;

// One window to record in place of the rectangle: its X window id (0: none, the rectangle) and
// its size when the recording starts.
struct TCaptureWindow {
    std::uint64_t Id = 0;
    int Width = 0;
    int Height = 0;
    // The flashing frame around it (off where the program cannot know where the window is).
    bool Frame = true;
};

struct TRecordingTexts {
    bool NothingToRecord = false; // video and sound are both off
    QString InputOptions;         // "-f gdicapture -pause_pointer N ..."
    QString Url; // "video=0:audio=-1", "video=0" or "audio=-1"; a window's id in place of 0
    QString OutputOptions; // "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 ..."
    QString Extension;     // of the recording file, by the format: ".mp4" or ".mkv"
    QString Warning;       // a line for the log when an option could not be used as is
};

// pauseAddress is the address of the pause flag; haveLibfaac whether libavcodec has "libfaac";
// keysAddress the address of the flag that switches the key display (0: none); inputEvents
// whether the session lets the program see clicks and keys (the halo needs no events); window,
// when it names one, is recorded whole in place of the rectangle.
TRecordingTexts BuildRecordingTexts(const TRecorderOptions& options, std::uintptr_t pauseAddress,
                                    bool haveLibfaac, std::uintptr_t keysAddress = 0,
                                    bool inputEvents = true, const TCaptureWindow& window = {});

// The texts of a replay: as a recording's, with key frames kReplayKeyFrameIntervalS apart and
// no flashing frame around the rectangle (the replay runs quietly for hours).
TRecordingTexts BuildReplayTexts(const TRecorderOptions& options, std::uintptr_t pauseAddress,
                                 bool haveLibfaac, std::uintptr_t keysAddress = 0,
                                 bool inputEvents = true);
// Both of the above: key frames keyIntervalS apart, and the frame shown around the rectangle
// or not.
TRecordingTexts BuildCaptureTexts(const TRecorderOptions& options, std::uintptr_t pauseAddress,
                                  bool haveLibfaac, std::uintptr_t keysAddress, bool inputEvents,
                                  int keyIntervalS, bool showFrame,
                                  const TCaptureWindow& window = {});

// folder + "YYYY-MM-DD-HH-MM-SS" + extension of the local time `when`; when that file exists
// already (a second recording in the same second), "-2", "-3" ... before the extension.
QString RecordingFilePath(const QString& folder, const QDateTime& when,
                          const QString& extension = QStringLiteral(".mp4"));
