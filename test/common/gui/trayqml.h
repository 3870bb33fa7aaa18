// SPDX-License-Identifier: GPL-2.0-or-later
// A QML engine set up as the tray's (import path, image providers, the program's types, the
// stand-in user model) with its warnings guarded, which builds components from QML text that
// can use the style and the tray's QML files: a tray QML test is a few lines.
#pragma once

#include "qmlwarningguard.h"

#include <QQmlApplicationEngine>

class QQuickItem;

#include <atomic>
#include <memory>

namespace SKV {
namespace Test {

class TrayQml
{
public:
    TrayQml();
    // Waits for the tray pictures still loading: QML's image loader thread stops with the
    // engine, and a request it has not seen finish would stay behind.
    ~TrayQml();

    // The object of the QML text, after the imports of QtQuick, Controls, Layouts, the
    // program's module, the style and the tray's folder; null (and a warning) on errors.
    std::unique_ptr<QObject> create(const QByteArray &qml);
    // The texts of the visible text items below the object.
    static QStringList visibleTexts(QObject *root);
    // The nth item of that object name along the visual tree below the object (a window's
    // content included, where view delegates live); null when there is none.
    static QQuickItem *findItem(QObject *root, const QString &objectName, int nth = 0);

    // Tray picture requests not yet deleted; shared with the engine's provider.
    std::shared_ptr<std::atomic<int>> pendingImages = std::make_shared<std::atomic<int>>(0);
    QQmlApplicationEngine engine;
    QmlWarningGuard guard{&engine};
};

} // namespace Test
} // namespace SKV
