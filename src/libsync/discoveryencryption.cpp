// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoveryencryption.h"

#include <QCoreApplication>
#include <QTimer>

namespace SKV {

void NoE2eKeys::fetchFolderNames(const AccountPtr &, const QByteArray &, QObject *context, const NamesCallback &callback)
{
    QTimer::singleShot(0, context, [callback] {
        callback(QCoreApplication::translate("SKV::DiscoveryEncryption", "No end-to-end encryption keys are available"));
    });
}

} // namespace SKV
