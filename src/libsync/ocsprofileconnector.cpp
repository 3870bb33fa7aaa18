// SPDX-License-Identifier: GPL-2.0-or-later
#include "ocsprofileconnector.h"

#include "account.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "protocolconstants.h"
#include "result.h"
#include "svgsniffer.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace SKV {

// Requests a user's hovercard as JSON, turns it into a list of actions and then fetches an icon
// for each. Icon jobs know their action only by its index in the current hovercard, so that index
// is checked again when the data arrives. Rendered icons go into both the action and QPixmapCache,
// where a later hovercard can find them while it is being parsed.
Q_LOGGING_CATEGORY(lcOcsProfileConnector, "corvane.gui.ocsprofileconnector", QtInfoMsg)

namespace {
constexpr int hovercardMinMajorVersion = 23;
constexpr int iconSize = 16;
constexpr int hidpiIconSize = 32;

QUrl linkFrom(const QJsonObject &object)
{
    const QUrl link(object.value(QStringLiteral("hyperlink")).toString(QStringLiteral("no-link")));
    return OcsProfileConnector::isAllowedLink(link) ? link : QUrl(QStringLiteral("no-link"));
}

HovercardAction jsonToAction(const QJsonObject &object)
{
    const QString iconUrl = object.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon"));
    HovercardAction action(object.value(QStringLiteral("title")).toString(QStringLiteral("No title")), QUrl(iconUrl),
                           linkFrom(object));
    QPixmap cached;
    // A hit gives the action its icon at once; fetchIcons requests it again all the same, and the
    // result replaces this one.
    if (QPixmapCache::find(iconUrl, &cached))
        action._icon = cached;
    return action;
}

// Entries that are not objects are dropped, so action indexes count the kept entries: for [object,
// 5, object] the second object has index 1, not 2.
Hovercard jsonToHovercard(const QJsonArray &actions)
{
    Hovercard hovercard;
    hovercard._actions.reserve(static_cast<std::size_t>(actions.size()));
    for (const QJsonValue &value : actions) {
        if (value.isObject())
            hovercard._actions.push_back(jsonToAction(value.toObject()));
    }
    return hovercard;
}

Optional<QPixmap> createPixmapFromSvgData(const QByteArray &iconData)
{
    // Data that does not look like SVG is turned away before the renderer parses it; the caller
    // gets an empty Optional, as it does when loading fails.
    if (!SvgSniffer::isSvg(iconData))
        return {};
    QSvgRenderer renderer;
    if (!renderer.load(iconData))
        return {};
    const int size = Theme::isHidpi() ? hidpiIconSize : iconSize;
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so without this the parts the SVG does not paint would
    // show garbage.
    image.fill(QColor(Qt::transparent));
    QPainter painter(&image);
    renderer.render(&painter);
    // Ends painting before the image is converted, while the painter would still be attached to
    // it.
    painter.end();
    return QPixmap::fromImage(image);
}
} // namespace

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

bool OcsProfileConnector::isAllowedLink(const QUrl &link)
{
    const QString scheme = link.scheme().toLower();
    // The whole scheme must match, so a relative link, whose scheme is empty, is refused too.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // A server below 23.0.0 is answered with error() and no request is made.
    if (_account->serverVersionInt() < Account::makeServerVersion(hovercardMinMajorVersion, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion() << "does not support profile page";
        Q_EMIT error();
        return;
    }
    const QString url = QLatin1String(Protocol::hovercardPath) + userId;
    const auto job = new JsonApiJob(_account, url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;
    // On failure the previous hovercard stays in place.
    if (statusCode != Protocol::ocsV2Ok) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    // Missing levels read as empty objects and a missing list as an empty array, so such a reply
    // gives a hovercard without actions, which is still announced.
    const QJsonArray actions = json.object()
                                   .value(QStringLiteral("ocs")).toObject()
                                   .value(QStringLiteral("data")).toObject()
                                   .value(QStringLiteral("actions")).toArray();
    _currentHovercard = jsonToHovercard(actions);
    fetchIcons();
    Q_EMIT hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < _currentHovercard._actions.size(); ++i)
        startFetchIconJob(i);
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const HovercardAction &action = _currentHovercard._actions[hovercardActionIndex];
    const auto iconJob = new IconJob(_account, action._iconUrl, this);
    // Captures the index, not the action: a later fetch replaces the vector while the job runs,
    // and a reference into it would dangle.
    connect(iconJob, &IconJob::jobFinished, this, [this, hovercardActionIndex](const QByteArray &iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    connect(iconJob, &IconJob::error, this,
            [](QNetworkReply::NetworkError errorType) { qCWarning(lcOcsProfileConnector) << "Could not fetch icon:" << errorType; });
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    if (hovercardActionIndex >= _currentHovercard._actions.size())
        return; // replaced by a shorter hovercard meanwhile
    const auto icon = createPixmapFromSvgData(iconData);
    if (!icon) {
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData;
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, *icon);
}

// The index must be in range; loadHovercardActionIcon checks it. The pixmap is stored before
// iconLoaded goes out, so a receiver that reads hovercard() finds it there.
void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    auto &action = _currentHovercard._actions[index];
    QPixmapCache::insert(action._iconUrl.toString(), pixmap);
    action._icon = pixmap;
    Q_EMIT iconLoaded(index);
}

// The reference lives as long as the connector, but its content is replaced by the next successful
// fetch.
const Hovercard &OcsProfileConnector::hovercard() const
{
    return _currentHovercard;
}

} // namespace SKV
