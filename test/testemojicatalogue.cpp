// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in emoji table: its categories, list sizes, composition, text and name rules,
// checked against the Unicode data files that Debian's unicode-data installs.
#include "emoji.h"
#include "emojicategoriesmodel.h"
#include "emojimodel.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace SKV;

namespace {

// Read at the top of main, before any application object exists.
int listSizesBeforeMain = -1;

using CodePoints = QVector<uint>;

// The order is part of the checks: name i belongs to row i + 1 of the categories model, because
// row 0 is the history, and to element i of the sizes in sizesAndComposition. Moving a name means
// moving its counterparts too.
const QStringList listNames{"people", "nature", "food", "activity", "travel", "objects", "symbols", "flags"};

// The name has to be one of listNames. For another key value() gives a null pointer, and the
// return statement dereferences it.
const QVariantList &list(const QString &name)
{
    // The map holds the addresses of the static lists, not copies, so it does not matter whether a
    // list is already filled when the first call builds it.
    static const QHash<QString, const QVariantList *> lists{{"people", &EmojiModel::people},
        {"nature", &EmojiModel::nature}, {"food", &EmojiModel::food}, {"activity", &EmojiModel::activity},
        {"travel", &EmojiModel::travel}, {"objects", &EmojiModel::objects}, {"symbols", &EmojiModel::symbols},
        {"flags", &EmojiModel::flags}};
    return *lists.value(name);
}

// The position counts from 0 within the one list and has to be below its size. Tests that name a
// position thereby fix the order of the table, not just its content.
Emoji at(const QString &listName, int position)
{
    return list(listName).at(position).value<Emoji>();
}

// A QString counts UTF-16 units, so U+1F600 has size 2 there but is one element here. The size
// checks in the tests below mean code points.
CodePoints codePoints(const QString &text)
{
    return text.toUcs4();
}

// Entries come list by list in the order of listNames, each list from its first position on, so a
// duplicate found in this sequence may lie in two different lists.
QVector<Emoji> allEntries()
{
    QVector<Emoji> all;
    for (const QString &name : listNames) {
        for (const QVariant &entry : list(name))
            all.append(entry.value<Emoji>());
    }
    return all;
}

// These are the 26 regional indicator symbols for A to Z. A flag is a pair of them.
bool isRegionalIndicator(uint c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// These are the five skin tone modifiers, which follow the base code point they colour.
bool isTone(uint c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

// Each code point has to be a regional indicator, since the letter is its distance from U+1F1E6.
// For example 0x1F1E9 and 0x1F1EA are 3 and 4 places on and give "de".
QString regionCode(const CodePoints &cps)
{
    QString code;
    for (uint c : cps)
        code += QChar(char16_t('a' + (c - 0x1F1E6)));
    return code;
}

// Lines "<range>; <value>" of a Unicode data file, the ranges expanded.
QHash<uint, QString> readProperty(const QString &fileName)
{
    QHash<uint, QString> values;
    QFile file(fileName);
    // A file that cannot be opened yields an empty hash. unicodeOracle takes that as the sign that
    // the data package is absent.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    while (!file.atEnd()) {
        // Everything from the first '#' on is a remark in these files. Lines with nothing else
        // become empty and are skipped below.
        const QString line = QString::fromUtf8(file.readLine()).section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QString range = line.section(QLatin1Char(';'), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char(';'), 1, 1).trimmed();
        const uint first = range.section(QLatin1String(".."), 0, 0).toUInt(nullptr, 16);
        // "231A..231B" gives 0x231A and 0x231B, while a line with a single code point uses it for
        // both ends, so the loop below runs once.
        const uint last = range.contains(QLatin1String("..")) ? range.section(QLatin1String(".."), 1, 1).toUInt(nullptr, 16) : first;
        for (uint c = first; c <= last; ++c) {
            // emoji-data.txt lists one code point under several properties. The first value is
            // kept, except that "Emoji" replaces whatever is there, so the result does not depend
            // on the order of the sections. For the ages the first value stands.
            if (!values.contains(c) || value == QLatin1String("Emoji"))
                values.insert(c, value);
        }
    }
    return values;
}

// Each group is a first letter, a colon and the possible second letters: "o:m" stands for "om"
// alone. Groups and letters are in alphabetical order, and that order counts, because
// flagsAndPairs compares the expanded list with the table position by position.
const char flagCodes[] = "a:cdefgilmoqrstuwxz b:abdefghijlmnoqrstvwyz c:acdfghiklmnopruvwxyz d:egjkmoz e:aceghrstu f:ijkmor "
                         "g:abdefghilmnpqrstuwy h:kmnrtu i:cdelmnoqrst j:emop k:eghimnprwyz l:abcikrstuvy "
                         "m:acdefghklmnopqrstuvwxyz n:acefgilopruz o:m p:aefghklmnrstwy q:a r:eosuw "
                         "s:abcdeghijklmnorstvxyz t:acdfghjklmnortvwz u:agmsyz v:aceginu w:fs x:k y:et z:amw";

QStringList expectedFlags()
{
    QStringList codes;
    for (const QString &group : QString::fromLatin1(flagCodes).split(QLatin1Char(' '))) {
        // mid(2) skips the first letter and the colon, so "w:fs" yields "wf" and "ws".
        for (const QChar second : group.mid(2))
            codes.append(group.at(0) + second);
    }
    return codes;
}

} // namespace

// The custom main below runs these tests without creating an application object. Most of them
// compare the static lists with fixed positions and counts, so inserting, removing or moving an
// entry usually calls for changes in several tests at once.
class TestEmojiCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // 1421 is the sum of the eight sizes in sizesAndComposition. The total is taken in main, so
    // reaching it shows that static initialisation alone fills the lists, with no application
    // object needed.
    void filledBeforeMain() { QCOMPARE(listSizesBeforeMain, 1421); }

