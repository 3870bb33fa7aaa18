// SPDX-License-Identifier: GPL-2.0-or-later
// The unified search views over a small model written in QML: rows, fetch-more, pictures, and
// screenshots of the field, the placeholder rows, a result list and the nothing-found view.
#include "trayaccount.h"
#include "screenshot.h"
#include "trayqml.h"

#include <QQuickItem>
#include <QtMath>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Results of two providers and the fetch-more row of the first, as the search model's roles.
const QByteArray resultsModel = R"(
ListModel {
    id: results
    ListElement { providerId: 'files'; providerName: 'Files'; typeAsString: 'Default'; resultTitle: 'Report.odt';
        subline: 'in /Docs'; lightIcons: ':/client/theme/colored/add-bordered.svg'; darkIcons: ':/client/theme/colored/add-bordered.svg';
        lightIconsIsThumbnail: true; darkIconsIsThumbnail: true; isRounded: true; resourceUrlRole: 'https://x/1';
        lightImagePlaceholder: ':/client/theme/black/edit.svg'; darkImagePlaceholder: ':/client/theme/white/edit.svg' }
    ListElement { providerId: 'files'; providerName: 'Files'; typeAsString: 'Default'; resultTitle: 'Budget.ods';
        subline: 'in /Docs'; lightIcons: ':/client/theme/black/folder.svg'; darkIcons: ':/client/theme/white/folder.svg';
        lightIconsIsThumbnail: false; darkIconsIsThumbnail: false; isRounded: true; resourceUrlRole: 'https://x/2';
        lightImagePlaceholder: ':/client/theme/black/edit.svg'; darkImagePlaceholder: ':/client/theme/white/edit.svg' }
    ListElement { providerId: 'files'; providerName: 'Files'; typeAsString: 'FetchMoreTrigger'; resultTitle: '';
        subline: ''; lightIcons: ''; darkIcons: ''; lightIconsIsThumbnail: false; darkIconsIsThumbnail: false;
        isRounded: false; resourceUrlRole: ''; lightImagePlaceholder: ''; darkImagePlaceholder: '' }
    ListElement { providerId: 'calendar'; providerName: 'Events'; typeAsString: 'Default'; resultTitle: 'Team meeting';
        subline: 'Tomorrow'; lightIcons: ''; darkIcons: ''; lightIconsIsThumbnail: false; darkIconsIsThumbnail: false;
        isRounded: false; resourceUrlRole: 'https://x/3';
        lightImagePlaceholder: ':/client/theme/black/calendar.svg'; darkImagePlaceholder: ':/client/theme/white/calendar.svg' }
}
)";

// The provider id is pasted into the QML text twice, as a comparison and as a plain string. With
// files the comparison reads 'files' !== '', which is true, so each delegate sees a search in
// progress for that provider. An id must not contain a single quote, which would end the QML
// string early.
QByteArray resultList(const QByteArray &fetchMoreProviderId)
{
    // The model is spliced in as a child of the window, which puts its id in the same QML scope as
    // the ListView that names it.
    return R"(
ApplicationWindow {
    width: 452; height: 420
    property alias list: list
    )" + resultsModel + R"(
    ListView {
        id: list
        objectName: 'list'
        anchors.fill: parent
        spacing: 4
        clip: true
        model: results
        section.property: 'providerName'
        section.criteria: ViewSection.FullString
        section.delegate: UnifiedSearchResultSectionItem { width: list.width }
        delegate: UnifiedSearchResultListItem {
            width: list.width
            isSearchInProgress: ')" + fetchMoreProviderId + R"(' !== ''
            currentFetchMoreInProgressProviderId: ')" + fetchMoreProviderId + R"('
        }
    }
})";
}

// The search goes down through all QObject descendants and takes the first match. Names repeat in
// each list row, so pass the row itself to reach that row's item. The tests use the result without
// a null check, so a name used here must exist in the QML.
QQuickItem *child(QObject *root, const char *objectName)
{
    return root->findChild<QQuickItem *>(QLatin1String(objectName));
}

// The list's delegates in row order.
QList<QQuickItem *> rows(QObject *window)
{
    // A ListView keeps its delegates under its contentItem rather than directly under itself, and
    // the list is found by objectName, not by its QML id.
    auto *list = child(window, "list");
    QList<QQuickItem *> items;
    for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        // The section headers are children of the same contentItem. Filtering on the mouse area
        // base class leaves them out, so the model above gives 4 rows and not 6 items.
        if (item->inherits("QQuickMouseArea"))
            items.append(item);
    }
    // The order of childItems need not follow the model, but y grows with the row in a vertical
    // list. After sorting, index 0 is Report.odt, 1 Budget.ods, 2 the fetch-more row and 3 Team
    // meeting.
    std::sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return items;
}

