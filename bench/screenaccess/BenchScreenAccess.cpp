#include "BenchScreenAccess.h"

#include "DisplaySession.h"
#include "PortalScreenCast.h"
#include "PortalScreenSource.h"
#include "ScreenAccess.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <optional>

std::unique_ptr<TPortalScreenCast> SetUpBenchScreenAccess() {
    if (DisplaySession() != TDisplaySession::Wayland)
        return nullptr;
    static QString token;
    TPortalScreenCast::TTokenStore tokens;
    tokens.Load = [] { return token; };
    tokens.Save = [](const QString& t) { token = t; };
    auto portal = std::make_unique<TPortalScreenCast>(std::move(tokens));
    SetScreenAccess(portal.get());
    SetScreenSourceFactory(CreatePortalScreenSource);
    return portal;
}

bool WaitForBenchScreenAccess() {
    IScreenAccess* access = ScreenAccess();
    if (!access || access->IsReady())
        return true;
    std::optional<bool> granted;
    access->Request([&] { granted = true; },
                    [&](const std::string& why) {
                        std::fprintf(stderr, "access refused: %s\n", why.c_str());
                        granted = false;
                    });
    QElapsedTimer t;
    t.start();
    while (!granted && t.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return granted.value_or(false);
}
