// SPDX-License-Identifier: GPL-2.0-or-later
#include "capabilities.h"
#include "childprocess.h"
#include "directeditor.h"

#include <QFile>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTest>

#include <iostream>

using namespace SKV;

namespace {

// Documents in this file are written with single quotes, so that they stay readable.
QVariantMap parse(QByteArray json)
{
    // Every single quote is replaced, also one inside a string value, so a document passed here
    // cannot contain an apostrophe. Text that is not valid JSON gives an empty map rather than an
    // error.
    return QJsonDocument::fromJson(json.replace('\'', '"')).toVariant().toMap();
}

// A capabilities document as a server sends it (the "capabilities" object of the OCS reply).
QVariantMap capturedDocument()
{
    // The directory is a macro set at build time, so the file is found whatever the working
    // directory is. Adjacent literals join into a single one.
    QFile file(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/data/capabilities.json"));
    // If the file cannot be opened, readAll() returns nothing and the map is empty.
    // testCapturedDocument() then fails at its first check, isValid().
    file.open(QIODevice::ReadOnly);
    return parse(file.readAll());
}

// An invalid QVariant leaves its key out of the block, while QVariant(false) is valid and is
// written. That lets the rows tell "missing" from "disabled".
QVariantMap e2eDoc(const QVariant &enabled, const QVariant &apiVersion)
{
    QVariantMap e2e;
    if (enabled.isValid())
        e2e[QStringLiteral("enabled")] = enabled;
    if (apiVersion.isValid())
        e2e[QStringLiteral("api-version")] = apiVersion;
    return {{QStringLiteral("end-to-end-encryption"), e2e}};
}

// Child mode: prints the environment-dependent answers for the document in CAPS_JSON.
int runChild()
{
    // The document arrives in the same single-quoted form the tests use, since parse() also runs
    // here in the child.
    const Capabilities caps(parse(qgetenv("CAPS_JSON")));
    // The line holds chunking, conflict upload, then the preferred and the effective checksum
    // type. The bars keep an empty type visible: "0 1 |MD5|" means chunking off, conflict upload
    // on, no preferred type, and MD5 in use.
    std::cout << caps.chunkingNg() << ' ' << caps.uploadConflictFiles() << ' '
              << caps.preferredUploadChecksumType().constData() << '|' << caps.uploadChecksumType().constData() << '|'
              << std::endl;
    return 0;
}
} // namespace

// Feeds small JSON documents to Capabilities and compares what the getters make of them: a full
// document, an empty one, and one rule at a time. The environment overrides need a fresh process
// per case, so this program starts itself again as a child, which prints its answers for the
// parent to compare.
class TestCapabilities : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testCapturedDocument()
    {
        const Capabilities caps(capturedDocument());
        QVERIFY(caps.isValid());
        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        QVERIFY(caps.sharePublicLinkAllowUpload());
        QVERIFY(caps.sharePublicLinkSupportsUploadOnly());
        QVERIFY(caps.sharePublicLinkAskOptionalPassword());
        QVERIFY(caps.sharePublicLinkEnforcePassword());
        QVERIFY(caps.sharePublicLinkEnforceExpireDate());
        QCOMPARE(caps.sharePublicLinkExpireDateDays(), 7);
        QVERIFY(!caps.shareInternalEnforceExpireDate());
        QCOMPARE(caps.shareInternalExpireDateDays(), 3);
        QVERIFY(caps.shareRemoteEnforceExpireDate());
        QCOMPARE(caps.shareRemoteExpireDateDays(), 5);
        QVERIFY(caps.sharePublicLinkMultiple());
        QVERIFY(caps.shareResharing());
        QCOMPARE(caps.shareDefaultPermissions(), 31);
        QVERIFY(caps.shareEmailPasswordEnabled());
        QVERIFY(!caps.shareEmailPasswordEnforced());
        QVERIFY(caps.clientSideEncryptionAvailable());
        QCOMPARE(caps.clientSideEncryptionVersion(), 1.2);
        QVERIFY(caps.notificationsAvailable());
        QVERIFY(caps.hasActivities());
        QCOMPARE(caps.supportedChecksumTypes(), (QList<QByteArray>{"MD5", "SHA1"}));
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("MD5"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("MD5"));
        QVERIFY(caps.chunkingNg());
        QVERIFY(caps.bulkUpload());
        QVERIFY(caps.filesLockAvailable());
        QVERIFY(caps.chunkingParallelUploadDisabled());
        // The list keeps the order of the document and its 0 entry. Nothing is sorted or dropped.
        QCOMPARE(caps.httpErrorCodesThatResetFailingChunkedUploads(), (QList<int>{500, 0, 507}));
        // After C++ escaping the expected text is [\\/], a character class that matches a
        // backslash or a slash.
        QCOMPARE(caps.invalidFilenameRegex(), QStringLiteral("[\\\\/]"));
        QVERIFY(caps.privateLinkPropertyAvailable());
        QCOMPARE(caps.blacklistedFiles(), QStringList{QStringLiteral(".htaccess")});
        QVERIFY(caps.userStatus());
        QVERIFY(caps.userStatusSupportsEmoji());
        QCOMPARE(caps.serverThemingMap().value(QStringLiteral("name")).toString(), QStringLiteral("Cloud"));
        QCOMPARE(caps.serverColor(), QColor(0x00, 0x82, 0xc9));
        QCOMPARE(caps.serverTextColor(), QColor(Qt::white));
        // "Activities" differs in case and does not count.
        QCOMPARE(caps.availablePushNotifications(),
                 PushNotificationTypes(PushNotificationType::Files | PushNotificationType::Notifications));
        QCOMPARE(caps.pushNotificationsWebSocketUrl(), QUrl(QStringLiteral("wss://cloud.example/push/ws")));
        QVERIFY(caps.uploadConflictFiles());
        QVERIFY(caps.groupVaultsAvailable());
    }

