// SPDX-License-Identifier: GPL-2.0-or-later
// The trees the sync benchmarks move: many small files, 100 to a folder, each with its own
// content, and one large file.
#pragma once

#include <QByteArray>
#include <QString>

namespace SKV {
namespace Bench {

constexpr int smallFileCount = 10000;
constexpr int smallFileSize = 4096;
constexpr int filesPerFolder = 100;
constexpr qint64 bigFileSize = qint64(1) << 30;

inline QString smallFilePath(int index)
{
    const int folder = index / filesPerFolder;
    return QStringLiteral("d%1/s%2/f%3.txt")
        .arg(folder / 10, 4, 10, QLatin1Char('0'))
        .arg(folder % 10)
        .arg(index % filesPerFolder, 3, 10, QLatin1Char('0'));
}

// Different for every file.
inline QByteArray smallFileContent(int index, int size = smallFileSize)
{
    const QByteArray stem = QByteArray::number(index) + ' ';
    return stem.repeated(size / stem.size() + 1).left(size);
}

// One block of the large file; the block number makes every block differ.
inline void fillBigFileBlock(QByteArray &block, qint64 blockIndex)
{
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 7919) >> 8);
    block[0] = char(blockIndex);
    block[1] = char(blockIndex >> 8);
}

} // namespace Bench
} // namespace SKV
