#include "ScreenBackdrop.h"

#include "PipeWireStream.h"
#include "PortalScreenCast.h"
#include "ScreenAccess.h"

#include <QObject>
#include <QPointer>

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

void FetchScreenPicture(QObject* context, std::function<void(const QImage&)> done) {
    IScreenAccess* access = ScreenAccess();
    if (!access || access->IsReady()) {
        done(access ? CurrentScreenPicture() : QImage());
        return;
    }
    QPointer<QObject> guard(context);
    auto shared = std::make_shared<std::function<void(const QImage&)>>(std::move(done));
    const bool asked = access->Request(
        [guard, shared] {
            if (guard)
                (*shared)(CurrentScreenPicture());
        },
        [guard, shared](const std::string&) {
            if (guard)
                (*shared)(QImage());
        });
    // A request already on its way (a recording start waits for it) answers someone else.
    if (!asked)
        (*shared)(QImage());
}
