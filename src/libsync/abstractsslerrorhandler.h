// SPDX-License-Identifier: GPL-2.0-or-later
// What an account asks when a server's certificate fails verification. The program supplies
// the dialog-based implementation; the account owns the handler it is given.
#pragma once

#include "accountfwd.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace SKV {

class AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler() = default;
    // True lets the request go on; approved certificates may be added to certs.
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
                              AccountPtr account) = 0;
};

} // namespace SKV
