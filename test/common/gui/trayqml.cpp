// SPDX-License-Identifier: GPL-2.0-or-later
#include "trayqml.h"

#include "skarvelgui.h"
#include "systray.h"
#include "trayimageprovider.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace SKV {
namespace Test {

namespace {
// Builds QML objects from text on an engine prepared like the tray's, and searches their visual
// trees. The constructor has to finish the engine's setup before create() is used. Each picture
// requested through the provider raises a counter shared with TrayQml, and the destruction of its
// response lowers it again. The destructor waits for zero while the engine still exists, because
// members are destroyed only after its body has run.
const QString trayImageProviderId = QStringLiteral("tray-image-provider");

// The tray's provider, counting the requests that are still alive.
class CountingTrayImageProvider : public TrayImageProvider
{
public:
    explicit CountingTrayImageProvider(std::shared_ptr<std::atomic<int>> pending)
        : _pending(std::move(pending))
    {
    }
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override
    {
        QQuickImageResponse *response = TrayImageProvider::requestImageResponse(id, requestedSize);
        // Counted before the decrement is connected, so the number cannot dip below zero. The
        // lambda holds its own reference to the counter, which keeps it valid for a response that
        // outlives the provider.
        ++*_pending;
        // Directly, on the loader thread that deletes the response.
        QObject::connect(response, &QObject::destroyed, [pending = _pending] { --*pending; });
        return response;
    }

private:
    std::shared_ptr<std::atomic<int>> _pending;
};

const QByteArray imports = "import QtQuick 2.15\nimport QtQuick.Controls 2.15\nimport QtQuick.Layouts 1.15\n"
                           "import example.vantora.desktopclient 1.0\nimport Style 1.0\nimport \"qrc:/qml/src/gui/tray\"\n";
}

TrayQml::TrayQml()
{
    Systray::instance()->setTrayEngine(&engine);
    engine.removeImageProvider(trayImageProviderId);
    // The engine owns the provider from here on. Taking over this id is what makes pictures
    // requested under it count.
    engine.addImageProvider(trayImageProviderId, new CountingTrayImageProvider(pendingImages));
    // Registered singleton instances serve one engine each.
    registerTrayQmlTypes();
}

TrayQml::~TrayQml()
{
    // Gives up after qWaitFor's default of five seconds and only warns, so a stuck picture cannot
    // hang the test.
    if (!QTest::qWaitFor([this] { return *pendingImages == 0; }))
        qWarning("%d tray pictures still loading when the QML engine goes", pendingImages->load());
}

std::unique_ptr<QObject> TrayQml::create(const QByteArray &qml)
{
    QQmlComponent component(&engine);
    component.setData(imports + qml, QUrl(QStringLiteral("qrc:/qml/test/Test.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning() << component.errorString();
    return object;
}

namespace {
void collectTexts(QQuickItem *item, QStringList *texts)
{
    // A hidden item ends the walk for its whole subtree.
    if (!item->isVisible())
        return;
    const QString text = item->property("text").toString();
    // Other types can have a text property too, such as a button whose label is a separate text
    // item; only QQuickText and types derived from it are taken.
    if (!text.isEmpty() && item->inherits("QQuickText"))
        texts->append(text);
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}
} // namespace

QStringList TrayQml::visibleTexts(QObject *root)
{
    // Along the items' visual tree: views create their delegates without an object parent.
    QStringList texts;
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        collectTexts(window->contentItem(), &texts);
    else if (auto *item = qobject_cast<QQuickItem *>(root))
        collectTexts(item, &texts);
    // Popups live beside the content.
    for (QQuickItem *item : root->findChildren<QQuickItem *>()) {
        if (!item->parentItem() && item != root)
            collectTexts(item, &texts);
    }
    // Equal texts collapse into the first one, so the result cannot show how often a text appears.
    texts.removeDuplicates();
    return texts;
}

QQuickItem *TrayQml::findItem(QObject *root, const QString &objectName, int nth)
{
    QList<QQuickItem *> found;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == objectName)
            found.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        walk(window->contentItem());
    else if (auto *item = qobject_cast<QQuickItem *>(root))
        walk(item);
    // nth counts from 0, a parent before its children and siblings in childItems() order. Hidden
    // items count too, unlike in visibleTexts().
    return nth < found.size() ? found.at(nth) : nullptr;
}

} // namespace Test
} // namespace SKV