    // Fixes what a server that announces nothing is taken to support. Sharing and public links
    // default to on and nearly everything else to off, empty or zero, so a changed default shows
    // up here.
    void testEmptyDocumentDefaults()
    {
        const Capabilities caps{QVariantMap()};
        QVERIFY(!caps.isValid());
        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        QVERIFY(!caps.sharePublicLinkAllowUpload());
        QVERIFY(!caps.sharePublicLinkEnforcePassword());
        QCOMPARE(caps.sharePublicLinkExpireDateDays(), 0);
        QVERIFY(!caps.shareResharing());
        QCOMPARE(caps.shareDefaultPermissions(), 0);
        QVERIFY(!caps.clientSideEncryptionAvailable());
        // The version reads 1.0 although encryption is unavailable, so the number alone does not
        // say that the feature can be used.
        QCOMPARE(caps.clientSideEncryptionVersion(), 1.0);
        QVERIFY(!caps.notificationsAvailable());
        QVERIFY(!caps.hasActivities());
        QVERIFY(caps.supportedChecksumTypes().isEmpty());
        // SHA1 is the fallback when the server names no checksum type at all.
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA1"));
        QVERIFY(!caps.chunkingNg());
        QVERIFY(!caps.bulkUpload());
        QVERIFY(!caps.filesLockAvailable());
        QVERIFY(caps.httpErrorCodesThatResetFailingChunkedUploads().isEmpty());
        QVERIFY(!caps.userStatus());
        QVERIFY(!caps.userStatusSupportsEmoji());
        QVERIFY(caps.serverThemingMap().isEmpty());
        // A missing colour comes back as an invalid QColor rather than black, so callers can tell
        // that the server set none.
        QVERIFY(!caps.serverColor().isValid());
        QVERIFY(!caps.serverTextColor().isValid());
        QCOMPARE(caps.availablePushNotifications(), PushNotificationTypes());
        QVERIFY(caps.pushNotificationsWebSocketUrl().isEmpty());
        QVERIFY(caps.invalidFilenameRegex().isEmpty());
        QVERIFY(!caps.uploadConflictFiles());
        QVERIFY(caps.blacklistedFiles().isEmpty());
    }

    void testPublicLinkNeedsShareApi()
    {
        const Capabilities caps(parse("{'files_sharing': {'api_enabled': false, 'public': {'enabled': true}}}"));
        QVERIFY(!caps.shareAPI());
        QVERIFY(!caps.sharePublicLink());
        // With no "public" entry the answer stays at its default, true, even though the API is
        // off. In the document above the entry exists, and there the disabled API wins over its
        // "enabled".
        const Capabilities noPublic(parse("{'files_sharing': {'api_enabled': false}}"));
        QVERIFY(noPublic.sharePublicLink());
    }

