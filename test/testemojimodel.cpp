// SPDX-License-Identifier: GPL-2.0-or-later
// The emoji picker and its models: categories, the history kept in the settings, and the
// picker's grid.
#include "emojimodel.h"
#include "screenshot.h"
#include "systray.h"
#include "trayqml.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The tests use this key to clear, seed and read back the same setting that the model keeps its
// history in.
const QString historyKey = QStringLiteral("Editor/emojis");

// The short name is the same for each emoji made here, so the comparisons in these tests rest on
// the text.
QVariant emoji(const QString &text, bool isCustom = false)
{
    return QVariant::fromValue(Emoji(text, QStringLiteral(":name:"), isCustom));
}

QStringList texts(const QVariantList &emojis)
{
    QStringList result;
    for (const QVariant &entry : emojis)
        result.append(entry.value<Emoji>().unicode);
    return result;
}

// The window copies the argument of the chosen signal into lastChosen, where the test can read it
// as a plain property.
const QByteArray pickerWindow = "import \"qrc:/qml/src/gui\"\nApplicationWindow { width: 420; height: 320; visible: true\n"
                                "  property string lastChosen\n"
                                "  EmojiPicker { anchors.fill: parent; onChosen: lastChosen = emoji } }";
} // namespace

// The tests share one settings store, and several read from it what a model has written. They
// depend on init to start with an empty history.
class TestEmojiModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The object is built for its side effect and may go again at once: the registration outlives
    // it, and without it a QVariant could not write or read an Emoji.
    void initTestCase()
    {
        // The stream operators, the way the program registers them.
        TrayQml qml;
    }

    // QtTest calls this before each test function, so no history carries over from one to the
    // next.
    void init() { QSettings().remove(historyKey); }

    void historyKeepsEachEmojiOnceLatestFirst()
    {
        {
            EmojiModel model;
            QSignalSpy history(&model, &EmojiModel::historyChanged);
            QSignalSpy list(&model, &EmojiModel::modelChanged);
            model.emojiUsed(emoji(QStringLiteral("😀")));
            model.emojiUsed(emoji(QStringLiteral("😀")));
            model.emojiUsed(emoji(QStringLiteral("😁")));
            // Each use announces a change, even the repeated one that leaves the list as it was.
            QCOMPARE(history.count(), 3);
            // The visible list shows the history here, yet modelChanged stays silent while emojis
            // are used.
            QCOMPARE(list.count(), 0);
        }
        // What the next run reads from the file.
        QSettings settings;
        settings.sync();
        QCOMPARE(texts(settings.value(historyKey).toList()), QStringList({QStringLiteral("😁"), QStringLiteral("😀")}));
    }

    void customFlagComesFromTheText()
    {
        // The history's form on disk: a list of variants in the data stream.
        QByteArray stored;
        {
            QDataStream out(&stored, QIODevice::WriteOnly);
            out << QVariant(QVariantList{emoji(QStringLiteral("image://emoji/party.png"), false), emoji(QStringLiteral("😀"), true)});
        }
        QDataStream in(stored);
        QVariant read;
        in >> read;
        const QVariantList history = read.toList();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).userType(), qMetaTypeId<Emoji>());
        QVERIFY(history.at(0).value<Emoji>().isCustom);
        QCOMPARE(history.at(0).value<Emoji>().shortname, QStringLiteral(":name:"));
        QVERIFY(!history.at(1).value<Emoji>().isCustom);
    }

    void entriesThatAreNoEmojiAreSkipped()
    {
        // Of the three entries only the middle one holds an Emoji. The bare string is skipped
        // although its text is an emoji.
        QSettings().setValue(historyKey, QVariantList{QStringLiteral("😀"), emoji(QStringLiteral("😁")), 42});
        EmojiModel model;
        QCOMPARE(texts(model.history()), QStringList{QStringLiteral("😁")});
        model.emojiUsed(emoji(QStringLiteral("🙂")));
        QCOMPARE(texts(model.history()), QStringList({QStringLiteral("🙂"), QStringLiteral("😁")}));
    }

    void categorySelectsTheList()
    {
        EmojiModel model;
        model.emojiUsed(emoji(QStringLiteral("😁")));
        QSignalSpy changed(&model, &EmojiModel::modelChanged);
        // With no category set, the model shows the history.
        QCOMPARE(texts(model.model()), QStringList{QStringLiteral("😁")});

        model.setCategory(QStringLiteral("people"));
        QCOMPARE(model.model(), EmojiModel::people);
        model.setCategory(QStringLiteral("people"));
        // Setting the same category again emits nothing, so two calls leave the count at 1.
        QCOMPARE(changed.count(), 1);
        // An unknown name falls back to the history, and since the category did change, the signal
        // is emitted.
        model.setCategory(QStringLiteral("no such category"));
        QCOMPARE(texts(model.model()), QStringList{QStringLiteral("😁")});
        QCOMPARE(changed.count(), 2);
    }

    void categoriesAnswerTwoRoles()
    {
        EmojiModel model;
        QAbstractListModel *categories = model.emojiCategoriesModel();
        QCOMPARE(categories->rowCount(), 9);
        QCOMPARE(categories->roleNames(), (QHash<int, QByteArray>{{0, "emoji"}, {1, "label"}}));
        const QModelIndex people = categories->index(1);
        // This is the entry at position 25 of people.
        QCOMPARE(people.data(0).toString(), QStringLiteral("😏"));
        QCOMPARE(people.data(1).toString(), QStringLiteral("people"));
        QVERIFY(!people.data(Qt::UserRole).isValid());
        QVERIFY(!people.data(2).isValid());
        // There are nine rows, so index(9) is an invalid index, and its data is an invalid
        // variant.
        QVERIFY(!categories->index(9).data(0).isValid());
    }

    void pickerWithoutHistorySaysSo()
    {
        TrayQml qml;
        // The window is declared after the TrayQml object and so is destroyed before it.
        std::unique_ptr<QObject> window(qml.create(pickerWindow));
        QVERIFY(window);
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(TrayQml::visibleTexts(window.get()).contains(QStringLiteral("No recent emojis")));

        // The people category, then a click on its first emoji.
        auto *emojiModel = window->findChild<EmojiModel *>();
        QVERIFY(emojiModel);
        // Clicks are sent to positions in the window, so it has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));
        QQuickItem *categories = TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("emojiCategories"));
        // The strip's height serves as the width of one category cell. With a height of 40 the
        // click lands at (60, 20), the middle of the second cell, which is people because the
        // history comes first.
        const qreal cell = categories->height();
        QTest::mouseClick(quickWindow, Qt::LeftButton, Qt::NoModifier,
                          categories->mapToScene(QPointF(cell * 1.5, cell / 2)).toPoint());
        QQuickItem *grid = TrayQml::findItem(quickWindow->contentItem(), QStringLiteral("emojiGrid"));
        // The people list has far more than 100 entries, while the empty history has none, so the
        // count shows that the switch has arrived.
        QTRY_VERIFY(grid->property("count").toInt() > 100);
        QVERIFY(!TrayQml::visibleTexts(window.get()).contains(QStringLiteral("No recent emojis")));
        QVERIFY(saveScreenshot(quickWindow, QStringLiteral("emoji-picker")));

        // Half a cell in each direction is the centre of the first entry.
        const QPointF firstCell = grid->mapToScene(QPointF(grid->property("cellWidth").toReal() / 2, grid->property("cellHeight").toReal() / 2));
        QTest::mouseClick(quickWindow, Qt::LeftButton, Qt::NoModifier, firstCell.toPoint());
        QTRY_COMPARE(window->property("lastChosen").toString(), QStringLiteral("😀"));
        // The click does two things: it emits chosen, and it puts the emoji into the history of
        // the picker's own model.
        QCOMPARE(texts(emojiModel->history()), QStringList{QStringLiteral("😀")});
    }
};

// The picker test needs a real window, so the application object has to be one with a GUI.
QTEST_MAIN(TestEmojiModel)
#include "testemojimodel.moc"
