// SPDX-License-Identifier: GPL-2.0-or-later
// Showing a file in the file manager: the default manager comes from a scripted "xdg-mime" and
// a desktop entry in the test's own data folder; programs are recorded, never started.
#include "recordingprocessrunner.h"
#include "showinfilemanager.h"
#include "testutils.h"

#include <QDesktopServices>
#include <QDir>
#include <QTest>

using SKV::Test::RecordingProcessRunner;

// Checks that showing a file ends in exactly one of two ways: a detached start of a file manager
// with the expected arguments, or a request to open the containing folder. The test object
// registers itself as the handler for "file" URLs, so folder requests land in _opened instead of
// reaching the desktop. Each case resets the lookup and clears _opened before the call, because
// both outlive a single case.
class TestShowInFileManager : public QObject
{
    Q_OBJECT

    QList<QUrl> _opened;

public Q_SLOTS:
    // Has to stay an invokable slot with this name and a QUrl parameter, since QDesktopServices
    // calls it by the string "open".
    void open(const QUrl &url) { _opened.append(url); }

private Q_SLOTS:
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void startsTheManagerOrOpensTheFolder_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QByteArray>("dolphinHelp");
        QTest::addColumn<QStringList>("expected"); // program and arguments; empty: the folder is opened

        // Stands in for the real path, which the test function builds and substitutes later.
        const QString file = QStringLiteral("@file");
        QTest::newRow("dolphin selects") << "/usr/bin/dolphin %u" << QByteArray("  --select  Select files")
                                         << QStringList{"/usr/bin/dolphin", "--select", file};
        // The help text lacks "--select", so the folder is opened instead.
        QTest::newRow("old dolphin") << "dolphin %u" << QByteArray("  --split") << QStringList();
        // Here the Exec line already carries "--select", and the folder is expected even though
        // the help text offers the option.
        QTest::newRow("dolphin with --select given") << "dolphin --select %u" << QByteArray("--select") << QStringList();
        QTest::newRow("nautilus") << "nautilus --new-window %U" << QByteArray()
                                  << QStringList{"nautilus", "--new-window", file};
        QTest::newRow("konqueror") << "konqueror %f" << QByteArray() << QStringList{"konqueror", "--select", file};
        QTest::newRow("unknown manager") << "thunar %f" << QByteArray() << QStringList();
        // "%i" becomes two arguments, "--icon" and the Icon value of the desktop entry written
        // below.
        QTest::newRow("icon") << "nemo %i %U" << QByteArray()
                              << QStringList{"nemo", "--icon", "folder-icon", file};
        // The second space yields an empty argument, which is kept.
        QTest::newRow("two spaces") << "nautilus  %U" << QByteArray() << QStringList{"nautilus", "", file};
        // Without a field code the file is appended at the end.
        QTest::newRow("no arguments") << "nautilus" << QByteArray() << QStringList{"nautilus", file};
    }

    void startsTheManagerOrOpensTheFolder()
    {
        QFETCH(QString, exec);
        QFETCH(QByteArray, dolphinHelp);
        QFETCH(QStringList, expected);
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QVERIFY(SKV::Test::writeFile(applications + QStringLiteral("/files.desktop"),
                                     "[Desktop Entry]\nName=Files\nIcon=folder-icon\nExec=" + exec.toUtf8() + "\n"));
        const QString folder = QDir::temp().filePath(QStringLiteral("shown"));
        const QString file = folder + QStringLiteral("/doc.txt");
        QVERIFY(SKV::Test::writeFile(file, "x"));
        // An empty list stays empty, so it still means that the folder is opened.
        expected.replaceInStrings(QStringLiteral("@file"), file);

        RecordingProcessRunner runner;
        runner.setOutput(QStringLiteral("xdg-mime"), "files.desktop\n");
        runner.setOutput(QStringLiteral("dolphin"), dolphinHelp);
        // Every row rewrites the same files.desktop, so a result from the previous row must not be
        // reused.
        SKV::resetFileManagerLookup();
        _opened.clear();

        SKV::showInFileManager(file);

        // The runner also records calls that are not detached; only detached ones count as
        // starting a manager.
        QVector<RecordingProcessRunner::Call> started;
        for (const auto &call : runner.calls()) {
            if (call.detached)
                started.append(call);
        }
        if (expected.isEmpty()) {
            QVERIFY(started.isEmpty());
            // The URL names the parent folder, not the file itself.
            QCOMPARE(_opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        } else {
            QCOMPARE(started.size(), 1);
            QCOMPARE(QStringList{started.first().program} + started.first().arguments, expected);
            QVERIFY(_opened.isEmpty());
        }
    }

    void withoutDefaultManagerOpensTheFolder()
    {
        RecordingProcessRunner runner; // "xdg-mime" cannot be started
        SKV::resetFileManagerLookup();
        _opened.clear();
        // The test does not create this path; the expected folder is just its parent.
        SKV::showInFileManager(QStringLiteral("/srv/data/file.txt"));
        QCOMPARE(_opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/data"))});
    }
};

QTEST_MAIN(TestShowInFileManager)
#include "testshowinfilemanager.moc"