    // A feature counts as present when its version is text of at least 1.0. A bare number 1 does
    // not count, nor does an empty string.
    void testFeatureVersionRule_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("1.0") << QByteArray("'1.0'") << true;
        QTest::newRow("1.1") << QByteArray("'1.1'") << true;
        QTest::newRow("2.0") << QByteArray("'2.0'") << true;
        QTest::newRow("0.9") << QByteArray("'0.9'") << false;
        QTest::newRow("number 1") << QByteArray("1") << false;
        QTest::newRow("empty") << QByteArray("''") << false;
    }

    void testFeatureVersionRule()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, enabled);
        // The same fragment goes into both places, because bulk upload and file locking follow the
        // same rule. Each row brings its own quotes, which is what allows the unquoted number.
        const Capabilities caps(parse("{'dav': {'bulkupload': " + json + "}, 'files': {'locking': " + json + "}}"));
        QCOMPARE(caps.bulkUpload(), enabled);
        QCOMPARE(caps.filesLockAvailable(), enabled);
    }

    void testEndToEndVersion_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<QVariant>("apiVersion");
        QTest::addColumn<bool>("available");
        QTest::addColumn<double>("version");
        QTest::addColumn<QString>("log");
        // A missing version reads as 1.0, which is too old: of the versions listed here only 1.1
        // and 1.2 are accepted.
        QTest::newRow("no api-version") << QVariant(true) << QVariant() << false << 1.0 << "Incompatible E2EE API version:";
        QTest::newRow("1.1") << QVariant(true) << QVariant("1.1") << true << 1.1 << "";
        QTest::newRow("1.2") << QVariant(true) << QVariant("1.2") << true << 1.2 << "";
        QTest::newRow("2.0") << QVariant(true) << QVariant("2.0") << false << 2.0 << "Incompatible E2EE API version:";
        // Without a minor part the version is still reported as 1.0, but the feature is off and
        // the log gives another reason than for a real 1.0.
        QTest::newRow("bare 1") << QVariant(true) << QVariant("1") << false << 1.0
                                << "Didn't understand version scheme (minor), E2EE disabled";
        QTest::newRow("not a number") << QVariant(true) << QVariant("x.1") << false << 0.0
                                      << "Didn't understand version scheme (major), E2EE disabled";
        // When the block exists but is not enabled, the version is 0.0 and nothing is logged. With
        // no block at all it is 1.0, as testEmptyDocumentDefaults() shows.
        QTest::newRow("disabled") << QVariant(false) << QVariant("1.2") << false << 0.0 << "";
        QTest::newRow("enabled missing") << QVariant() << QVariant("1.2") << false << 0.0 << "";
    }

    void testEndToEndVersion()
    {
        QFETCH(QVariant, enabled);
        QFETCH(QVariant, apiVersion);
        QFETCH(bool, available);
        QFETCH(double, version);
        QFETCH(QString, log);
        const Capabilities caps(e2eDoc(enabled, apiVersion));
        // The expectation must be registered before the getters run, and the test fails if the
        // message never comes. Incompatible versions are logged as info, unreadable ones as
        // warnings. The text is escaped because its parentheses would otherwise form a regex
        // group.
        if (!log.isEmpty())
            QTest::ignoreMessage(log.startsWith(QLatin1String("Incompatible")) ? QtInfoMsg : QtWarningMsg,
                                 QRegularExpression(QRegularExpression::escape(log)));
        QCOMPARE(caps.clientSideEncryptionAvailable(), available);
        QCOMPARE(caps.clientSideEncryptionVersion(), version);
    }

    void testUserStatusEmojiNeedsUserStatus()
    {
        // The document does claim emoji support, but that must not count while user status itself
        // is off.
        const Capabilities caps(parse("{'user_status': {'enabled': false, 'supports_emoji': true}}"));
        QVERIFY(!caps.userStatusSupportsEmoji());
    }

    void testDirectEditors()
    {
        const QMimeType markdown = QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"));
        const QMimeType plain = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"));
        // Only the addresses of the editors are handed over below. Both are declared before the
        // capabilities object and therefore outlive it.
        DirectEditor first(QStringLiteral("text"), QStringLiteral("Text"));
        DirectEditor second(QStringLiteral("office"), QStringLiteral("Office"));
        first.addMimetype("text/markdown");
        second.addMimetype("text/markdown");
        second.addOptionalMimetype("text/plain");

        Capabilities caps{QVariantMap()};
        // A null editor is tolerated and must not disturb the lookups that follow.
        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(&first);
        caps.addDirectEditor(&second);
        // Both editors handle markdown, and the one added first wins.
        QCOMPARE(caps.getDirectEditorForMimetype(markdown), &first);
        // Main and optional types are looked up separately. Plain text is only an optional type of
        // the second editor, so this lookup finds nothing and the optional one finds it.
        QCOMPARE(caps.getDirectEditorForMimetype(plain), nullptr);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(plain), &second);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(markdown), nullptr);
    }

    // The overrides are read once per process, so each case runs in a child process.
    void testEnvironmentOverrides_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray chunking = "{'dav': {'chunking': '1.0'}}";
        const QByteArray checksums = "{'checksums': {'supportedTypes': ['MD5', 'SHA1']}, 'uploadConflictFiles': true}";
        // The variable overrides the document in both directions: "0" turns off what the server
        // offers, and "1" in the next row turns it on with an empty document.
        QTest::newRow("chunking forced off") << chunking << QStringList{"SKARVEL_CHUNKING_NG=0"} << QByteArray("0 0 SHA1|SHA1|");
        QTest::newRow("chunking forced on") << QByteArray("{}") << QStringList{"SKARVEL_CHUNKING_NG=1"} << QByteArray("1 0 SHA1|SHA1|");
        // Any text other than 0 or 1, such as "yes" here, leaves the decision to the document.
        QTest::newRow("chunking other text") << chunking << QStringList{"SKARVEL_CHUNKING_NG=yes"} << QByteArray("1 0 SHA1|SHA1|");
        // A variable that is set but empty still overrides: the preferred type becomes empty, and
        // the upload then falls back to MD5, the first supported type. Without the variable the
        // preferred type is SHA1, as the conflict file rows show.
        QTest::newRow("checksum type empty") << checksums << QStringList{"SKARVEL_CONTENT_CHECKSUM_TYPE="}
                                             << QByteArray("0 1 |MD5|");
        // The override applies to both answers, although SHA256 is not among the types the server
        // supports.
        QTest::newRow("checksum type set") << checksums << QStringList{"SKARVEL_CONTENT_CHECKSUM_TYPE=SHA256"}
                                           << QByteArray("0 1 SHA256|SHA256|");
        QTest::newRow("conflict files off") << checksums << QStringList{"SKARVEL_UPLOAD_CONFLICT_FILES=0"}
                                            << QByteArray("0 0 SHA1|SHA1|");
        // Text that is no number acts like 0 and switches the uploads off, even though the
        // document allows them.
        QTest::newRow("conflict files not a number") << checksums << QStringList{"SKARVEL_UPLOAD_CONFLICT_FILES=abc"}
                                                     << QByteArray("0 0 SHA1|SHA1|");
        // Any number but zero switches them on, here without an entry in the document.
        QTest::newRow("conflict files on") << QByteArray("{}") << QStringList{"SKARVEL_UPLOAD_CONFLICT_FILES=2"}
                                           << QByteArray("0 1 SHA1|SHA1|");
        // Unlike for the checksum type, an empty value is treated as unset here, so the document
        // decides.
        QTest::newRow("conflict files empty") << checksums << QStringList{"SKARVEL_UPLOAD_CONFLICT_FILES="}
                                              << QByteArray("0 1 SHA1|SHA1|");
    }

    void testEnvironmentOverrides()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, env);
        QFETCH(QByteArray, expected);

        QList<QPair<QString, QString>> environment{{QStringLiteral("CAPS_JSON"), QString::fromUtf8(json)}};
        // Splits at the first "=" only, so a value may contain more of them. "NAME=" gives an
        // empty value, which several rows need as a case apart from an unset variable.
        for (const QString &assignment : env)
            environment.append({assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1)});
        QCOMPARE(Test::runSelfAsChild(environment), expected);
    }
};

int main(int argc, char *argv[])
{
    // The child run is handled before the application and the test runner exist, so that its
    // output is the answer line and no test log. QTEST_MAIN leaves no room for this step, hence
    // the handwritten main().
    if (Test::isChildRun(argc, argv))
        return runChild();
    QCoreApplication app(argc, argv);
    TestCapabilities test;
    return QTest::qExec(&test, argc, argv);
}

#include "testcapabilities.moc"
