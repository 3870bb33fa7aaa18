// SPDX-License-Identifier: GPL-2.0-or-later
#include "fswalkchecksumhook.h"

#include "checksums.h"
#include "computechecksum.h"

namespace SKV {

QByteArray FsWalkChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *)
{
    // Taking the type from the other header makes the two headers comparable; without a type the
    // file is not read at all.
    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    if (type.isEmpty())
        return {};
    qCInfo(lcChecksums) << "Computing" << type << "checksum of" << path << "in the fswalk hook";
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(QString::fromUtf8(path), type);
    // The caller gets the same empty header as for a missing type; only the log tells them apart.
    if (checksum.isEmpty()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << path;
        return {};
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace SKV
