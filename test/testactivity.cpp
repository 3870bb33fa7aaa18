// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's activity record: one server JSON entry read into an Activity, the actions, the
// server's file-type icons, and what QML reads of an action.
#include "account.h"
#include "activity.h"
#include "qmlwarningguard.h"
#include "skarvelgui.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The path inside a server, without host or installation folder. The preview rows put the
// account's full URL in front of it.
const QString iconFolder = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");

// Needs no server, because these tests only read JSON. The test account's URL has both a port and
// a path, so that expected values show which of them is kept.
AccountPtr makeAccount(const QString &url)
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

// JSON written with single quotes, which keeps the fixtures readable.
QJsonObject parse(QByteArray json)
{
    // Replaces every single quote, so fixture texts cannot contain an apostrophe. Invalid JSON
    // gives an empty object instead of an error, so a typing mistake shows up as fields that are
    // missing.
    return QJsonDocument::fromJson(json.replace('\'', '"')).object();
}

QString parameterName(const Activity &activity, const QString &key)
{
    // A missing key, or a value of another type, gives a default parameter and so an empty name.
    return activity.subjectRichParameters.value(key).value<RichSubjectParameter>().name;
}
} // namespace

// All tests share this one account and only read from it. Each test builds its own activities, so
// their order does not matter.
class TestActivity : public QObject
{
    Q_OBJECT

    AccountPtr _account = makeAccount(QStringLiteral("https://cloud.example:8443/cloud"));

private Q_SLOTS:
    void emptyObject()
    {
        // Every field is optional: an empty entry must still give a usable activity with defaults,
        // and its link stays empty instead of pointing at the server.
        const Activity activity = Activity::fromActivityJson({}, _account);
        QCOMPARE(activity.type, Activity::ActivityType);
        QCOMPARE(activity.id, 0);
        // User, host and port, but not the account's path. It comes from the account, so it is set
        // even though the entry is empty.
        QCOMPARE(activity.accName, QStringLiteral("alice@cloud.example:8443"));
        QVERIFY(activity.subject.isEmpty() && activity.file.isEmpty() && activity.icon.isEmpty());
        QVERIFY(activity.link.isEmpty());
        QVERIFY(activity.dateTime.isNull());
        QVERIFY(activity.previews.isEmpty() && activity.links.isEmpty());
        QVERIFY(!activity.isCurrentUserFileActivity && !activity.isMultiObjectActivity);
    }