// True once every picture in the item's visual tree has loaded.
bool picturesLoaded(QQuickItem *item)
{
    // The value of Image.Ready in QML, written as a number because the C++ image class is not
    // public API.
    constexpr int ready = 1;
    // An image with no source never becomes ready, so it is skipped rather than waited for. One
    // that failed to load counts as not loaded, just like one still loading.
    if (item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty() && item->property("status").toInt() != ready)
        return false;
    const QList<QQuickItem *> children = item->childItems();
    // The recursion ends at items without children, for which all_of over an empty range is true.
    return std::all_of(children.cbegin(), children.cend(), picturesLoaded);
}

// Returns false if the object is not a window or if saving fails. Pictures that do not load give
// only a warning, and the screenshot is still taken.
bool showAndSave(QObject *object, const QString &name)
{
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window)
        return false;
    window->show();
    // The wait runs the event loop, which the window needs to lay out its items and finish
    // loading, and it gives up after the default timeout of qWaitFor.
    if (!QTest::qWaitFor([window] { return picturesLoaded(window->contentItem()); }))
        qWarning("Pictures of %s did not load", qPrintable(name));
    return saveScreenshot(window, name);
}
} // namespace

// The account lives for the whole run, while each test makes its own TrayQml and objects. TrayQml
// is declared first in each test, so it is destroyed after the objects created from it.
class TestUnifiedSearchViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<TrayAccount> _account;

