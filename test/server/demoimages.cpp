// SPDX-License-Identifier: GPL-2.0-or-later
#include "demoimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QtEndian>

#include <algorithm>
#include <array>

// The resource lives in a static library: it registers when first asked for, once.
static void registerDemoIcons()
{
    // Q_INIT_RESOURCE declares a global symbol and does not work inside a namespace, so this call
    // sits in a function ahead of the SKV namespaces.
    Q_INIT_RESOURCE(demoicons);
}

// Has to run before any path under :/demoicons is opened or listed. actionIconSvg and iconNames
// both call it first, and repeated calls cost next to nothing.
static void initDemoIcons()
{
    // The comma expression runs the registration and yields true. As the initialiser of a
    // function-local static it is evaluated on the first call and skipped afterwards.
    static const bool registered = (registerDemoIcons(), true);
    Q_UNUSED(registered)
}

namespace SKV {
namespace Test {
namespace DemoImages {

namespace {
// Bounds in pixels for avatarPng. At the lower one, two letters still fit at scale 1: 11 columns
// in a width of 16.
constexpr int minimumSize = 16;
constexpr int maximumSize = 512;
constexpr int glyphWidth = 5;
constexpr int glyphHeight = 7;

// Rows of a 5x7 font, the leftmost pixel in bit 4.
using Glyph = std::array<quint8, glyphHeight>;
// Holds capitals, digits and the question mark. The question mark must stay in the table, because
// avatarPng draws it for a character that has no glyph here.
const QHash<QChar, Glyph> &font()
{
    static const QHash<QChar, Glyph> glyphs = {
        {QLatin1Char('A'), {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {QLatin1Char('B'), {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
        {QLatin1Char('C'), {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {QLatin1Char('D'), {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
        {QLatin1Char('E'), {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {QLatin1Char('F'), {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
        {QLatin1Char('G'), {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {QLatin1Char('H'), {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
        {QLatin1Char('I'), {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {QLatin1Char('J'), {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
        {QLatin1Char('K'), {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {QLatin1Char('L'), {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
        {QLatin1Char('M'), {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {QLatin1Char('N'), {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
        {QLatin1Char('O'), {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {QLatin1Char('P'), {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
        {QLatin1Char('Q'), {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {QLatin1Char('R'), {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
        {QLatin1Char('S'), {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {QLatin1Char('T'), {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
        {QLatin1Char('U'), {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {QLatin1Char('V'), {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
        {QLatin1Char('W'), {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {QLatin1Char('X'), {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
        {QLatin1Char('Y'), {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {QLatin1Char('Z'), {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
        {QLatin1Char('0'), {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {QLatin1Char('1'), {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
        {QLatin1Char('2'), {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {QLatin1Char('3'), {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
        {QLatin1Char('4'), {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {QLatin1Char('5'), {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
        {QLatin1Char('6'), {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {QLatin1Char('7'), {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
        {QLatin1Char('8'), {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {QLatin1Char('9'), {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
        {QLatin1Char('?'), {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    };
    return glyphs;
}

struct Rgb
{
    quint8 r, g, b;
};

// The same user id gives the same colour on each run, since the choice rests on a hash of the id
// and not on any stored state. Different users can share a colour.
Rgb colourFor(const QString &userId)
{
    static const Rgb palette[] = {{0x2f, 0x2f, 0x86}, {0x0b, 0x7a, 0x75}, {0xb8, 0x3b, 0x5e}, {0x3d, 0x7e, 0xa6},
                                  {0x8a, 0x5a, 0x00}, {0x5b, 0x8c, 0x2a}, {0x7b, 0x3f, 0x9e}, {0xc0, 0x5a, 0x1b}};
    const QByteArray hash = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Md5);
    // The cast turns a possibly signed char into 0 to 255 before the remainder picks one of the
    // eight colours: a first byte of 200 gives index 0, 203 gives index 3. Adding or reordering
    // colours changes the avatars of existing users.
    return palette[quint8(hash.at(0)) % (sizeof(palette) / sizeof(palette[0]))];
}

// The CRC-32 that PNG requires at the end of a chunk: table driven, least significant bit first,
// with the register inverted at the start and the end.
quint32 crc32(const QByteArray &data)
{
    // Built on the first call and kept. Entry n is the result of pushing the single byte n through
    // eight shift steps, so the loop below handles a byte per lookup.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// PNG stores its integers with the high byte first, whatever the host's order: 258 becomes the
// bytes 00 00 01 02.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The length field counts the data alone, while the checksum covers the type and the data. An
// empty chunk such as IEND therefore has length 0 but still a checksum over its four type letters.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray typed = type + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed));
}

// An 8-bit RGB image, rows top-down, as PNG.
QByteArray encodePng(int width, int height, const QByteArray &rgb)
{
    // PNG wants a filter byte in front of each pixel row, so the rows are copied one by one. A 16
    // x 16 image takes 16 * (1 + 48) = 784 bytes before compression.
    QByteArray raw;
    raw.reserve(height * (1 + width * 3));
    for (int y = 0; y < height; ++y) {
        raw.append('\0'); // no filter
        // The copy goes by pointer and length without a check, so rgb must hold at least width *
        // height * 3 bytes.
        raw.append(rgb.constData() + y * width * 3, width * 3);
    }
    // The header chunk must be exactly 13 bytes: four each for width and height and the five
    // appended below. Those five contain zero bytes, so their length is passed explicitly;
    // otherwise the append would stop at the first zero.
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    header.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    // qCompress puts the length before the zlib stream that PNG wants.
    const QByteArray zlib = qCompress(raw).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) + pngChunk("IEND", QByteArray());
}

// Puts the drawing on a 32 x 32 canvas. The coordinates in the icon bodies below are in these
// units.
QString svgDocument(const QString &body)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">%1</svg>").arg(body);
}

// A page with a folded corner in a colour, and a mark of its kind on it.
QString page(const QString &colour, const QString &mark)
{
    // Both values go into one arg() call, which replaces the markers in a single pass, so text
    // inside the colour or the mark is not itself searched for markers.
    return svgDocument(QStringLiteral("<path d=\"M7 2h13l7 7v21H7z\" fill=\"%1\"/><path d=\"M20 2v7h7z\" fill=\"#fff\" opacity=\".45\"/>%2")
                           .arg(colour, mark));
}

// The built-in icons, made on first use. Each name that fileTypeIconName can return needs an entry
// here or a file among the resources, or iconSvg has nothing to give for it.
const QHash<QString, QString> &icons()
{
    static const QHash<QString, QString> svgs = {
        {QStringLiteral("folder"), svgDocument(QStringLiteral("<path d=\"M2 6h11l3 3h14v19H2z\" fill=\"#0082c9\"/>"))},
        {QStringLiteral("file"), page(QStringLiteral("#969696"), QString())},
        {QStringLiteral("text"), page(QStringLiteral("#5f6d7a"), QStringLiteral("<path d=\"M10 14h12M10 18h12M10 22h8\" stroke=\"#fff\" stroke-width=\"2\"/>"))},
        {QStringLiteral("image"), page(QStringLiteral("#26a269"), QStringLiteral("<path d=\"M10 25l5-7 4 5 3-3 3 5z\" fill=\"#fff\"/>"))},
        {QStringLiteral("audio"), page(QStringLiteral("#c061cb"), QStringLiteral("<circle cx=\"14\" cy=\"23\" r=\"3\" fill=\"#fff\"/><path d=\"M16 23V13h5\" stroke=\"#fff\" stroke-width=\"2\" fill=\"none\"/>"))},
        {QStringLiteral("video"), page(QStringLiteral("#e66100"), QStringLiteral("<path d=\"M13 14v10l8-5z\" fill=\"#fff\"/>"))},
        {QStringLiteral("application-pdf"), page(QStringLiteral("#c01c28"), QStringLiteral("<path d=\"M10 16h12M10 20h12M10 24h6\" stroke=\"#fff\" stroke-width=\"2\"/>"))},
        {QStringLiteral("x-office-document"), page(QStringLiteral("#1c71d8"), QStringLiteral("<path d=\"M10 14h12M10 18h12M10 22h12\" stroke=\"#fff\" stroke-width=\"2\"/>"))},
        {QStringLiteral("x-office-spreadsheet"), page(QStringLiteral("#2ec27e"), QStringLiteral("<path d=\"M10 13h12v12H10zM10 19h12M16 13v12\" stroke=\"#fff\" stroke-width=\"1.5\" fill=\"none\"/>"))},
        {QStringLiteral("x-office-presentation"), page(QStringLiteral("#e5a50a"), QStringLiteral("<path d=\"M10 14h12v8H10z\" fill=\"#fff\"/>"))},
        {QStringLiteral("x-office-drawing"), page(QStringLiteral("#a51d2d"), QStringLiteral("<circle cx=\"16\" cy=\"19\" r=\"5\" fill=\"#fff\"/>"))},
        {QStringLiteral("notifications"), svgDocument(QStringLiteral("<path d=\"M16 4a8 8 0 0 1 8 8v7l3 4H5l3-4v-7a8 8 0 0 1 8-8zM13 25h6a3 3 0 0 1-6 0z\" fill=\"#0082c9\"/>"))},
    };
    return svgs;
}

// The activity icons are the program's own, as a real server's are drawn icons of that kind.
QByteArray actionIconSvg(const QString &name)
{
    // The resource must be registered before the file is opened, or the open fails and the name
    // looks unknown.
    initDemoIcons();
    QFile file(QStringLiteral(":/demoicons/") + name + QStringLiteral(".svg"));
    // A name with a slash is refused before the file is opened, so a lookup stays directly within
    // the icon folder. An empty result means not found, and iconSvg then turns to the built-in
    // icons.
    return !name.contains(QLatin1Char('/')) && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Takes the first letter or digit of each word, skipping punctuation in front of it: "(bob) smith"
// gives "BS". A word without any, such as a lone dash, adds nothing.
QString initials(const QString &displayName)
{
    QString letters;
    for (const QString &word : displayName.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const auto first = std::find_if(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); });
        if (first != word.cend())
            letters += first->toUpper();
        // Later words are ignored once there are two letters: "Ann Bea Cat" gives "AB".
        if (letters.size() == 2)
            break;
    }
    return letters.isEmpty() ? QStringLiteral("?") : letters;
}

// Fills a square with the user's colour, then paints the initials in white as enlarged 5 x 7 font
// pixels and encodes the result. It uses no font system or painter, so it needs no display.
QByteArray avatarPng(const QString &userId, const QString &displayName, int size)
{
    // The clamp also bounds the memory: at 512 pixels the buffer is 786432 bytes. Zero and
    // negative sizes become 16.
    size = std::clamp(size, minimumSize, maximumSize);
    const Rgb background = colourFor(userId);
    QByteArray rgb(size * size * 3, '\0');
    for (int i = 0; i < size * size; ++i) {
        rgb[3 * i] = char(background.r);
        rgb[3 * i + 1] = char(background.g);
        rgb[3 * i + 2] = char(background.b);
    }
    const QString text = initials(displayName);
    // Each letter takes its width plus one blank column, and the blank after the last one is
    // dropped: 5 columns for one letter, 11 for two. initials() returns at least one character, so
    // this is not zero when used as a divisor below.
    const int columns = text.size() * (glyphWidth + 1) - 1;
    // The letters take about half the picture's height, and never more than most of its width.
    const int scale = std::max(1, std::min(size / 2 / glyphHeight, size * 3 / 4 / columns));
    // Centres the text. With two letters at size 64, the scale is min(64 / 2 / 7, 48 / 11) = 4, so
    // the text is 44 x 28 pixels and starts at left 10, top 18.
    const int left = (size - columns * scale) / 2;
    const int top = (size - glyphHeight * scale) / 2;
    for (int index = 0; index < text.size(); ++index) {
        // Letters outside the table, such as accented ones, are drawn as a question mark.
        const Glyph glyph = font().value(text.at(index), font().value(QLatin1Char('?')));
        for (int row = 0; row < glyphHeight; ++row) {
            for (int column = 0; column < glyphWidth; ++column) {
                // Column 0 tests bit 4 and column 4 tests bit 0, matching the bit order of the
                // font rows.
                if (!(glyph[row] & (0x10 >> column)))
                    continue;
                // Top left corner of the enlarged font pixel. At size 64 with scale 4, the second
                // letter starts at 10 + 6 * 4 = 34.
                const int x0 = left + (index * (glyphWidth + 1) + column) * scale;
                const int y0 = top + row * scale;
                // Paints a square of scale x scale pixels, one row at a time. Nothing checks the
                // bounds here: the limits on the scale above keep the text within the picture.
                for (int y = y0; y < y0 + scale; ++y)
                    std::fill_n(rgb.data() + (y * size + x0) * 3, scale * 3, char(0xff));
            }
        }
    }
    return encodePng(size, size, rgb);
}

// Lists the built-in names first, in the hash's arbitrary order, then the resource files. A name
// present in both appears twice.
QStringList iconNames()
{
    initDemoIcons();
    QStringList names = icons().keys();
    // Cutting four characters removes ".svg", so the resource folder must hold nothing but files
    // with that ending.
    for (const QString &file : QDir(QStringLiteral(":/demoicons")).entryList())
        names.append(file.chopped(4));
    return names;
}

// A resource file wins over a built-in icon of the same name. A name found in neither gives an
// empty array, which the icon routes turn into a 404.
QByteArray iconSvg(const QString &name)
{
    const QByteArray action = actionIconSvg(name);
    return action.isEmpty() ? icons().value(name).toUtf8() : action;
}

// Tests run from the specific to the general, and the first match wins. The inheritance tests
// follow parent types, so a subtype of a listed type gets that type's icon.
QString fileTypeIconName(const QString &mimeType, bool isFolder)
{
    if (isFolder)
        return QStringLiteral("folder");
    // A type the database does not know is invalid and fails each inheritance test, but the prefix
    // test on the text below can still place it: an unknown "video/..." type gets the video icon.
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    const auto inherits = [&type](const char *parent) { return type.isValid() && type.inherits(QLatin1String(parent)); };
    if (inherits("application/pdf"))
        return QStringLiteral("application-pdf");
    if (inherits("application/vnd.oasis.opendocument.text") || inherits("application/msword")
        || inherits("application/vnd.openxmlformats-officedocument.wordprocessingml.document"))
        return QStringLiteral("x-office-document");
    if (inherits("application/vnd.oasis.opendocument.spreadsheet") || inherits("application/vnd.ms-excel")
        || inherits("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"))
        return QStringLiteral("x-office-spreadsheet");
    if (inherits("application/vnd.oasis.opendocument.presentation") || inherits("application/vnd.ms-powerpoint")
        || inherits("application/vnd.openxmlformats-officedocument.presentationml.presentation"))
        return QStringLiteral("x-office-presentation");
    if (inherits("application/vnd.oasis.opendocument.graphics"))
        return QStringLiteral("x-office-drawing");
    // Must come before the text test: image/svg+xml descends from text/plain through XML and would
    // otherwise get the text icon.
    for (const char *kind : {"image", "audio", "video"}) {
        if (mimeType.startsWith(QLatin1String(kind) + QLatin1Char('/')))
            return QLatin1String(kind);
    }
    if (inherits("text/plain"))
        return QStringLiteral("text");
    return QStringLiteral("file");
}

} // namespace DemoImages
} // namespace Test
} // namespace SKV