    void categories()
    {
        const auto &rows = EmojiCategoriesModel::categories;
        QCOMPARE(int(rows.size()), 9);
        QCOMPARE(rows[0].label, QStringLiteral("history"));
        // The history has no list of its own to take an icon from. This one carries U+FE0F, which
        // textRules forbids inside the table, so it is compared with literal code points and not
        // with the hourglass entry of objects.
        QCOMPARE(codePoints(rows[0].emoji), CodePoints({0x231B, 0xFE0F}));
        for (int i = 1; i < 9; ++i)
            QCOMPARE(rows[i].label, listNames.at(i - 1));
        // The "activity" and "flags" icons are entries of travel.
        QCOMPARE(rows[4].emoji, at("travel", 106).unicode);
        QCOMPARE(rows[8].emoji, at("travel", 117).unicode);
        // These six categories take their icon from their own list, at the given position.
        // Shifting entries before that position breaks this check even when the icon itself is
        // unchanged.
        const QVector<QPair<QString, int>> iconEntries{{"people", 25}, {"nature", 100}, {"food", 48}, {"travel", 57},
                                                       {"objects", 75}, {"symbols", 217}};
        for (int i = 0; i < iconEntries.size(); ++i) {
            // The added 1 skips the history row: "travel" has index 4 in listNames and is row 5.
            const int row = listNames.indexOf(iconEntries[i].first) + 1;
            QCOMPARE(rows[row].emoji, at(iconEntries[i].first, iconEntries[i].second).unicode);
        }
    }

