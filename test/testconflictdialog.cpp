// SPDX-License-Identifier: GPL-2.0-or-later
// The conflict dialog under the offscreen platform: its OK button, the two versions it shows
// and what it does with the user's choice.
#include "conflictdialog.h"
#include "filesystem.h"
#include "fileversionwidgets.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "urlrecorder.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// The local side of the conflict. The parenthesised marker sits between the base name and the
// extension, so it belongs to "report.txt", the name used for the server side.
const QString copyName = QStringLiteral("report (conflicted copy 2024-01-02 030405).txt");
// Seconds since the epoch. The two times lie 3600 seconds, one hour, apart, so they stay distinct
// even on a file system that stores coarse modification times.
constexpr qint64 older = 1700000000;
constexpr qint64 newer = 1700003600;

// Looks a widget up by both type and object name, so renaming a widget or changing its class in
// the dialog ends up in the same fatal exit. qFatal ends the whole test program, which is why
// callers use the result without a null check.
template <typename T>
T *child(QObject &parent, const char *name)
{
    auto found = parent.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("No child %s", name);
    return found;
}

QPushButton *okButton(ConflictDialog &dialog)
{
    return child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
}

// Both icons in a comparison are rendered at the same requested size, so QCOMPARE can match them
// pixel by pixel. An icon with no image gives a null QImage.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(64).toImage();
}

} // namespace

