// SPDX-License-Identifier: GPL-2.0-or-later
// The server's search for the recipients an item can be shared with. One job serves one
// search; it hands the reply document through untouched and deletes itself after reporting.
#pragma once

#include "ocsjob.h"

namespace SKV {

class OcsShareeJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsShareeJob(const AccountPtr &account);

    // itemType is "file" or "folder"; lookup also asks the global lookup server.
    void getSharees(const QString &search, const QString &itemType, int page = 1, int perPage = 50, bool lookup = false);

Q_SIGNALS:
    void shareeJobFinished(QJsonDocument reply);

private Q_SLOTS:
    void jobDone(QJsonDocument reply);
};

} // namespace SKV