    void sizesAndComposition()
    {
        const QVector<int> sizes{207, 160, 85, 139, 118, 180, 275, 257};
        // Each entry falls into exactly one of these five counters, so together they make up the
        // whole table: 1080 + 70 + 12 + 257 + 2 = 1421.
        int singles = 0, toned = 0, keycaps = 0, flags = 0, plainPairs = 0;
        for (int i = 0; i < listNames.size(); ++i) {
            QCOMPARE(list(listNames[i]).size(), sizes[i]);
            for (const QVariant &entry : list(listNames[i])) {
                const Emoji emoji = entry.value<Emoji>();
                QVERIFY(!emoji.isCustom);
                const CodePoints cps = codePoints(emoji.unicode);
                // The order of the branches matters. The second code point may only be read once
                // the single ones are out, and what remains after tones, keycaps and flags are the
                // odd pairs.
                if (cps.size() == 1)
                    ++singles;
                else if (isTone(cps[1]))
                    ++toned;
                else if (cps[1] == 0x20E3)
                    ++keycaps;
                else if (isRegionalIndicator(cps[0]))
                    ++flags;
                else
                    ++plainPairs;
            }
        }
        // The 70 toned entries are the 14 bases of the tones test times five. The two plain pairs
        // are the rainbow flag and the eye in the speech bubble, which flagsAndPairs checks by
        // value.
        QCOMPARE(QVector<int>({singles, toned, keycaps, flags, plainPairs}), QVector<int>({1080, 70, 12, 257, 2}));
    }

    void textRules()
    {
        for (const Emoji &emoji : allEntries()) {
            const CodePoints cps = codePoints(emoji.unicode);
            QVERIFY2(cps.size() == 1 || cps.size() == 2, qPrintable(emoji.shortname));
            for (uint c : cps) {
                // Joiners, variation selectors and tag characters are kept out of the table. A
                // combined emoji such as the rainbow flag is therefore stored as its two visible
                // parts without U+200D between them.
                QVERIFY2(c != 0x200D && c != 0xFE0E && c != 0xFE0F && !(c >= 0xE0020 && c <= 0xE007F), qPrintable(emoji.shortname));
                // The lower bound is the '#' of the first keycap; the digits and '*' lie above it.
                QVERIFY2(c >= 0x23 && c <= 0x1F9C0, qPrintable(emoji.shortname));
            }
        }
        QCOMPARE(codePoints(at("symbols", 2).unicode), CodePoints({0x2764})); // ":heart:" without U+FE0F
    }

    void tones()
    {
        // Each pair is a position in activity and the code point of the untoned emoji there. Its
        // five variants have to follow directly: the base at 12 owns positions 13 to 17, and the
        // next base starts at 18.
        const QVector<QPair<int, uint>> bases{{3, 0x1F3C7}, {12, 0x1F3C4}, {18, 0x1F6A3}, {24, 0x1F3CA}, {30, 0x26F9},
            {36, 0x1F3CB}, {42, 0x1F6B4}, {48, 0x1F6B5}, {54, 0x1F938}, {60, 0x1F93C}, {66, 0x1F93D}, {72, 0x1F93E},
            {78, 0x1F939}, {88, 0x1F6C0}};
        QSet<int> tonedPositions;
        for (const auto &base : bases) {
            const Emoji emoji = at("activity", base.first);
            QCOMPARE(codePoints(emoji.unicode), CodePoints({base.second}));
            for (int tone = 1; tone <= 5; ++tone) {
                const Emoji variant = at("activity", base.first + tone);
                // Tone 1 gives 0x1F3FB and tone 5 gives 0x1F3FF, the two ends of the range isTone
                // accepts.
                QCOMPARE(codePoints(variant.unicode), CodePoints({base.second, 0x1F3FA + uint(tone)}));
                // chopped(1) takes off the closing colon before the suffix brings its own, so
                // ":horse_racing:" becomes ":horse_racing_tone1:".
                QCOMPARE(variant.shortname, emoji.shortname.chopped(1) + QStringLiteral("_tone%1:").arg(tone));
                tonedPositions.insert(base.first + tone);
            }
        }
        // One name is spelled out, since the loop above only compares variants with their base and
        // would accept a misspelled base name.
        QCOMPARE(at("activity", 4).shortname, QStringLiteral(":horse_racing_tone1:"));
        for (const QString &name : listNames) {
            for (int i = 0; i < list(name).size(); ++i) {
                const CodePoints cps = codePoints(at(name, i).unicode);
                const bool hasTone = std::any_of(cps.cbegin(), cps.cend(), isTone);
                // The comparison works both ways: an expected position without a tone fails, and
                // so does a toned entry at another position or in another list.
                QCOMPARE(hasTone, name == QLatin1String("activity") && tonedPositions.contains(i));
            }
        }
    }

