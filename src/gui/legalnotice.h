// SPDX-License-Identifier: GPL-2.0-or-later
// The modal "Legal notice" dialog: copyright, licence and build details, with links coloured
// for the current palette. The general page creates one per click and deletes it afterwards.
#pragma once

#include <QDialog>

namespace SKV {

class Ui_LegalNotice;

class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QDialog *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    Ui_LegalNotice *_ui;
};

} // namespace SKV
