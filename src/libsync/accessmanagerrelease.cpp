// SPDX-License-Identifier: GPL-2.0-or-later
#include "accessmanagerrelease.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QVector>

#include <algorithm>
#include <utility>

namespace SKV {

namespace {
// Managers live in the main thread, and so does this list.
QVector<QPointer<QNetworkAccessManager>> &pending()
{
    static QVector<QPointer<QNetworkAccessManager>> managers;
    return managers;
}
} // namespace

void AccessManagerRelease::release(QNetworkAccessManager *manager)
{
    if (!manager)
        return;
    // No loop will ever run a deleteLater without an application, or once it is going.
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) {
        delete manager;
        return;
    }
    // Later, not now: the manager may be in the middle of a signal (a reply finishing, TLS errors).
    manager->deleteLater();
    // Post routines run once, at the start of the application's destruction.
    static const QCoreApplication *routineAddedFor = nullptr;
    if (routineAddedFor != QCoreApplication::instance()) {
        qAddPostRoutine(&AccessManagerRelease::deletePending);
        routineAddedFor = QCoreApplication::instance();
    }
    auto &managers = pending();
    managers.erase(std::remove_if(managers.begin(), managers.end(), [](const auto &m) { return m.isNull(); }), managers.end());
    managers.append(manager);
}

void AccessManagerRelease::deletePending()
{
    const auto managers = std::exchange(pending(), {});
    for (const QPointer<QNetworkAccessManager> &manager : managers)
        delete manager.data();
}

} // namespace SKV
