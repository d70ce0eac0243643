#include "PreviewReader.h"

#include "FrameReader.h"

#include <QMetaObject>

#include <chrono>

TPreviewReader::TPreviewReader(const kvc::exp::TSourceInfo& info, QSize size, QObject* parent)
    : QObject(parent), m_info(info), m_size(size) {
    m_thread = std::thread([this] { Run(); });
}

TPreviewReader::~TPreviewReader() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void TPreviewReader::Request(int handle, int index) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wanted[handle & 1] = index;
    }
    m_wake.notify_all();
}

void TPreviewReader::Run() {
    // A reader per handle, so that stepping one handle goes on decoding where it was.
    kvc::exp::TFrameReader readers[2];
    bool opened[2] = {false, false};
    for (;;) {
        int handle = -1, index = -1;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(500),
                            [this] { return m_stop || m_wanted[0] >= 0 || m_wanted[1] >= 0; });
            if (m_stop)
                return;
            for (int h = 0; h < 2 && handle < 0; ++h)
                if (m_wanted[h] >= 0) {
                    handle = h;
                    index = m_wanted[h];
                    m_wanted[h] = -1;
                }
        }
        if (handle < 0)
            continue;
        std::string error;
        if (!opened[handle])
            opened[handle] = readers[handle].Open(m_info, error);
        kvc::exp::TPicture picture;
        if (!opened[handle] ||
            !readers[handle].Read(index, m_size.width(), m_size.height(), picture, &m_stop))
            continue;
        QImage image(picture.bgra.data(), picture.width, picture.height, picture.width * 4,
                     QImage::Format_ARGB32);
        const QImage copy = image.copy(); // owns its pixels
        QMetaObject::invokeMethod(
            this, [this, handle, index, copy] { Q_EMIT Ready(handle, index, copy); },
            Qt::QueuedConnection);
    }
}
