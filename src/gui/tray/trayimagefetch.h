// SPDX-License-Identifier: GPL-2.0-or-later
// Tries the sources of one tray image request in order, on the GUI thread: a program resource,
// a local file's icon, or a download through the configured account whose server the source is
// on. Reports the first picture (or a null image) once with finished() and deletes itself.
#pragma once

#include "accountfwd.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QStringList>

class QNetworkReply;

namespace SKV {

class TrayImageFetch : public QObject
{
    Q_OBJECT
public:
    // A downloaded SVG drawn in one colour takes svgRecolor when it is valid; one drawn in
    // several colours keeps them.
    TrayImageFetch(const QStringList &sources, const QSize &requestedSize, const QColor &svgRecolor);

    // The configured account a download of this URL may go through: same scheme, host and
    // port, and a path below the account's; the last such account. Null when there is none.
    static AccountPtr accountForSource(const QUrl &source);

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void finished(const QImage &image);

private:
    void processNextImage();
    void processNetworkReply(QNetworkReply *reply);
    bool hasRequestedSize() const;
    void finish(const QImage &image);

    QStringList _imagePaths;
    QSize _requestedImageSize;
    QColor _svgRecolor;
    int _index = 0;
};

} // namespace SKV