private Q_SLOTS:
    void initTestCase()
    {
        // The style has to be chosen before the first Qt Quick Controls type is loaded, so it is
        // set here, ahead of all tests.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        _account = std::make_unique<TrayAccount>();
    }

    void titleWithLineBreaksShowsOnOneLine()
    {
        TrayQml qml;
        // The doubled backslashes leave the escapes for the QML parser, which turns them into real
        // line breaks.
        auto item = qml.create("UnifiedSearchResultItem { width: 300; height: 60; title: 'First\\r\\nsecond\\n\\nthird';"
                               " subline: 'a\\nb' }");
        QVERIFY(item);
        // A run of breaks becomes one space: the \r\n pair gives one and the \n\n pair gives
        // another, so four characters shrink to two spaces.
        QCOMPARE(child(item.get(), "line")->property("text").toString(), QStringLiteral("First second third"));
        QCOMPARE(child(item.get(), "subline")->property("text").toString(), QStringLiteral("a b"));
    }

    // A fetch for one provider disables all rows, including the calendar row that belongs to
    // another provider.
    void rowsWhileFetchingMore()
    {
        TrayQml qml;
        auto window = qml.create(resultList("files"));
        QVERIFY(window);
        qobject_cast<QQuickWindow *>(window.get())->show();
        // Delegates are created only once the list is laid out, so the count is retried before the
        // row pointers are taken.
        QTRY_COMPARE(rows(window.get()).size(), 4);
        const QList<QQuickItem *> items = rows(window.get());
        for (QQuickItem *row : items)
            QVERIFY(!row->property("enabled").toBool());
        QQuickItem *trigger = items.at(2);
        QVERIFY(!child(trigger, "loadMoreLabel")->isVisible());
        QVERIFY(child(trigger, "loadMoreBusyIndicator")->isVisible());

        // A pooled row shows no busy indicator.
        trigger->setProperty("isPooled", true);
        // The bindings are evaluated again inside setProperty, so the result can be checked at
        // once.
        QVERIFY(!child(trigger, "loadMoreBusyIndicator")->isVisible());
    }

    void pictureShapes()
    {
        TrayQml qml;
        auto window = qml.create(resultList(""));
        QVERIFY(window);
        qobject_cast<QQuickWindow *>(window.get())->show();
        QTRY_COMPARE(rows(window.get()).size(), 4);
        const QList<QQuickItem *> items = rows(window.get());
        for (QQuickItem *row : items)
            QVERIFY(row->property("enabled").toBool());

        // A rounded thumbnail is a disc; a rounded row without a thumbnail keeps square corners.
        QQuickItem *disc = child(items.at(0), "pictureShape");
        // A radius of half the width turns the square into a circle. Row 0 sets both isRounded and
        // the thumbnail flags.
        QCOMPARE(disc->property("radius").toReal(), disc->width() / 2);
        // Row 1 also sets isRounded but is no thumbnail, which shows that the flag alone does not
        // make a disc.
        QCOMPARE(child(items.at(1), "pictureShape")->property("radius").toReal(), 3.0);

        // No image list: the placeholder at the small icon width.
        QQuickItem *noPicture = items.at(3);
        QVERIFY(child(noPicture, "placeholder")->isVisible());
        QVERIFY(!child(noPicture, "picture")->isVisible());
        QVERIFY(!child(noPicture, "unmaskedPicture")->isVisible());
        // Style is reached through a small QML object, so the expected width follows the style
        // instead of being repeated here.
        auto style = qml.create("QtObject { property int small: Style.unifiedSearchResultSmallIconWidth }");
        QCOMPARE(child(noPicture, "iconCell")->width(), style->property("small").toReal());
        QVERIFY(child(items.at(0), "iconCell")->width() > style->property("small").toReal());
    }

    void resultsScreenshot()
    {
        TrayQml qml;
        auto window = qml.create(resultList(""));
        QVERIFY(window);
        QVERIFY(showAndSave(window.get(), QStringLiteral("search-results")));
        const QStringList shown = TrayQml::visibleTexts(window.get());
        // The model gives the fetch-more row an empty title, so its label must come from the
        // delegate, and the two provider names come from the section headers.
        for (const char *text : {"Files", "Events", "Report.odt", "Team meeting", "Load more results"})
            QVERIFY2(shown.contains(QLatin1String(text)), qPrintable(shown.join(QLatin1Char('|'))));
    }

    void fieldScreenshot()
    {
        TrayQml qml;
        // The two fields differ in their text and in isSearchInProgress, so one window shows both
        // states in a single screenshot.
        auto window = qml.create(R"(
ApplicationWindow {
    width: 452; height: 110
    ColumnLayout {
        anchors.fill: parent; anchors.margins: Style.trayHorizontalMargin
        UnifiedSearchInputContainer { objectName: 'empty'; Layout.fillWidth: true; Layout.preferredHeight: Style.trayWindowHeaderHeight * 0.65 }
        UnifiedSearchInputContainer { objectName: 'busy'; Layout.fillWidth: true; Layout.preferredHeight: Style.trayWindowHeaderHeight * 0.65
            text: 'report'; isSearchInProgress: true }
    }
})");
        QVERIFY(window);
        QVERIFY(showAndSave(window.get(), QStringLiteral("search-field")));
        QQuickItem *empty = child(window.get(), "empty");
        QCOMPARE(empty->property("placeholderText").toString(), QStringLiteral("Search files, messages, events …"));
        QVERIFY(child(empty, "searchIcon")->isVisible());
        QVERIFY(!child(empty, "clearIcon")->isVisible());
        QQuickItem *busy = child(window.get(), "busy");
        // While searching, the busy indicator takes the place of the search icon, and the clear
        // icon stays available beside the text.
        QVERIFY(!child(busy, "searchIcon")->isVisible());
        QVERIFY(child(busy, "searchBusyIndicator")->isVisible());
        QVERIFY(child(busy, "clearIcon")->isVisible());
    }

    void skeletonScreenshot()
    {
        TrayQml qml;
        auto window = qml.create(R"(
ApplicationWindow {
    width: 452; height: 300
    UnifiedSearchResultItemSkeletonContainer { objectName: 'skeleton'; anchors.fill: parent; animationRectangleWidth: 452 }
})");
        QVERIFY(window);
        QVERIFY(showAndSave(window.get(), QStringLiteral("search-skeleton")));
        // Enough rows to fill the height.
        int skeletonRows = 0;
        // Only direct children that are row layouts count, so other items in the container and
        // layouts nested inside a row do not distort the number.
        for (QQuickItem *item : child(window.get(), "skeleton")->childItems())
            skeletonRows += item->inherits("QQuickRowLayout") ? 1 : 0;
        auto style = qml.create("QtObject { property int rowHeight: Style.trayWindowHeaderHeight }");
        // The 300 repeats the window height in the QML above, and both must change together. It is
        // a floating-point number so that a partly visible row is rounded up: with a row height of
        // 64, 300 / 64 is 4.69 and gives 5 rows, where integer division would give 4.
        QCOMPARE(skeletonRows, qCeil(300.0 / style->property("rowHeight").toInt()));
    }

    void nothingFoundScreenshot()
    {
        TrayQml qml;
        auto window = qml.create(R"(
ApplicationWindow {
    width: 452; height: 200
    UnifiedSearchResultNothingFound { anchors.fill: parent; anchors.topMargin: Style.trayHorizontalMargin; text: 'quarterly report' }
})");
        QVERIFY(window);
        QVERIFY(showAndSave(window.get(), QStringLiteral("search-nothing-found")));
        const QStringList shown = TrayQml::visibleTexts(window.get());
        // The list lookup matches whole strings, so the message and the search term must be two
        // separate texts.
        QVERIFY(shown.contains(QStringLiteral("No results for")));
        QVERIFY(shown.contains(QStringLiteral("quarterly report")));
    }
};

// The windows need a GUI application, which this macro creates. The moc file is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestUnifiedSearchViews)
#include "testunifiedsearchviews.moc"
