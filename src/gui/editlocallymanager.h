// SPDX-License-Identifier: GPL-2.0-or-later
// Opens files for local editing from edit-locally links; one process-wide object.
// For now it only logs: local editing is not built yet.
#pragma once

#include <QObject>
#include <QUrl>

namespace SKV {

class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    static EditLocallyManager *instance();

public Q_SLOTS:
    void editLocally(const QUrl &url);

private:
    EditLocallyManager() = default;
};

} // namespace SKV
