// What the encoder tests of other units share about recordings of the fake input: the output
// options a recording of it builds, and waiting on the encoder's events.
#pragma once

#include "RecordingTexts.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <string>
#include <thread>

// The output options a recording of the fake input (320x240 at `fps`, with sound) builds for
// entry `format` of the format list.
inline std::string RecordingOutput(int format, int fps = 15) {
    TRecorderOptions o;
    o.RecWidth = 320;
    o.RecHeight = 240;
    o.RecordAudio = true;
    o.Audio_Bitrate = "128";
    o.Audio_SampleRate = "44100";
    o.Audio_Channels = 2;
    o.RecordVideo = true;
    o.Video_Bitrate = "1000";
    o.Video_Frames = QString::number(fps);
    o.Video_Format = format;
    return BuildRecordingTexts(o, 1, false).OutputOptions.toStdString();
}

// Processes events until pred holds; false when it does not within timeoutS.
template <class Pred> bool PumpUntil(Pred pred, int timeoutS = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
