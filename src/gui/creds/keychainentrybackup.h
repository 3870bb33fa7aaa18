// SPDX-License-Identifier: GPL-2.0-or-later
// What the keychain holds under some keys before a set-up writes there: another configuration
// of the same user on the same server shares them. Read before the set-up stores its secrets;
// put back, and what was not there removed, when the set-up fails. The caller owns it.
#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>

#include <optional>

namespace SKV {

class KeychainJob;

class KeychainEntryBackup : public QObject
{
    Q_OBJECT
public:
    explicit KeychainEntryBackup(const QStringList &keys, QObject *parent = nullptr);

    // Reads every key; readDone() once all have answered.
    void read();
    // Writes back what was there and deletes what was not; a key that could not be read is left
    // alone. restored() once all have answered.
    void restore();

Q_SIGNALS:
    void readDone();
    void restored();

private:
    enum class Was { Unknown, Absent, Present };
    struct Entry
    {
        Was was = Was::Unknown;
        QByteArray data;
    };
    void runJobs(const QList<KeychainJob *> &jobs, void (KeychainEntryBackup::*done)());

    QMap<QString, Entry> _entries;
};

} // namespace SKV
