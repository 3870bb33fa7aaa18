// SPDX-License-Identifier: GPL-2.0-or-later
// Stands in for the tray's user model in QML tests until the real one exists: the singleton
// "UserModel" with a current user that has the header and accent colours and a connection flag.
#pragma once

#include <QColor>
#include <QObject>

namespace SKV {
namespace Test {

class FakeUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor headerColor MEMBER headerColor CONSTANT)
    Q_PROPERTY(QColor headerTextColor MEMBER headerTextColor CONSTANT)
    Q_PROPERTY(QColor accentColor MEMBER accentColor CONSTANT)
    Q_PROPERTY(bool isConnected MEMBER isConnected CONSTANT)

public:
    using QObject::QObject;

    QColor headerColor = QColor(0x00, 0x82, 0xc9);
    QColor headerTextColor = Qt::white;
    QColor accentColor = QColor(0x00, 0x82, 0xc9);
    bool isConnected = true;
};

class FakeUserModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *currentUser READ currentUser NOTIFY currentUserChanged)

public:
    // Registers the process-wide instance as "UserModel" of the program's QML module; a
    // registered instance serves one engine only, so each new engine needs a registration.
    static void registerSingleton();
    static FakeUserModel *instance();

    QObject *currentUser() const { return _currentUser; }
    // Null: no current user.
    void setCurrentUser(FakeUser *user);

Q_SIGNALS:
    void currentUserChanged();

private:
    FakeUser *_currentUser = nullptr;
};

} // namespace Test
} // namespace SKV
