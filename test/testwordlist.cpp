// SPDX-License-Identifier: GPL-2.0-or-later
// The mnemonic word list: the published table and the random draws from it.
#include "encryptionhelper.h"
#include "wordlist.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTest>

using namespace SKV;

class TestWordList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { EncryptionHelper::setGeneratorFailureForTests(false); }

    void tableIsThePublishedList()
    {
        const QStringList words = WordList::allWords();
        QCOMPARE(words.size(), 2048);
        QByteArray text;
        for (const QString &word : words)
            text += word.toLatin1() + '\n';
        // SHA-256 of the BIP-39 English list as published (Debian's python3-mnemonic english.txt).
        QCOMPARE(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex(),
                 QByteArray("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));
    }

    void draws()
    {
        const QStringList table = WordList::allWords();
        QCOMPARE(WordList::getRandomWords(0), QStringList());

        const QStringList twelve = WordList::getRandomWords(12);
        QCOMPARE(twelve.size(), 12);
        QCOMPARE(QSet<QString>(twelve.begin(), twelve.end()).size(), 12);
        for (const QString &word : twelve)
            QVERIFY(table.contains(word));

        QStringList all = WordList::getRandomWords(2048);
        QVERIFY(all != table); // drawn order, not table order
        all.sort();
        QCOMPARE(all, table);

        for (int i = 0; i < 20; ++i) {
            QCOMPARE(WordList::getRandomNumber(1), 0);
            const int n = WordList::getRandomNumber(7);
            QVERIFY(n >= 0 && n < 7);
        }
        QCOMPARE(WordList::getUnifiedString({QStringLiteral("Zoo"), QStringLiteral("able")}), QStringLiteral("Zooable"));
        QCOMPARE(WordList::getUnifiedString({}), QString());
    }

    void failsClosedWhenTheGeneratorFails()
    {
        EncryptionHelper::setGeneratorFailureForTests(true);
        QCOMPARE(WordList::getRandomNumber(2048), -1);
        QCOMPARE(WordList::getRandomWords(12), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestWordList)
#include "testwordlist.moc"
