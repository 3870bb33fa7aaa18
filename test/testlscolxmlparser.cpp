// SPDX-License-Identifier: GPL-2.0-or-later
// Reading multi-status listings: names, normalisation, good and bad propstat blocks, sizes and
// file ids, and the replies that end a listing with an error.
#include "lscolxmlparser.h"

#include <QSignalSpy>
#include <QTest>

using namespace SKV;

namespace {

const QString folder = QStringLiteral("/remote.php/dav/files/alice/Docs");

QByteArray response(const QByteArray &href, const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props + "</d:prop><d:status>" + status
        + "</d:status></d:propstat></d:response>\n";
}

QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">\n" + responses
        + "</d:multistatus>\n";
}

// Carries no size or file id, so it adds nothing to infos; testNames relies on that when it counts
// them. The href ends in a slash, but the reported name does not.
const QByteArray folderEntry = response("/remote.php/dav/files/alice/Docs/", "<d:resourcetype><d:collection/></d:resourcetype>");

// ok is the return value of parse() and finishedWithoutError records the signal; they are kept
// apart so that tests can check that the two agree. The same index in names and properties means
// the same entry.
struct Listing
{
    bool ok = false;
    QStringList names;
    QList<QMap<QString, QString>> properties;
    QStringList subfolders;
    bool finishedWithoutError = false;
    QHash<QString, ExtraFolderInfo> infos;
};

// The lambdas run synchronously inside parser.parse(), so listing is complete when it returns.
// They must be connected first, or the entries would be missed. infos is filled through the
// pointer, not by a signal.
Listing parse(const QByteArray &xml, const QString &expected = folder)
{
    Listing listing;
    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const QMap<QString, QString> &props) {
        listing.names.append(name);
        listing.properties.append(props);
    });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &items) { listing.subfolders = items; });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, [&] { listing.finishedWithoutError = true; });
    listing.ok = parser.parse(xml, &listing.infos, expected);
    return listing;
}

} // namespace

class TestLsColXMLParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testListing()
    {
        const QByteArray xml = multistatus(folderEntry
            + response("/remote.php/dav/files/alice/Docs/Sub/", "<d:resourcetype><d:collection/></d:resourcetype><sk:size>1234</sk:size><sk:fileid>77</sk:fileid>")
            + response("/remote.php/dav/files/alice/Docs/a.txt",
                "<d:resourcetype/><d:getetag>\"e1\"</d:getetag><sk:size>12x</sk:size><sk:share-types><sk:share-type>0</sk:share-type></sk:share-types>"));
        const Listing l = parse(xml);
        QVERIFY(l.ok);
        QVERIFY(l.finishedWithoutError);
        QCOMPARE(l.names, (QStringList { folder, folder + "/Sub", folder + "/a.txt" }));
        QCOMPARE(l.subfolders, (QStringList { folder + "/", folder + "/Sub/" }));
        // infos keeps the trailing slash that the href had, while names drops it, so a folder's
        // name cannot always be used as the key here.
        QCOMPARE(l.infos.value(folder + "/Sub/").size, 1234);
        QCOMPARE(l.infos.value(folder + "/Sub/").fileId, QByteArray("77"));
        // 12x is not a number, so the size reads -1 rather than 12.
        QCOMPARE(l.infos.value(folder + "/a.txt").size, -1);
        QCOMPARE(l.properties[2].value("getetag"), QString("\"e1\""));
        // Nested elements come back as text with their prefix dropped: sk:share-type becomes
        // share-type.
        QCOMPARE(l.properties[2].value("share-types"), QString("<share-type>0</share-type>"));
        QCOMPARE(l.properties[2].value("resourcetype"), QString());
    }

    // The 404 block leaves no checksums key at all, not even an empty one, so the map for f holds
    // just the etag. The status match is case-sensitive: with http/1.1 in lower case, g is still
    // reported but has no properties.
    void testBadPropstatIgnored()
    {
        const QByteArray entry = "<d:response><d:href>/remote.php/dav/files/alice/Docs/f</d:href>"
                                 "<d:propstat><d:prop><d:getetag>e</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                 "<d:propstat><d:prop><sk:checksums/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                                 "</d:response>";
        const QByteArray lowerCase = response("/remote.php/dav/files/alice/Docs/g", "<d:getetag>x</d:getetag>", "http/1.1 200 OK");
        const Listing l = parse(multistatus(folderEntry + entry + lowerCase));
        QVERIFY(l.ok);
        QCOMPARE(l.properties[1], (QMap<QString, QString> { { "getetag", "e" } }));
        QVERIFY(l.properties[2].isEmpty());
    }

    // Names are decoded once: %C3%A4 becomes ä, %20 a blank and 100%25 becomes 100%. Double
    // slashes and a plain single-dot segment are normalised away. An encoded slash or dot, a
    // dot-dot segment or a NUL could make the name stand for a different path, so those entries
    // are refused.
    void testNames_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QString>("name"); // null: the entry is refused, the listing goes on

        QTest::newRow("utf-8") << QByteArray("/remote.php/dav/files/alice/Docs/%C3%A4%20%E2%82%AC.txt") << folder + "/ä €.txt";
        QTest::newRow("double slash") << QByteArray("/remote.php/dav/files/alice//Docs/x") << folder + "/x";
        QTest::newRow("dot segment") << QByteArray("/remote.php/dav/files/alice/./Docs/x") << folder + "/x";
        QTest::newRow("percent sign") << QByteArray("/remote.php/dav/files/alice/Docs/100%25") << folder + "/100%";
        QTest::newRow("encoded slash") << QByteArray("/remote.php/dav/files/alice/Docs/a%2Fb") << QString();
        QTest::newRow("encoded dot") << QByteArray("/remote.php/dav/files/alice/Docs/%2E") << QString();
        QTest::newRow("encoded dot dot") << QByteArray("/remote.php/dav/files/alice/Docs/%2E%2E") << QString();
        QTest::newRow("dot dot") << QByteArray("/remote.php/dav/files/alice/Docs/x/..") << QString();
        QTest::newRow("nul") << QByteArray("/remote.php/dav/files/alice/Docs/a%00b") << QString();
    }

    void testNames()
    {
        QFETCH(QByteArray, href);
        QFETCH(QString, name);
        const QByteArray after = response("/remote.php/dav/files/alice/Docs/z", "<sk:size>5</sk:size>");
        // The tested entry is a collection with a size, so if it were wrongly let through it would
        // show up in subfolders and infos as well as in names.
        const Listing l = parse(multistatus(folderEntry + response(href, "<sk:size>3</sk:size><d:resourcetype><d:collection/></d:resourcetype>") + after));
        QVERIFY(l.ok);
        if (name.isNull()) {
            QCOMPARE(l.names, (QStringList { folder, folder + "/z" }));
            QCOMPARE(l.subfolders, QStringList { folder + "/" });
            // The one info left is that of z, with size 5.
            QCOMPARE(l.infos.size(), 1);
        } else {
            QCOMPARE(l.names, (QStringList { folder, name, folder + "/z" }));
            QCOMPARE(l.infos.value(name).size, 3);
        }
    }

    // Entries are signalled while the XML is being read, so those ahead of the error have already
    // gone out; entriesBefore is their number.
    void testErrors_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("entriesBefore");

        QTest::newRow("full url") << multistatus(response("http://127.0.0.1/remote.php/dav/files/alice/Docs/", "")) << 0;
        QTest::newRow("other folder") << multistatus(folderEntry + response("/remote.php/dav/files/bob/x", "")) << 1;
        // Docs2 begins with the text Docs, so a plain prefix comparison would accept it; the match
        // has to end at a slash.
        QTest::newRow("sibling with same prefix") << multistatus(folderEntry + response("/remote.php/dav/files/alice/Docs2/x", "")) << 1;
        // Chopping five characters removes "tus>" and the newline, which leaves a broken end tag
        // after one complete entry.
        QTest::newRow("malformed") << QByteArray(multistatus(folderEntry).chopped(5)) + "<d:response>" << 1;
        QTest::newRow("no multistatus") << QByteArray("<?xml version=\"1.0\"?><html><body>login</body></html>") << 0;
    }

    // On failure neither the subfolders nor the finishing signal arrive, so a receiver must not
    // take the names it already got for a full listing.
    void testErrors()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, entriesBefore);
        const Listing l = parse(xml);
        QVERIFY(!l.ok);
        QCOMPARE(l.names.size(), entriesBefore);
        QVERIFY(!l.finishedWithoutError);
        QVERIFY(l.subfolders.isEmpty());
    }

    // The wrapper does not declare the d prefix, which strict namespace handling would reject; the
    // parser must still recognise the elements.
    void testUndeclaredDavPrefix()
    {
        const QByteArray xml = "<d:multistatus>" + folderEntry + "</d:multistatus>";
        const Listing l = parse(xml);
        QVERIFY(l.ok);
        QCOMPARE(l.names, QStringList { folder });
    }
};

QTEST_GUILESS_MAIN(TestLsColXMLParser)
#include "testlscolxmlparser.moc"
