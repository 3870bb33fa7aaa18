// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncjournalfilerecord.h"

namespace SKV {

// Takes the leading ASCII digits of the file id and compares records field by field. "00012abc"
// gives "00012"; an id that starts with a letter gives an empty result.
QByteArray SyncJournalFileRecord::numericFileId() const
{
    int digits = 0;
    while (digits < _fileId.size() && _fileId.at(digits) >= '0' && _fileId.at(digits) <= '9')
        ++digits;
    return _fileId.left(digits);
}

// A changed etag alone makes two records of one path unequal.
bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize && lhs._remotePerm == rhs._remotePerm
        && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote
        && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace SKV
