// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountapp.h"

namespace SKV {

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

} // namespace SKV
