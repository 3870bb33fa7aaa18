// SPDX-License-Identifier: GPL-2.0-or-later
#include "avatarjob.h"

#include "account.h"
#include "protocolconstants.h"
#include "urlpathsegment.h"
#include "utility.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace SKV {

// Fetches a user's avatar over HTTP and hands it on as an image. The constructor settles the
// address, start() sends the request or, without a valid address, answers from the event loop, and
// finished() decodes the reply. Both ways report through avatarPixmap, with a null image when none
// was obtained.
AvatarJob::AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // The user id goes in as one path segment; an id that cannot be one gets no URL.
    const Optional<QByteArray> user = encodedPathSegment(userId);
    if (!user)
        return;
    // The bound is 10 << 16 = 655360; any lower version number takes the legacy path, which has no
    // .png ending.
    const bool legacy = account->serverVersionInt() < Account::makeServerVersion(10, 0, 0);
    const QByteArray sizeText = QByteArray::number(size);
    QByteArray path;
    if (legacy)
        path = Protocol::legacyAvatarPath + *user + '/' + sizeText;
    else
        path = Protocol::avatarPath + *user + '/' + sizeText + ".png";
    _avatarUrl = appendEncodedPath(Utility::concatUrlPath(account->url(), QString()), path);
}

void AvatarJob::start()
{
    if (!_avatarUrl.isValid()) {
        qCWarning(lcAvatarJob) << "No avatar URL for an invalid user id";
        // Posted, so that the signal and the deletion come only after start() has returned.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT avatarPixmap(QImage());
            deleteLater();
        });
        return;
    }
    sendRequest("GET", _avatarUrl);
    AbstractNetworkJob::start();
}

bool AvatarJob::finished()
{
    QImage avatarImage;
    if (reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        const QByteArray data = reply()->readAll();
        if (!data.isEmpty() && avatarImage.loadFromData(data))
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
    }
    Q_EMIT avatarPixmap(avatarImage);
    return true;
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull())
        return {};

    // The width alone sets the size: of a 64 x 80 image the lowest 16 rows are lost.
    const int dim = baseAvatar.width();
    QImage avatar(dim, dim, QImage::Format_ARGB32);
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path);
    painter.drawImage(0, 0, baseAvatar);
    painter.end();
    return avatar;
}

} // namespace SKV
