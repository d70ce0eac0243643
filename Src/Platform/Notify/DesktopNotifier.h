// Desktop notifications (the freedesktop notification service on the session bus): "a recording
// was saved", with the actions Play, Open folder and Trim. Everything is asynchronous: with no
// notification service on the bus nothing is shown and nothing waits.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);
    ~TDesktopNotifier() override;

    // Shows `summary` ("Recording saved" unless told) with the file's name; returns at once.
    void NotifySaved(const QString& path,
                     const QString& summary = QStringLiteral("Recording saved"));

    static constexpr const char* PlayAction = "play";
    static constexpr const char* OpenFolderAction = "open-folder";
    static constexpr const char* TrimAction = "trim";

Q_SIGNALS:
    // The user chose an action of the notification of `path`.
    void PlayRequested(const QString& path);
    void OpenFolderRequested(const QString& path);
    void TrimRequested(const QString& path);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection FBus;
    QHash<uint, QString> FShown; // notification id -> recording
};
