// A screen-sharing permission stored the way KDE's portal backend keeps one itself, so that its
// Start shares with no dialog: in the permission store's "screencast" table for host programs,
// ("KDE", 1, <the QDataStream of {"outputs": outputs, "windows": windows}>).
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

// The permission's restore token, or empty with `error` set.
inline QString StoreKdeCastPermission(const QVariant& outputs, const QVariant& windows,
                                      QString* error = nullptr) {
    QByteArray payload;
    {
        QDataStream ds(&payload, QIODevice::WriteOnly);
        ds.setVersion(QDataStream::Qt_5_15); // the backend's Qt
        ds << QVariantMap{{"outputs", outputs}, {"windows", windows}};
    }
    QDBusArgument data;
    data.beginStructure();
    data << QString("KDE") << uint(1) << QDBusVariant(payload);
    data.endStructure();
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage set =
        QDBusMessage::createMethodCall("org.freedesktop.impl.portal.PermissionStore",
                                       "/org/freedesktop/impl/portal/PermissionStore",
                                       "org.freedesktop.impl.portal.PermissionStore", "Set");
    qDBusRegisterMetaType<QMap<QString, QStringList>>();
    QMap<QString, QStringList> permissions{{"", {"yes"}}};
    set.setArguments({"screencast", true, token, QVariant::fromValue(permissions),
                      QVariant::fromValue(QDBusVariant(QVariant::fromValue(data)))});
    const QDBusMessage stored = QDBusConnection::sessionBus().call(set, QDBus::Block, 20000);
    if (stored.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = stored.errorMessage();
        return {};
    }
    return token;
}
