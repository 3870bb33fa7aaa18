// SPDX-License-Identifier: GPL-2.0-or-later
// Directory-walk hook that computes a local file's checksum header of the same type as
// another header. Only the static hook matters; no instance is ever needed.
#pragma once

#include <QByteArray>
#include <QObject>

namespace SKV {

class FsWalkChecksumHook : public QObject
{
public:
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *context);
};

} // namespace SKV
