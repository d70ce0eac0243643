// The program's settings: one process-wide record, loaded from "Data/options.ini" under
// AppDataFolder at start-up and written back by two narrow save operations.
#pragma once

#include <QString>

#include <cstdint>

struct TRecorderOptions {
    // The capture rectangle. Note the names: RecTop holds the screen X of the left edge and
    // RecLeft the screen Y of the top edge. Stored files rely on this, so it stays.
    int32_t RecTop = 0;
    int32_t RecLeft = 0;
    int32_t RecWidth = 0;
    int32_t RecHeight = 0;
    // What a recording shows: one window that the user picks (true), or the rectangle (false).
    // Read from [General] CaptureTarget, "Window" or "Rectangle" in any case; anything else reads
    // as the rectangle. Written with the rectangle.
    bool CaptureWindow = false;
    bool RecordAudio = false;
    int32_t AudioDeviceID = 0;  // position in the Options dialog's device list; 0 = default
    QString Audio_Bitrate;      // kbit/s as decimal text
    QString Audio_SampleRate;   // always "44100"
    int32_t Audio_Channels = 0; // always 2
    // The default output's sound is recorded as well ([Audio] RecordDesktopSound, "1" or "0";
    // anything else reads as off): mixed with the input when RecordAudio is on, alone otherwise.
    bool RecordDesktopSound = false;
    bool RecordVideo = false;
    QString Video_Bitrate;    // kbit/s as decimal text
    QString Video_Frames;     // frames per second as text, may have a fraction ("29.97")
    int32_t Video_Format = 0; // position in the Options dialog's format list; 0 = MP4 (MPEG-4)
    // The desktop's permission to share the screen on a Wayland session (the portal's restore
    // token), so that the user is asked once; empty when none. Written only by the program.
    QString ScreenShareToken;
    // The same for one window shared on a Wayland session ([General] WindowShareToken).
    QString WindowShareToken;
    // Global hotkeys (X11): start or stop, pause or resume, such as "Ctrl+Alt+R"; empty turns
    // one off. Read from [Hotkeys] Record and Pause; the program never writes them.
    QString HotkeyRecord;
    QString HotkeyPause;
    // Seconds of countdown between Record and the start of the recording: 0 (none), 3, 5 or
    // 10. Read from [Recording] StartDelay; any other stored value reads as 0.
    int32_t StartDelay = 0;
    // Minutes of recorded length after which a recording stops by itself, 0 to 600; 0 is off.
    // Read from [Recording] StopAfterMinutes; any other stored value reads as 0.
    int32_t StopAfterMinutes = 0;
    // What recordings show of the user's input, each off unless set: a halo around the pointer,
    // a ring where a button was pressed, the keys pressed. Read from [Input] HighlightPointer,
    // ShowClicks and ShowKeys ("1", "true", "yes" or "on" in any case is on; anything else off).
    bool HighlightPointer = false;
    bool ShowClicks = false;
    bool ShowKeys = false;
    // Global hotkey that switches the key display off and on again; empty turns it off. Read
    // from [Hotkeys] ShowKeys; the program never writes it.
    QString HotkeyShowKeys;
    // The GIF window's frame rate (1 to 30 per second, default 10) and largest width (16 to
    // 7680 pixels, default 800), as last saved. Read from [Export] GifFps and GifMaxWidth; any
    // other stored value reads as the default.
    int32_t GifFps = 10;
    int32_t GifMaxWidth = 800;
    // Seconds of the screen kept while nothing is recorded, to be saved on request: 0 (off), 15,
    // 30, 60 or 120. Read from [Replay] Seconds; any other stored value reads as 0.
    int32_t ReplaySeconds = 0;
    // Global hotkey that saves the replay; empty turns it off. Read from [Hotkeys] SaveReplay;
    // the program never writes it.
    QString HotkeySaveReplay;
};

// The replay lengths the options offer, in seconds (0: off).
inline constexpr int32_t kReplaySeconds[] = {0, 15, 30, 60, 120};

// The start delays the options offer, in seconds.
inline constexpr int32_t kStartDelays[] = {0, 3, 5, 10};
// The longest timed stop the options offer, in minutes.
inline constexpr int32_t kMaxStopAfterMinutes = 600;

// Used on the GUI thread only.
extern TRecorderOptions RecorderOptions;

// AppDataFolder + "Data/options.ini".
QString OptionsFilePath();

// Fills every field of RecorderOptions from the options file, or with the defaults when the
// file does not exist (10, 10, 320, 240, the rectangle, on, 0, "256", "44100", 2, off, on, "1000",
// "15", 0). A value that does not convert takes its field's default. Creates nothing.
void LoadOptions();

// Trimmed text that is a signed 64-bit integer (decimal, or hex after "$", "x" or "0x").
bool IsIntegerText(const QString& text);
// Trimmed text that is a floating-point number with the decimal separator of the user's locale.
bool IsFloatText(const QString& text);

// Writes RecordAudio, AudioDeviceID, RecordDesktopSound, Audio_Bitrate, RecordVideo, Video_Bitrate,
// Video_Frames and Video_Format. Creates "Data/" and the file when missing. Returns whether the
// write succeeded; callers need not report a failure.
bool SaveMediaOptions();
// Writes StartDelay and StopAfterMinutes to section Recording; otherwise as above.
bool SaveRecordingOptions();
// Writes HighlightPointer, ShowClicks and ShowKeys to section Input; otherwise as above.
bool SaveInputOptions();
// Writes GifFps and GifMaxWidth to section Export; otherwise as above.
bool SaveExportOptions();
// Writes ReplaySeconds to section Replay; otherwise as above.
bool SaveReplayOptions();
// Writes RecTop, RecLeft, RecWidth, RecHeight and CaptureTarget to section General; otherwise
// as above.
bool SaveCaptureRect();
// Writes ScreenShareToken to section General; otherwise as above.
bool SaveScreenShareToken();
// Writes WindowShareToken to section General; otherwise as above.
bool SaveWindowShareToken();
// A stored screen-share token is kept when it is 1 to 256 characters of letters, digits and
// "-", "_", ".", ":"; anything else reads as none.
bool IsScreenShareToken(const QString& text);
