// SPDX-License-Identifier: GPL-2.0-or-later
#include "trayimagefetch.h"

#include "accessmanager.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "iconutils.h"
#include "svgsniffer.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QNetworkReply>
#include <QSvgRenderer>

#include <cstdlib>
#include <optional>

namespace SKV {

namespace {
// Turns a list of image sources into one picture. start() enters processNextImage(), which answers
// resources and file icons at once and sends a GET for a source on an account's server;
// processNetworkReply() then finishes with the picture or goes back to processNextImage() for the
// next source. _index links the two steps. The run ends in finish(), which emits the signal and
// schedules the deletion, so the object must live on the heap. As start() itself can get there,
// finished() has to be connected before that call.
const QString resourcePrefix = QStringLiteral(":/client");
const QString fileIconPrefix = QStringLiteral(":/fileicon");

// The account URL's path as a folder prefix: "/cloud" covers "/cloud" and "/cloud/...", not "/cloudx".
bool isPathBelow(const QString &path, QString folder)
{
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // An account at the server's root has the path "/" or none, which leaves an empty folder here
    // and covers every path.
    return folder.isEmpty() || path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Drawn in one colour (anti-aliased edges aside): such an icon takes the theme's colour, while
// one drawn in several colours would lose its shape as a silhouette.
bool isMonochrome(const QImage &image)
{
    constexpr int solidAlpha = 128;
    constexpr int tolerance = 24;
    std::optional<QColor> first;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < solidAlpha)
                continue;
            if (!first) {
                first = pixel;
                continue;
            }
            // Compared with the first solid pixel, not with the neighbour: if that one has red
            // 100, values from 76 to 124 pass. An image without a solid pixel counts as
            // monochrome.
            if (std::abs(pixel.red() - first->red()) > tolerance || std::abs(pixel.green() - first->green()) > tolerance
                || std::abs(pixel.blue() - first->blue()) > tolerance)
                return false;
        }
    }
    return true;
}
} // namespace

TrayImageFetch::TrayImageFetch(const QStringList &sources, const QSize &requestedSize, const QColor &svgRecolor)
    : _imagePaths(sources)
    , _requestedImageSize(requestedSize)
    , _svgRecolor(svgRecolor)
{
}

AccountPtr TrayImageFetch::accountForSource(const QUrl &source)
{
    AccountPtr found;
    AccountManager *accounts = AccountManager::instance();
    if (!accounts || !source.isValid() || source.scheme().isEmpty())
        return found;
    for (const AccountStatePtr &state : accounts->accounts()) {
        const AccountPtr account = state->account();
        if (!account)
            continue;
        const QUrl url = account->url();
        if (source.scheme().compare(url.scheme(), Qt::CaseInsensitive) == 0
            && source.host().compare(url.host(), Qt::CaseInsensitive) == 0
            && AccessManager::effectivePort(source) == AccessManager::effectivePort(url) && isPathBelow(source.path(), url.path()))
            found = account;
    }
    return found;
}

void TrayImageFetch::start()
{
    processNextImage();
}

void TrayImageFetch::processNextImage()
{
    if (_index >= _imagePaths.size()) {
        finish({});
        return;
    }
    const QString source = _imagePaths.at(_index);
    // A local source ends the list even when it yields a null image; the sources after it are not
    // tried.
    if (source.startsWith(resourcePrefix)) {
        // Resources are never recoloured.
        finish(hasRequestedSize() ? QIcon(source).pixmap(_requestedImageSize).toImage() : QImage());
        return;
    }
    if (source.startsWith(fileIconPrefix)) {
        const QFileInfo file(source.mid(fileIconPrefix.size()));
        finish(hasRequestedSize() ? QFileIconProvider().icon(file).pixmap(_requestedImageSize).toImage() : QImage());
        return;
    }

    // A source on no configured server ends the list: its credentials would go elsewhere.
    const QUrl url(source, QUrl::StrictMode);
    const AccountPtr account = accountForSource(url);
    QNetworkReply *reply = account ? account->sendRawRequest("GET", url) : nullptr;
    if (!reply) {
        finish({});
        return;
    }
    // Moved on before the answer arrives, so that processNextImage() called from there takes the
    // next source.
    ++_index;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { processNetworkReply(reply); });
}

void TrayImageFetch::processNetworkReply(QNetworkReply *reply)
{
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    // No picture at this source, so the next one gets its turn.
    if (body.isEmpty() || body == "[]") {
        processNextImage();
        return;
    }
    // Other formats keep their own size and end the list, with a null image if the data cannot be
    // decoded.
    if (!SvgSniffer::isSvg(body)) {
        finish(QImage::fromData(body));
        return;
    }
    QSvgRenderer renderer(body);
    if (!renderer.isValid()) {
        processNextImage();
        return;
    }
    // An SVG is drawn at the requested size, so without one there is nothing to render.
    if (!hasRequestedSize()) {
        finish({});
        return;
    }
    const QImage rendered = Ui::IconUtils::renderSvg(renderer, _requestedImageSize);
    finish(_svgRecolor.isValid() && isMonochrome(rendered) ? Ui::IconUtils::silhouette(rendered, _svgRecolor) : rendered);
}

bool TrayImageFetch::hasRequestedSize() const
{
    return _requestedImageSize.width() > 0 && _requestedImageSize.height() > 0;
}

void TrayImageFetch::finish(const QImage &image)
{
    Q_EMIT finished(image);
    // Deferred, because this can run inside start() or a handler of this object, which must return
    // first.
    deleteLater();
}

} // namespace SKV
