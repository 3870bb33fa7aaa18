// SPDX-License-Identifier: GPL-2.0-or-later
// The published BIP-39 English word list and the random draws from it: the twelve words of a
// new mnemonic and the words of generated share passwords.
#pragma once

#include <QString>
#include <QStringList>

namespace SKV {
namespace WordList {

constexpr int wordCount = 2048;

// The whole table in its published order.
QStringList allWords();

// A random number from 0 to bound - 1; -1 when the random generator fails.
int getRandomNumber(int bound);
// count distinct words in the order drawn; empty when the random generator fails.
QStringList getRandomWords(int count);
// The words run together, without separator and without a change of case.
QString getUnifiedString(const QStringList &words);
// The words, compared without case, that are not in the table; each once, in the given order.
QStringList unknownWords(const QStringList &words);

} // namespace WordList
} // namespace SKV