    void keycaps()
    {
        // The order of the characters is the order of the entries from position 200 on. Index 2 is
        // '0', so position 202 has to hold 0x30 and 0x20E3 and be called ":zero:".
        const QString keys = QStringLiteral("#*0123456789");
        const QStringList names{"hash", "asterisk", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
        for (int i = 0; i < keys.size(); ++i) {
            const Emoji emoji = at("symbols", 200 + i);
            QCOMPARE(codePoints(emoji.unicode), CodePoints({keys.at(i).unicode(), 0x20E3}));
            QCOMPARE(emoji.shortname, QLatin1Char(':') + names[i] + QLatin1Char(':'));
        }
        // Ten follows the twelve keycaps directly but is one code point of its own, so
        // sizesAndComposition counts it among the singles.
        QCOMPARE(codePoints(at("symbols", 212).unicode), CodePoints({0x1F51F}));
    }

    void flagsAndPairs()
    {
        QStringList codes;
        for (const QVariant &entry : EmojiModel::flags) {
            const Emoji emoji = entry.value<Emoji>();
            const CodePoints cps = codePoints(emoji.unicode);
            // This check comes before regionCode, which relies on being given regional indicators.
            QVERIFY(cps.size() == 2 && isRegionalIndicator(cps[0]) && isRegionalIndicator(cps[1]));
            QCOMPARE(emoji.shortname, QStringLiteral(":flag_%1:").arg(regionCode(cps)));
            codes.append(regionCode(cps));
        }
        // Comparing whole lists also catches a missing, doubled or misplaced flag, which a lookup
        // of single codes would let through.
        QCOMPARE(codes, expectedFlags());
        // The rainbow flag is the last entry of objects and not part of flags, whose entries have
        // to be pairs of regional indicators.
        QCOMPARE(EmojiModel::objects.last().value<Emoji>().shortname, QStringLiteral(":rainbow_flag:"));
        QCOMPARE(codePoints(EmojiModel::objects.last().value<Emoji>().unicode), CodePoints({0x1F3F3, 0x1F308}));
        QCOMPARE(at("symbols", 0).shortname, QStringLiteral(":eye_in_speech_bubble:"));
        QCOMPARE(codePoints(at("symbols", 0).unicode), CodePoints({0x1F441, 0x1F5E8}));
    }

    void fixedRows_data()
    {
        QTest::addColumn<QString>("listName");
        QTest::addColumn<int>("position");
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<QString>("shortname");
        // A null name means that only the code point is fixed for that position, as for the last
        // four rows of symbols.
        const struct
        {
            const char *list;
            int position;
            uint codePoint;
            const char *name;
        } rows[] = {{"people", 0, 0x1F600, ":grinning:"}, {"people", 3, 0x1F923, ":rofl:"}, {"people", 4, 0x1F603, ":smiley:"},
                    {"people", 25, 0x1F60F, ":smirk:"}, {"people", 206, 0x1F4BC, ":briefcase:"},
                    {"nature", 0, 0x1F648, ":see_no_evil:"}, {"nature", 100, 0x1F332, ":evergreen_tree:"},
                    {"nature", 159, 0x1F38D, ":bamboo:"}, {"food", 0, 0x1F347, ":grapes:"}, {"food", 48, 0x1F35B, ":curry:"},
                    {"food", 82, 0x1F37D, ":fork_knife_plate:"}, {"food", 84, 0x1F944, ":spoon:"},
                    {"activity", 0, 0x1F47E, ":space_invader:"}, {"activity", 1, 0x1F574, ":levitate:"},
                    {"activity", 138, 0x1F3F9, ":bow_and_arrow:"}, {"travel", 0, 0x1F3CE, ":race_car:"},
                    {"travel", 57, 0x1F685, ":bullettrain_front:"}, {"travel", 106, 0x1F681, ":helicopter:"},
                    {"travel", 117, 0x1F3C1, ":checkered_flag:"}, {"objects", 0, 0x2620, ":skull_crossbones:"},
                    {"objects", 3, 0x1F573, ":hole:"}, {"objects", 20, 0x231B, ":hourglass:"}, {"objects", 75, 0x1F4A1, ":bulb:"},
                    {"objects", 178, 0x1F3F3, ":flag_white:"}, {"symbols", 1, 0x1F498, ":cupid:"},
                    {"symbols", 217, 0x1F523, ":symbols:"}, {"symbols", 268, 0x1F518, ":radio_button:"},
                    {"symbols", 270, 0x1F533, ":white_square_button:"}, {"symbols", 271, 0x26AA, nullptr},
                    {"symbols", 272, 0x26AB, nullptr}, {"symbols", 273, 0x1F534, nullptr}, {"symbols", 274, 0x1F535, nullptr}};
        for (const auto &row : rows) {
            // List and position together form the name of the row, for example "people 25", so a
            // pair may appear only once if failures are to be told apart.
            QTest::addRow("%s %d", row.list, row.position)
                << QString::fromLatin1(row.list) << row.position << row.codePoint << QString::fromLatin1(row.name);
        }
    }

    void fixedRows()
    {
        QFETCH(QString, listName);
        QFETCH(int, position);
        QFETCH(uint, codePoint);
        QFETCH(QString, shortname);
        const Emoji emoji = at(listName, position);
        QCOMPARE(codePoints(emoji.unicode), CodePoints({codePoint}));
        // A null name in the table arrives here as an empty string and leaves the short name
        // unchecked.
        if (!shortname.isEmpty())
            QCOMPARE(emoji.shortname, shortname);
    }

    void namesAndUniqueness()
    {
        // Words of lower-case letters and digits are joined by single underscores between two
        // colons. ":fork_knife_plate:" matches, while ":a__b:" and "::" do not.
        static const QRegularExpression pattern(QStringLiteral("^:[a-z0-9]+(_[a-z0-9]+)*:$"));
        const QStringList hyphenated{":e-mail:", ":non-potable_water:", ":fleur-de-lis:"};
        QSet<QString> texts, names, seenHyphenated;
        for (const Emoji &emoji : allEntries()) {
            const QString name = emoji.shortname;
            QVERIFY2(name.size() >= 3 && name.size() <= 33, qPrintable(name));
            // Names with a hyphen are exempt from the pattern and collected instead. The
            // comparison at the end then demands exactly the three known ones, so a new hyphenated
            // name fails there.
            if (name.contains(QLatin1Char('-')))
                seenHyphenated.insert(name);
            else
                QVERIFY2(pattern.match(name).hasMatch(), qPrintable(name));
            // Both lookups come before the inserts, so the second of two equal entries fails and
            // its name is printed. The sets span the eight lists, so a text or name may not be
            // repeated in another category either.
            QVERIFY2(!texts.contains(emoji.unicode), qPrintable(name));
            QVERIFY2(!names.contains(name), qPrintable(name));
            texts.insert(emoji.unicode);
            names.insert(name);
        }
        QCOMPARE(seenHyphenated, QSet<QString>(hyphenated.cbegin(), hyphenated.cend()));
    }

    // The singles are exactly the Emoji code points of Unicode 9.0 and before, less the parts of
    // keycaps, flags and tones and six later additions; every flag is a recommended sequence.
    void unicodeOracle()
    {
        const QString dataDir = QStringLiteral("/usr/share/unicode/");
        const QHash<uint, QString> emojiProperty = readProperty(dataDir + QStringLiteral("emoji/emoji-data.txt"));
        const QHash<uint, QString> age = readProperty(dataDir + QStringLiteral("DerivedAge.txt"));
        QVERIFY2(!emojiProperty.isEmpty() && !age.isEmpty(), "unicode-data is not installed");

        QSet<uint> expected;
        for (auto it = emojiProperty.cbegin(); it != emojiProperty.cend(); ++it) {
            // The age is compared as a number because as text "10.0" would sort before "9.0" and
            // let newer code points in.
            if (it.value() == QLatin1String("Emoji") && age.value(it.key()).toDouble() <= 9.0)
                expected.insert(it.key());
        }
        // The first two are '#' and '*', which the table holds only within keycaps. The other six
        // are characters old enough to pass the age filter although they became emoji later, so
        // they have to be taken out by hand.
        for (uint c : {0x23u, 0x2Au, 0x2640u, 0x2642u, 0x265Fu, 0x267Eu, 0x2695u, 0x26A7u})
            expected.remove(c);
        for (uint c = 0x30; c <= 0x39; ++c)
            expected.remove(c);
        for (uint c = 0x1F1E6; c <= 0x1F1FF; ++c)
            expected.remove(c);
        for (uint c = 0x1F3FB; c <= 0x1F3FF; ++c)
            expected.remove(c);

        QSet<uint> singles;
        for (const Emoji &emoji : allEntries()) {
            const CodePoints cps = codePoints(emoji.unicode);
            if (cps.size() == 1)
                singles.insert(cps[0]);
        }
        // sizesAndComposition counts 1080 single entries, and the set has the same size, so no
        // code point occurs twice among them. The count is compared first because it is easier to
        // read in a failure than two large sets.
        QCOMPARE(singles.size(), 1080);
        QCOMPARE(singles, expected);

        QFile sequences(dataDir + QStringLiteral("emoji/emoji-sequences.txt"));
        QVERIFY(sequences.open(QIODevice::ReadOnly | QIODevice::Text));
        QSet<QString> rgiFlags;
        while (!sequences.atEnd()) {
            const QString line = QString::fromUtf8(sequences.readLine());
            if (!line.contains(QLatin1String("RGI_Emoji_Flag_Sequence")))
                continue;
            CodePoints cps;
            // The first field holds the code points in hex, padded with blanks before the
            // semicolon, hence the skipping of empty parts. "1F1E6 1F1E8" ends up as "ac".
            for (const QString &hex : line.section(QLatin1Char(';'), 0, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                cps.append(hex.toUInt(nullptr, 16));
            rgiFlags.insert(regionCode(cps));
        }
        // The check goes one way only: the installed data may list flags that the table does not
        // have.
        for (const QString &code : expectedFlags())
            QVERIFY2(rgiFlags.contains(code), qPrintable(code));
    }

    void streamRoundTrip()
    {
        const Emoji grinning = at("people", 0);
        const Emoji custom(QStringLiteral("image://emoji/party"), QStringLiteral(":party:"));
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // Two entries are written back to back, so a reading operator that takes more or less
            // than was written spoils the second one.
            out << grinning << custom;
        }
        QDataStream in(bytes);
        Emoji first, second;
        in >> first >> second;
        QCOMPARE(first.unicode, grinning.unicode);
        QCOMPARE(first.shortname, grinning.shortname);
        QVERIFY(!first.isCustom);
        QCOMPARE(second.unicode, custom.unicode);
        QVERIFY(second.isCustom);
        // Equality goes by the text alone: a different short name still compares equal.
        QCOMPARE(Emoji(grinning.unicode, QStringLiteral(":other:")), grinning);
    }
};

// QTEST_MAIN would create an application object before anything else could run, so main is written
// out and takes the sizes first.
int main(int argc, char *argv[])
{
    // The start value of -1 is replaced before adding. If the sum were taken over -1, the total
    // would be one short.
    listSizesBeforeMain = 0;
    for (const QString &name : listNames)
        listSizesBeforeMain += list(name).size();
    TestEmojiCatalogue test;
    return QTest::qExec(&test, argc, argv);
}

#include "testemojicatalogue.moc"
