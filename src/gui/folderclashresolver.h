// SPDX-License-Identifier: GPL-2.0-or-later
// Decides, before the folders of the configuration are loaded, which of them stay out because
// they lie in, around or on another one: of two such folders the one the user had first stays,
// known by the birth of its journal, else by the order of the configuration. Used once per
// loading by the folder manager; reads the disk only.
#pragma once

#include "folderman.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QVector>

namespace SKV {

class FolderClashResolver
{
public:
    struct Candidate
    {
        QString key; // any name unique among the candidates
        QString localPath;
        QUrl accountUrl; // as FolderMan::accountUrlWithUser gives it
        QString journalPath; // absolute
    };

    // Candidates in the order of the configuration.
    void add(const Candidate &candidate) { _candidates.append(candidate); }
    // The keys of the folders that stay out, each with the reason.
    QHash<QString, QString> leftOut() const;

    // When the folder came to the user: the birth of its journal, invalid when unknown.
    static QDateTime since(const QString &journalPath);

private:
    QVector<Candidate> _candidates;
};

} // namespace SKV
