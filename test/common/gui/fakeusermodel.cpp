// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakeusermodel.h"

#include <QQmlEngine>

namespace SKV {
namespace Test {

// Offers QML one process-wide user model whose current user a test can swap.
void FakeUserModel::registerSingleton()
{
    qmlRegisterSingletonInstance("example.vantora.desktopclient", 1, 0, "UserModel", instance());
}

FakeUserModel *FakeUserModel::instance()
{
    static auto *model = new FakeUserModel;
    return model;
}

void FakeUserModel::setCurrentUser(FakeUser *user)
{
    // Only the pointer is stored, without taking ownership; the signal goes out even for an
    // unchanged user.
    _currentUser = user;
    Q_EMIT currentUserChanged();
}

} // namespace Test
} // namespace SKV
