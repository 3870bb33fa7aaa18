// SPDX-License-Identifier: GPL-2.0-or-later
// Event filter of an account page's folder list: a pointing hand over a folder row's options
// button and error summary, the arrow elsewhere. The page owns it and sets both pointers.
#pragma once

#include <QObject>

namespace SKV {

class FolderStatusModel;
class FolderStatusView;

class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    explicit MouseCursorChanger(QObject *parent);

    FolderStatusView *folderList = nullptr;
    FolderStatusModel *model = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace SKV
