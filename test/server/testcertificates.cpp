// SPDX-License-Identifier: GPL-2.0-or-later
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace SKV {
namespace Test {

namespace {
// Makes throw-away TLS material by running the openssl tool in a temporary folder and reading the
// results into memory. The CA comes first; makeSigned then writes an extension file, creates a key
// with a signing request, and signs it with the CA files in that same folder. Each step runs only
// if the one before it worked, so the error text is that of the first failure. The folder vanishes
// with its QTemporaryDir object, so everything has to be loaded before generate returns.
constexpr int processTimeoutMs = 30000;
const QString validDays = QStringLiteral("2");

// Blocks until openssl ends or the timeout passes. *error is written only on failure.
bool runOpenssl(const QString &folder, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    // openssl reports its errors on stderr; merging the channels puts that text into the readAll
    // of the failure message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished is false after a timeout and also when the program could not be started. The
    // exit code means something only after a normal exit, so the exit status is tested first.
    if (!process.waitForFinished(processTimeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// A file that cannot be opened gives an empty array, from which the Qt classes build a null
// certificate or key; generate relies on that to notice it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The mode is narrowed to the owner before any data is written, because private keys pass
    // through here too.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(data) == data.size();
}

// A key and a certificate for the name, signed by the CA in the folder.
bool makeSigned(const QString &folder, const QString &name, const QString &commonName, const QByteArray &extensions, QString *error)
{
    // The extensions go through a file because the signing step takes them from -extfile, not from
    // the request.
    if (!writeAll(folder + QLatin1Char('/') + name + QStringLiteral(".ext"), extensions)) {
        *error = QStringLiteral("cannot write the certificate extensions");
        return false;
    }
    // -nodes leaves the key without a passphrase, so it can be loaded unattended. The file names
    // are relative and resolve against the working directory runOpenssl sets.
    return runOpenssl(folder, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                  QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                  name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName},
               error)
        && runOpenssl(folder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                                  QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                                  QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), validDays, QStringLiteral("-out"),
                                  name + QStringLiteral(".pem"), QStringLiteral("-extfile"), name + QStringLiteral(".ext")},
            error);
}
} // namespace

TestCertificates TestCertificates::generate(QString *error)
{
    QTemporaryDir dir; // created with mode 0700 below TMPDIR
    if (!dir.isValid()) {
        *error = QStringLiteral("cannot create a temporary folder");
        return TestCertificates();
    }
    const QString folder = dir.path();
    const bool made = runOpenssl(folder, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                                             QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                             QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"), validDays,
                                             QStringLiteral("-subj"), QStringLiteral("/CN=Vantora Test CA")},
                          error)
        && makeSigned(folder, QStringLiteral("server"), QStringLiteral("127.0.0.1"),
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n", error)
        && makeSigned(folder, QStringLiteral("client"), QStringLiteral("Vantora Test Client"), "extendedKeyUsage=clientAuth\n", error);
    if (!made)
        return TestCertificates();

    TestCertificates result;
    result.ca = QSslCertificate(readAll(folder + QStringLiteral("/ca.pem")));
    result.serverCertificate = QSslCertificate(readAll(folder + QStringLiteral("/server.pem")));
    // The algorithm passed here has to match the prime256v1 keys requested above; with another one
    // the key would load as null.
    result.serverKey = QSslKey(readAll(folder + QStringLiteral("/server.key")), QSsl::Ec);
    result.clientCertificate = QSslCertificate(readAll(folder + QStringLiteral("/client.pem")));
    result.clientKey = QSslKey(readAll(folder + QStringLiteral("/client.key")), QSsl::Ec);
    // isValid covers only the CA and the server pair, hence the separate test of the client key.
    if (!result.isValid() || result.clientKey.isNull()) {
        *error = QStringLiteral("openssl output could not be read");
        return TestCertificates();
    }
    return result;
}

// Existing files of these names are overwritten. Writing stops at the first failure, and files
// written before it stay in the folder.
bool TestCertificates::writeClientFiles(const QString &folder, QString *error) const
{
    const QDir dir(folder);
    const bool written = writeAll(dir.filePath(QStringLiteral("ca.pem")), ca.toPem())
        && writeAll(dir.filePath(QStringLiteral("client.pem")), clientCertificate.toPem())
        && writeAll(dir.filePath(QStringLiteral("client.key")), clientKey.toPem());
    if (!written)
        *error = QStringLiteral("cannot write the certificate files into %1").arg(folder);
    return written;
}

} // namespace Test
} // namespace SKV
