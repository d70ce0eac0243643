#include "ScreenBackdrop.h"

#include "PipeWireStream.h"
#include "PortalScreenCast.h"
#include "ScreenAccess.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

QImage CurrentScreenPicture() {
    const std::shared_ptr<TPipeWireStream> stream = PortalStream();
    if (!stream || !stream->HasFrame())
        return {};
    int w = 0, h = 0;
    stream->Size(&w, &h);
    if (w <= 0 || h <= 0)
        return {};
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        return {};
    // Format_RGB32 is BGRA in memory on this byte order, as the stream copies it.
    if (!stream->CopyRect(0, 0, w, h, img.bits(), img.bytesPerLine()))
        return {};
    return img;
}

namespace {

// How long to wait for the stream's first picture once access has been granted, and how often
// the program's windows are repainted meanwhile.
constexpr int kFirstPictureMs = 3000;
constexpr int kPollMs = 20;
constexpr int kRepaintEvery = 10;

using TDone = std::shared_ptr<std::function<void(const QImage&)>>;

// Answers with the newest picture as soon as there is one, or with none at the deadline,
// polling on the event loop. A desktop sends pictures only when the screen changes: while none
// has come, the program's own windows are repainted now and then (the same pixels, but a change
// to the desktop) so that one comes.
void AnswerWithPicture(QPointer<QObject> context, TDone done, QDeadlineTimer deadline, int polls) {
    if (!context)
        return;
    const QImage picture = CurrentScreenPicture();
    if (!picture.isNull() || deadline.hasExpired()) {
        // Said on the program's error output, for whoever wonders why the overlay shows the
        // desktop live this time.
        if (picture.isNull())
            qWarning("Marking: no picture of the screen came within %d ms; the overlay shows the "
                     "screen through itself.",
                     kFirstPictureMs);
        (*done)(picture);
        return;
    }
    if (polls % kRepaintEvery == 0) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->update();
    }
    QTimer::singleShot(kPollMs, context.data(), [context, done, deadline, polls] {
        AnswerWithPicture(context, done, deadline, polls + 1);
    });
}

} // namespace

void FetchScreenPicture(QObject* context, std::function<void(const QImage&)> done) {
    IScreenAccess* access = ScreenAccess();
    if (!access) {
        done(QImage());
        return;
    }
    if (access->IsReady()) {
        const QImage picture = CurrentScreenPicture();
        if (!picture.isNull()) {
            done(picture);
            return;
        }
    }
    QPointer<QObject> guard(context);
    auto shared = std::make_shared<std::function<void(const QImage&)>>(std::move(done));
    if (access->IsReady()) {
        AnswerWithPicture(guard, shared, QDeadlineTimer(kFirstPictureMs), 0);
        return;
    }
    const bool asked = access->Request(
        [guard, shared] { AnswerWithPicture(guard, shared, QDeadlineTimer(kFirstPictureMs), 0); },
        [guard, shared](const std::string&) {
            if (guard)
                (*shared)(QImage());
        });
    // An access that takes no request gives no picture.
    if (!asked)
        (*shared)(QImage());
}
