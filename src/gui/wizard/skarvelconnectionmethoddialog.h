// SPDX-License-Identifier: GPL-2.0-or-later
// Asks how to go on after a secure connection to the server failed; the choice is the result
// of exec(). Only the server address page uses it.
#pragma once

#include <QDialog>

#include <memory>

class QUrl;

namespace SKV {

namespace Ui {
class SkarvelConnectionMethodDialog;
}

class SkarvelConnectionMethodDialog : public QDialog
{
    Q_OBJECT
public:
    enum Method { DialogClosed = 0, RetryWithoutTls = 1, UseClientCertificate = 2, ChangeUrl = 3 };
    Q_ENUM(Method)

    explicit SkarvelConnectionMethodDialog(QWidget *parent = nullptr);
    ~SkarvelConnectionMethodDialog() override;

    void setUrl(const QUrl &url);
    // After a TLS failure the plain-http retry is not offered.
    void setPlainHttpOffered(bool offered);

public Q_SLOTS:
    void returnNoTLS();
    void returnClientSideTLS();
    void returnBack();

private:
    std::unique_ptr<Ui::SkarvelConnectionMethodDialog> _ui;
};

} // namespace SKV
