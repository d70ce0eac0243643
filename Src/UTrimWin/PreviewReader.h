// Decodes the pictures at the trim window's two handles on a thread of its own, so that a jump
// that needs decoding from a distant key frame never holds up the window. Only the newest request
// of each handle is decoded; the pictures arrive on the GUI thread.
#pragma once

#include "SourceInfo.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class TPreviewReader : public QObject {
    Q_OBJECT
public:
    TPreviewReader(const kvc::exp::TSourceInfo& info, QSize size, QObject* parent = nullptr);
    ~TPreviewReader() override; // stops and joins the thread

    // Asks for frame `index` at handle 0 (start) or 1 (end).
    void Request(int handle, int index);

Q_SIGNALS:
    void Ready(int handle, int index, const QImage& picture);

private:
    void Run();

    const kvc::exp::TSourceInfo m_info;
    const QSize m_size;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_wanted[2] = {-1, -1};
    std::atomic<bool> m_stop{false}; // also ends a decoding under way
    std::thread m_thread;
};