    void fields()
    {
        const Activity activity = Activity::fromActivityJson(
            parse(R"({'activity_id': 42, 'type': 'file_created', 'user': 'alice', 'object_type': 'files',
                      'object_id': 17, 'object_name': '/Docs/a.txt', 'subject': 'You created a.txt',
                      'message': 'm', 'datetime': '2026-12-14T10:00:00+00:00', 'icon': 'https://x/i.svg',
                      'objects': {'17': '/Docs/a.txt', '18': '/Docs/b.txt'}})"),
            _account);
        QCOMPARE(activity.id, 42);
        QCOMPARE(activity.fileAction, QStringLiteral("file_created"));
        QCOMPARE(activity.objectId, 17);
        QCOMPARE(activity.file, QStringLiteral("/Docs/a.txt"));
        // One JSON value, object_name, fills both fields.
        QCOMPARE(activity.objectName, activity.file);
        QCOMPARE(activity.dateTime, QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC));
        // True because the entry's user is the account's own and the object is a file. The chat
        // entry below keeps the object type and changes the user, which is enough to make it
        // false.
        QVERIFY(activity.isCurrentUserFileActivity);
        // Two entries in objects make it a multi-object activity; the single entry further down
        // does not.
        QVERIFY(activity.isMultiObjectActivity);

        // A chat token with a message id, another user, one object.
        const Activity chat = Activity::fromActivityJson(
            parse(R"({'object_id': 'abc/12', 'object_type': 'files', 'user': 'bob', 'objects': {'1': 'x'}})"), _account);
        // The id is text and not a number, so it reads as 0 and not as the 12 after the slash.
        QCOMPARE(chat.objectId, 0);
        QVERIFY(!chat.isCurrentUserFileActivity);
        QVERIFY(!chat.isMultiObjectActivity);
    }

    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QUrl>("expected");
        // Only scheme, host and port are taken from the account; its /cloud folder is left out.
        // The whole link becomes the path, so the question mark and the hash are encoded as %3F
        // and %23 and do not start a query or a fragment.
        QTest::newRow("bare path: the account's origin, not its path")
            << "/apps/files/?dir=/Docs#top" << QUrl(QStringLiteral("https://cloud.example:8443/apps/files/%3Fdir=/Docs%23top"));
        QTest::newRow("absolute elsewhere") << "http://other.example:81/x" << QUrl(QStringLiteral("http://other.example:81/x"));
        // The account's port 8443 must not be added to another host's link.
        QTest::newRow("absolute elsewhere without port") << "https://other.example/x" << QUrl(QStringLiteral("https://other.example/x"));
        // An empty link stays an empty URL and does not become the account's origin.
        QTest::newRow("empty") << "" << QUrl();
    }
    void links()
    {
        QFETCH(QString, link);
        QFETCH(QUrl, expected);
        const Activity activity = Activity::fromActivityJson({{QStringLiteral("link"), link}}, _account);
        QCOMPARE(activity.link, expected);
    }

    void richSubjects_data()
    {
        QTest::addColumn<QByteArray>("subjectRich");
        QTest::addColumn<QString>("display");
        // Shared by the rows below. The server sends a rich subject as an array of two: the text
        // with its placeholders, then the parameters by name.
        const QByteArray parameters = R"({'user': {'type': 'user', 'id': 'bob', 'name': 'Bob'},
                                          'file': {'type': 'file', 'id': '9', 'name': 'a.txt', 'path': 'Docs/a.txt'}})";
        QTest::newRow("two replaced") << R"(['{user} shared {file}', )" + parameters + "]" << "Bob shared a.txt";
        // A well-formed placeholder without a parameter is replaced by nothing, and the space
        // before it stays.
        QTest::newRow("missing parameter") << R"(['{user} shared {other}', )" + parameters + "]" << "Bob shared ";
        QTest::newRow("twice") << R"(['{file} and {file}', )" + parameters + "]" << "a.txt and a.txt";
        // A name with a hyphen is not taken as a placeholder, so the text stays as written, braces
        // included. A missing parameter, in contrast, disappears.
        QTest::newRow("not a key") << R"(['{us-er} shared {file}', )" + parameters + "]" << "{us-er} shared a.txt";
        // Without the second element nothing is shown at all, not even the raw text.
        QTest::newRow("too short") << QByteArray(R"(['{user}'])") << "";
    }
    void richSubjects()
    {
        QFETCH(QByteArray, subjectRich);
        QFETCH(QString, display);
        const Activity activity = Activity::fromActivityJson(parse(R"({'subject_rich': )" + subjectRich + "}"), _account);
        QCOMPARE(activity.subjectDisplay, display);
    }

    void richSubjectParameters()
    {
        const Activity activity = Activity::fromActivityJson(
            parse(R"({'subject_rich': ['{a}', {'a': {'type': 'file', 'id': '9', 'name': 'a.txt', 'path': 'Docs/a.txt',
                                                        'link': '/f/9'}}]})"),
            _account);
        // The text is kept with its placeholders next to the filled-in version, so a view can
        // still tell which part belongs to which parameter.
        QCOMPARE(activity.subjectRich, QStringLiteral("{a}"));
        const auto parameter = activity.subjectRichParameters.value(QStringLiteral("a")).value<RichSubjectParameter>();
        QCOMPARE(parameter.type, QStringLiteral("file"));
        QCOMPARE(parameter.id, QStringLiteral("9"));
        QCOMPARE(parameter.path, QStringLiteral("Docs/a.txt"));
        // Parameter links follow the same rule as the activity's own link: the account's origin
        // without its /cloud path.
        QCOMPARE(parameter.link, QUrl(QStringLiteral("https://cloud.example:8443/f/9")));
    }

    void calendarTakesTheFirstParameterLink()
    {
        const Activity activity = Activity::fromActivityJson(
            parse(R"({'object_type': 'calendar', 'subject_rich': ['{a} {b} {c}', {
                        'a': {'name': 'A'}, 'b': {'name': 'B', 'link': '/cal/b'}, 'c': {'name': 'C', 'link': '/cal/c'}}]})"),
            _account);
        // The entry has no link of its own. Parameter a has none either, so b supplies it, and the
        // link of c does not replace it.
        QCOMPARE(activity.link, QUrl(QStringLiteral("https://cloud.example:8443/cal/b")));
        // Finding the link must not end the reading early: the parameters after b are still
        // stored.
        QCOMPARE(parameterName(activity, QStringLiteral("c")), QStringLiteral("C"));
    }

    void previews_data()
    {
        QTest::addColumn<QByteArray>("preview");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isMimeTypeIcon");
        // The thumbnail is replaced by a file-type icon and the flag is set, although the entry
        // does not mention it. Unlike links, the icon address keeps the account's /cloud path.
        QTest::newRow("text") << QByteArray(R"({'mimeType': 'text/markdown', 'source': '/thumb'})")
                              << "https://cloud.example:8443/cloud" + iconFolder + "text.svg" << true;
        // The server says false here, but the source is replaced by an icon, so the flag has to
        // become true.
        QTest::newRow("pdf") << QByteArray(R"({'mimeType': 'application/pdf', 'source': '/thumb', 'isMimeTypeIcon': false})")
                             << "https://cloud.example:8443/cloud" + iconFolder + "application-pdf.svg" << true;
        // Images keep the source they came with, and the flag is taken from the server as it is.
        QTest::newRow("image keeps its own") << QByteArray(R"({'mimeType': 'image/png', 'source': '/thumb', 'isMimeTypeIcon': true})")
                                             << "/thumb" << true;
        // Neither text nor PDF, so the source stays. The flag is missing in the entry and reads as
        // false.
        QTest::newRow("thumbnail") << QByteArray(R"({'mimeType': 'video/mp4', 'source': '/thumb'})") << "/thumb" << false;
    }
    void previews()
    {
        QFETCH(QByteArray, preview);
        QFETCH(QString, source);
        QFETCH(bool, isMimeTypeIcon);
        const Activity activity = Activity::fromActivityJson(parse(R"({'previews': [)" + preview + "]}"), _account);
        QCOMPARE(activity.previews.size(), 1);
        QCOMPARE(activity.previews.first().source, source);
        QCOMPARE(activity.previews.first().isMimeTypeIcon, isMimeTypeIcon);
    }

    void previewFields()
    {
        const Activity activity = Activity::fromActivityJson(
            parse(R"({'previews': [{'link': 'l', 'mimeType': 'image/png', 'fileId': 7, 'view': 'files', 'filename': 'a.png'},
                                   {'fileId': '7'}]})"),
            _account);
        QCOMPARE(activity.previews.size(), 2);
        const PreviewData &first = activity.previews.first();
        QCOMPARE(first.link, QStringLiteral("l"));
        QCOMPARE(first.fileId, 7);
        QCOMPARE(first.view, QStringLiteral("files"));
        QCOMPARE(first.filename, QStringLiteral("a.png"));
        // A file id sent as text is not converted: the string 7 reads as 0, while the number 7
        // above is kept.
        QCOMPARE(activity.previews.last().fileId, 0);
    }

    void borderedIcons_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("withPreview");
        QTest::newRow("add") << "https://x/img/add-color.svg" << "qrc:///client/theme/colored/add-bordered.svg";
        QTest::newRow("delete") << "https://x/img/delete-color.svg" << "qrc:///client/theme/colored/delete-bordered.svg";
        QTest::newRow("change") << "https://x/img/change.svg" << "qrc:///client/theme/colored/change-bordered.svg";
        // Only the add, delete and change icons have a bordered version. Any other address passes
        // through unchanged, with or without a preview.
        QTest::newRow("other") << "https://x/img/comment.svg" << "https://x/img/comment.svg";
    }
    void borderedIcons()
    {
        QFETCH(QString, icon);
        QFETCH(QString, withPreview);
        QJsonObject json{{QStringLiteral("icon"), icon}};
        // Without a preview the server's icon is kept in every row. The same entry is read again
        // below with a preview added, so the preview alone makes the difference.
        QCOMPARE(Activity::fromActivityJson(json, _account).icon, icon);
        json.insert(QStringLiteral("previews"), QJsonArray{QJsonObject{{QStringLiteral("mimeType"), QStringLiteral("image/png")}}});
        QCOMPARE(Activity::fromActivityJson(json, _account).icon, withPreview);
    }

    void actions()
    {
        const Activity activity = Activity::fromActivityJson(
            parse(R"({'actions': [{'label': 'Mark%20read', 'link': 'https://x/a', 'type': 'DELETE', 'primary': true},
                                  {'label': 'Open', 'type': 'WEB'}]})"),
            _account);
        QCOMPARE(activity.links.size(), 2);
        const ActivityLink &first = activity.links.first();
        // The label arrives percent-encoded and is decoded for display.
        QCOMPARE(first.label, QStringLiteral("Mark read"));
        QCOMPARE(first.link, QStringLiteral("https://x/a"));
        QCOMPARE(first.verb, QByteArray("DELETE"));
        QVERIFY(first.primary);
        // The second action does not say whether it is primary, which counts as no.
        QVERIFY(!activity.links.last().primary);
        QVERIFY(first.imageSource.isEmpty() && first.imageSourceHovered.isEmpty());
    }

    void equality()
    {
        Activity a = Activity::fromActivityJson(parse(R"({'activity_id': 5, 'subject': 'one'})"), _account);
        Activity b = Activity::fromActivityJson(parse(R"({'activity_id': 5, 'subject': 'two', 'link': '/x'})"), _account);
        // Subject and link differ, yet the two are equal, so the same entry read again with other
        // texts is recognised as the one already known.
        QCOMPARE(a, b);
        // The list search uses the same comparison, so it finds an entry by identity and not by
        // content.
        QVERIFY(ActivityList{a}.contains(b));
        b.type = Activity::NotificationType;
        QVERIFY(a != b);
        // Copying first restores the type, so the account name is the only difference left. The
        // same id on two accounts means two activities.
        b = a;
        b.accName = QStringLiteral("bob@cloud.example:8443");
        QVERIFY(a != b);
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        QTest::newRow("text") << "text/x-csrc" << "text.svg";
        QTest::newRow("image") << "image/png" << "image.svg";
        QTest::newRow("audio") << "audio/ogg" << "audio.svg";
        QTest::newRow("video") << "video/mp4" << "video.svg";
        QTest::newRow("document") << "application/vnd.oasis.opendocument.text" << "x-office-document.svg";
        QTest::newRow("drawing") << "application/vnd.oasis.opendocument.graphics" << "x-office-drawing.svg";
        QTest::newRow("presentation") << "application/vnd.ms-powerpoint" << "x-office-presentation.svg";
        // Spreadsheets have no icon of their own here and share the one for documents, unlike
        // drawings and presentations.
        QTest::newRow("spreadsheet: the document icon")
            << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" << "x-office-document.svg";
        QTest::newRow("pdf") << "application/pdf" << "application-pdf.svg";
        QTest::newRow("other") << "application/zip" << "file.svg";
        // An unknown name gives an invalid MIME type. It must still lead to the general file icon
        // and not to an empty path.
        QTest::newRow("unknown name") << "no/such-type" << "file.svg";
    }
    void fileTypeIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        QCOMPARE(Activity::relativeServerFileTypeIconPath(QMimeDatabase().mimeTypeForName(mimeType)), iconFolder + icon);
    }

    void qmlReadsTheVerbAsText()
    {
        QQmlEngine engine;
        // Declared after the engine, so it is destroyed first and never outlives the engine it was
        // given.
        QmlWarningGuard guard(&engine);
        // Has to run before the component is created, because the QML text imports the module and
        // uses the Activity enum from it.
        registerTrayQmlTypes();
        ActivityLink link;
        // The field holds bytes, while the QML below compares with three equals signs and no
        // conversion. The result is true only if QML gets the verb as a string.
        link.verb = "REPLY";
        // The link is copied into the variant here, so the verb has to be set before this line.
        engine.rootContext()->setContextProperty(QStringLiteral("testLink"), QVariant::fromValue(link));
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\nimport example.vantora.desktopclient 1.0\n"
                          "QtObject { property bool isReply: testLink.verb === \"REPLY\";"
                          " property int activityType: Activity.NotificationType }",
                          QUrl());
        // The caller owns what create() returns. The pointer is declared after the engine and the
        // component, so the object is deleted before both. A null result means that the QML did
        // not load, and the next line then prints the reason.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(object->property("isReply").toBool());
        QCOMPARE(object->property("activityType").toInt(), int(Activity::NotificationType));
    }
};

// Provides main() with the application object. The moc file below is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_MAIN(TestActivity)
#include "testactivity.moc"
