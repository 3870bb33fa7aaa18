// SPDX-License-Identifier: GPL-2.0-or-later
// TLS material made at test time: a throw-away CA, a server certificate for 127.0.0.1 and
// localhost, and a client certificate, all signed by that CA. Made with the openssl tool in
// a private temporary folder that is removed again; only the in-memory copies remain.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace SKV {
namespace Test {

struct TestCertificates
{
    QSslCertificate ca;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    QSslCertificate clientCertificate;
    QSslKey clientKey;

    bool isValid() const { return !ca.isNull() && !serverCertificate.isNull() && !serverKey.isNull(); }

    // Empty certificates and an error text in *error when openssl fails.
    static TestCertificates generate(QString *error);

    // Writes ca.pem, client.pem and client.key into an existing folder (for curl and friends).
    bool writeClientFiles(const QString &folder, QString *error) const;
};

} // namespace Test
} // namespace SKV
