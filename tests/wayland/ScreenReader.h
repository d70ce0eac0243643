// The screen's picture for tests on the Wayland desktop, read the way the program reads it:
// through the desktop portal's screen cast (on sway no question is asked; a desktop that asks
// needs its dialog answered by the test environment), as BGRA pixels of the whole monitor.
#pragma once

#include "WaylandTestSupport.h"

#include "PipeWireStream.h"
#include "PortalScreenCast.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <memory>
#include <string>

class TScreenReader {
public:
    // Asks the desktop for the screen and waits for its first picture; false with the reason.
    bool Start(QString* why) {
        TPortalScreenCast::TTokenStore tokens;
        tokens.Load = [] { return QString(); };
        tokens.Save = [](const QString&) {};
        FCast = std::make_unique<TPortalScreenCast>(std::move(tokens));
        // Shared with the callbacks, which may come after a wait has given up.
        auto answer = std::make_shared<std::pair<int, QString>>(0, QString());
        FCast->Request([answer] { answer->first = 1; },
                       [answer](const std::string& w) {
                           answer->first = 2;
                           answer->second = QString::fromStdString(w);
                       });
        if (!QTest::qWaitFor([&] { return answer->first != 0; }, 2 * kWaitMs)) {
            *why = "the portal did not answer";
            return false;
        }
        if (answer->first != 1) {
            *why = answer->second;
            return false;
        }
        // The desktop sends a picture only when the screen changes: this process's windows
        // are repainted now and then until one has come.
        int polls = 0;
        return QTest::qWaitFor(
                   [&] {
                       if (polls++ % 20 == 0)
                           for (QWidget* w : QApplication::topLevelWidgets())
                               if (w->isVisible())
                                   w->update();
                       return !Picture().isNull();
                   },
                   kWaitMs) ||
               (*why = "no picture", false);
    }

    // The newest picture of the monitor, or a null image.
    QImage Picture() const {
        const std::shared_ptr<TPipeWireStream> stream = FCast ? FCast->Stream() : nullptr;
        int w = 0, h = 0;
        if (!stream || !stream->HasFrame())
            return {};
        stream->Size(&w, &h);
        QImage img(w, h, QImage::Format_RGB32);
        if (w <= 0 || h <= 0 || img.isNull() ||
            !stream->CopyRect(0, 0, w, h, img.bits(), img.bytesPerLine()))
            return {};
        return img;
    }

    // Waits up to kWaitMs for a picture that `ok` accepts; the last picture seen.
    template <typename Pred> QImage WaitFor(Pred ok) const {
        QImage last;
        (void)QTest::qWaitFor(
            [&] {
                last = Picture();
                return !last.isNull() && ok(last);
            },
            kWaitMs);
        return last;
    }

private:
    std::unique_ptr<TPortalScreenCast> FCast;
};