// Each test works on real files in its own temporary directory. makeDialog() writes the two
// versions and hands their paths to a fresh dialog. The tests then drive the dialog's child
// widgets by object name and check the widgets, the prompts that were asked and the files left on
// disk.
class TestConflictDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString &name) const { return _dir->filePath(name); }

    // A failing QVERIFY returns from this helper alone: the test is marked as failed, but its
    // caller carries on with whatever file exists.
    void writeFile(const QString &name, const QByteArray &content, qint64 mtime)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // The time is set after the file is closed, because writing or flushing the content later
        // would move the modification time to the present.
        QVERIFY(FileSystem::setModTime(file.fileName(), mtime));
    }

    // A conflict of "report.txt": the copy holds "mine", the base file "theirs".
    std::unique_ptr<ConflictDialog> makeDialog(qint64 localMtime = newer, qint64 remoteMtime = older)
    {
        // The contents differ in length on purpose: "mine, longer" has 12 bytes and "theirs" has
        // 6, which are the sizes showsBothVersions() expects. Changing either text breaks that
        // test.
        writeFile(copyName, "mine, longer", localMtime);
        writeFile(QStringLiteral("report.txt"), "theirs", remoteMtime);
        auto dialog = std::make_unique<ConflictDialog>();
        dialog->setBaseFilename(QStringLiteral("report.txt"));
        dialog->setLocalVersionFilename(path(copyName));
        dialog->setRemoteVersionFilename(path(QStringLiteral("report.txt")));
        return dialog;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row. Assigning a new
    // directory destroys the previous one together with its files, so no row sees leftovers.
    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void okFollowsTheTickedBoxes()
    {
        auto dialog = makeDialog();
        auto local = child<QCheckBox>(*dialog, "localVersionRadio");
        auto remote = child<QCheckBox>(*dialog, "remoteVersionRadio");
        // QCOMPARE returns from the lambda, not from the test, so after a mismatch the remaining
        // steps still run.
        const auto expect = [&](bool enabled, const QString &text) {
            QCOMPARE(okButton(*dialog)->isEnabled(), enabled);
            QCOMPARE(okButton(*dialog)->text(), text);
        };
        // The boxes are walked through all four combinations: none, server, both, local, none. The
        // last step shows that the button is disabled again and its text restored, not just
        // enabled once.
        expect(false, QStringLiteral("Keep selected version"));
        remote->setChecked(true);
        expect(true, QStringLiteral("Keep server version"));
        local->setChecked(true);
        expect(true, QStringLiteral("Keep both versions"));
        remote->setChecked(false);
        expect(true, QStringLiteral("Keep local version"));
        local->setChecked(false);
        expect(false, QStringLiteral("Keep selected version"));
    }

    void showsBothVersions()
    {
        auto dialog = makeDialog();
        QCOMPARE(child<QLabel>(*dialog, "conflictMessage")->text(), QStringLiteral("Conflicting versions of report.txt."));
        QCOMPARE(child<QLabel>(*dialog, "localVersionSize")->text(), QStringLiteral("12 B"));
        QCOMPARE(child<QLabel>(*dialog, "remoteVersionSize")->text(), QStringLiteral("6 B"));
        // The expected text is built from the file's own time instead of a fixed string, so the
        // test does not depend on the time zone of the machine.
        QCOMPARE(child<QLabel>(*dialog, "localVersionMtime")->text(),
                 QFileInfo(path(copyName)).lastModified().toString(Qt::TextDate));
        // The link has to carry the fully encoded URL: the copy's name contains spaces, which
        // would not survive unescaped.
        QVERIFY(child<QLabel>(*dialog, "localVersionLink")->text().contains(QUrl::fromLocalFile(path(copyName)).toString(QUrl::FullyEncoded)));
        QVERIFY(child<QLabel>(*dialog, "remoteVersionLink")->text().contains(QStringLiteral(">Open server version</a>")));

        // Without an icon theme a text file gets the generic file image.
        const QImage generic = iconImage(QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png")));
        // Guards the comparison that follows: if the resource were missing, two null images would
        // compare equal and the test would prove nothing.
        QVERIFY(!generic.isNull());
        QCOMPARE(iconImage(child<QToolButton>(*dialog, "localVersionButton")->icon()), generic);

        // Both boxes are ticked before the picture is taken, so that it shows the dialog with its
        // OK button enabled.
        child<QCheckBox>(*dialog, "localVersionRadio")->setChecked(true);
        child<QCheckBox>(*dialog, "remoteVersionRadio")->setChecked(true);
        QVERIFY(saveScreenshot(dialog.get(), QStringLiteral("conflict-dialog")));
    }

    void newerTimeIsBold_data()
    {
        QTest::addColumn<qint64>("localMtime");
        QTest::addColumn<qint64>("remoteMtime");
        QTest::addColumn<bool>("localBold");
        QTest::addColumn<bool>("remoteBold");
        QTest::newRow("local newer") << newer << older << true << false;
        QTest::newRow("server newer") << older << newer << false << true;
        // With equal times neither side is newer, so neither label may be bold. A comparison that
        // accepted equality would fail here.
        QTest::newRow("equal") << older << older << false << false;
    }

    void newerTimeIsBold()
    {
        QFETCH(qint64, localMtime);
        QFETCH(qint64, remoteMtime);
        QFETCH(bool, localBold);
        QFETCH(bool, remoteBold);
        auto dialog = makeDialog(localMtime, remoteMtime);
        QCOMPARE(child<QLabel>(*dialog, "localVersionMtime")->font().bold(), localBold);
        QCOMPARE(child<QLabel>(*dialog, "remoteVersionMtime")->font().bold(), remoteBold);
    }

    // The name holds valid HTML. Checking the text alone would not be enough, since a label
    // returns its markup unchanged, so the plain text format is checked as well.
    void markupInBaseNameIsLiteral()
    {
        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("<b>x</b>"));
        auto heading = child<QLabel>(dialog, "conflictMessage");
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        QCOMPARE(heading->text(), QStringLiteral("Conflicting versions of <b>x</b>."));
    }

    void iconButtonsOpenTheFiles()
    {
        // The recorder has to exist before the first click, and it keeps the order of the calls:
        // the local file first, then the server's.
        UrlRecorder urls;
        auto dialog = makeDialog();
        child<QToolButton>(*dialog, "localVersionButton")->click();
        child<QToolButton>(*dialog, "remoteVersionButton")->click();
        QCOMPARE(urls.opened, (QList<QUrl>{QUrl::fromLocalFile(path(copyName)), QUrl::fromLocalFile(path(QStringLiteral("report.txt")))}));
    }

    void refusedDeletionKeepsDialogOpen()
    {
        ScriptedPrompt prompt;
        // The answer is scripted before the click, because the click handler asks its question and
        // returns before the next statement of the test runs.
        prompt.answer(QStringLiteral("confirm-deletion"), QStringLiteral("No"));
        auto dialog = makeDialog();
        dialog->show();
        child<QCheckBox>(*dialog, "remoteVersionRadio")->setChecked(true);
        okButton(*dialog)->click();
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("confirm-deletion")});
        // A refusal leaves everything as it was: the dialog stays open for another choice, and the
        // copy is still on disk.
        QVERIFY(dialog->isVisible());
        QVERIFY(QFileInfo::exists(path(copyName)));
    }

    void solvedConflictClosesAccepted()
    {
        ScreenshotPrompt prompt;
        // No question id is given here, unlike in refusedDeletionKeepsDialogOpen(). The text check
        // below makes sure that it was the deletion that was confirmed.
        prompt.answer(QStringLiteral("Yes"));
        auto dialog = makeDialog();
        dialog->show();
        child<QCheckBox>(*dialog, "remoteVersionRadio")->setChecked(true);
        okButton(*dialog)->click();
        QVERIFY(prompt.lastSaved());
        QVERIFY(prompt.lastTexts().contains(QStringLiteral("Confirm deletion")));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // Keeping the server version means deleting the copy and leaving "report.txt" where it is.
        // Both halves are checked, since deleting the wrong file would also close the dialog.
        QVERIFY(!QFileInfo::exists(path(copyName)));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("report.txt"))));
    }
};

QTEST_MAIN(TestConflictDialog)
#include "testconflictdialog.moc"
