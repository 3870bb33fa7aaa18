// SPDX-License-Identifier: GPL-2.0-or-later
// Telling SVG documents from raster data by the root element, wherever the prolog lets it start.
#include "svgsniffer.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace SKV;

namespace {
// The SVG body shared by the positive rows, which put different prologs in front of it. It
// declares the SVG namespace itself, so it is complete without any prolog.
const QByteArray root = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"8\" height=\"16\"/></svg>";

QByteArray png()
{
    // QImage needs no GUI application, which is why QTEST_GUILESS_MAIN is enough here.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray data;
    QBuffer buffer(&data);
    image.save(&buffer, "PNG");
    return data;
}
// With its byte-order mark.
QByteArray utf16le(const QString &text)
{
    // The length is passed explicitly. FF FE marks little-endian, so the low byte of each unit
    // goes first: '<' (U+003C) becomes 3C 00.
    QByteArray data("\xFF\xFE", 2);
    for (const QChar c : text) {
        data.append(char(c.unicode() & 0xff));
        data.append(char(c.unicode() >> 8));
    }
    return data;
}
} // namespace

class TestSvgSniffer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isSvg_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("svg");

        const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
        // 2000 bytes of filler push the root element beyond any short prefix of the data.
        const QByteArray longComment = "<!-- " + QByteArray(2000, 'x') + " -->\n";
        // The internal subset contains '>' characters and a commented "<svg>" before its closing
        // "]>", so neither the first '>' nor the first "<svg" marks the real end of the prolog.
        const QByteArray doctype = "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
                                   "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n  <!ENTITY filler \""
            + QByteArray(1000, 'y') + "\">\n  <!-- <svg> in a comment of the subset -->\n]>\n";

        QTest::newRow("bare root") << root << true;
        QTest::newRow("white space before the root") << "\n  \t" + root << true;
        QTest::newRow("declaration") << declaration + root << true;
        QTest::newRow("long comment after the declaration") << declaration + longComment + root << true;
        QTest::newRow("doctype with a long internal subset") << declaration + doctype + root << true;
        QTest::newRow("processing instruction") << declaration + "<?xml-stylesheet href=\"a.css\" type=\"text/css\"?>\n" + root << true;
        QTest::newRow("utf-8 byte-order mark") << "\xEF\xBB\xBF" + declaration + root << true;
        QTest::newRow("utf-16 with byte-order mark")
            << utf16le(QString::fromLatin1("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + longComment + root))
            << true;
        QTest::newRow("prefixed root") << declaration + "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"/>" << true;

        QTest::newRow("png") << png() << false;
        // Valid PNG bytes come first, so the tag after them must not count.
        QTest::newRow("png that mentions svg") << png() + "<svg>" << false;
        // The outermost element decides: the nested svg is well formed and namespaced, yet the
        // answer is false.
        QTest::newRow("another root with svg inside") << QByteArray("<html><svg xmlns=\"http://www.w3.org/2000/svg\"/></html>") << false;
        QTest::newRow("svg only in a comment") << QByteArray("<!-- <svg> --><img/>") << false;
        QTest::newRow("text") << QByteArray("not an image") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void isSvg()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, svg);
        QCOMPARE(SvgSniffer::isSvg(data), svg);
    }
};

QTEST_GUILESS_MAIN(TestSvgSniffer)
#include "testsvgsniffer.moc"
