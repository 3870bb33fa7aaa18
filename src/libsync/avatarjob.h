// SPDX-License-Identifier: GPL-2.0-or-later
// Fetches a user's avatar image at a given size; also crops avatars to a circle for display.
// Used by the account's user check, the wizard and the tray; the job deletes itself after
// reporting.
#pragma once

#include "abstractnetworkjob.h"

#include <QImage>
#include <QUrl>

namespace SKV {

class AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent = nullptr);

    void start() override;

    // The image cut to the circle inscribed in its width; a null image stays null.
    static QImage makeCircularAvatar(const QImage &baseAvatar);

    QUrl avatarUrl() const { return _avatarUrl; }

Q_SIGNALS:
    // A null image when there is no avatar or it could not be read.
    void avatarPixmap(const QImage &image);

private:
    bool finished() override;

    QUrl _avatarUrl;
};

} // namespace SKV
