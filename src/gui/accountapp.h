// SPDX-License-Identifier: GPL-2.0-or-later
// One web app of the server that the user can open (name, link, id, icon), as the
// navigation-apps list names it. The account state's app list owns these objects.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace SKV {

class AccountApp : public QObject
{
    Q_OBJECT

public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    QString name() const { return _name; }
    QUrl url() const { return _url; }
    QString id() const { return _id; }
    QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

} // namespace SKV
