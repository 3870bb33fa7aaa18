// SPDX-License-Identifier: GPL-2.0-or-later
// vantora-testserver: the test server as a program for end-to-end runs. Prints its URL on
// the first line of standard output and serves until it is terminated.
#include "bulkuploadendpoint.h"
#include "chunkeduploads.h"
#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

using SKV::Test::TestCertificates;
using SKV::Test::TestServer;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantora-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Vantora test server: WebDAV and OCS on 127.0.0.1, with a control endpoint under /_control/."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("A user as name:password; may be repeated."), QStringLiteral("name:password"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with a certificate made at start-up."));
    const QCommandLineOption clientCertOption(QStringLiteral("require-client-cert"), QStringLiteral("With --tls: require a client certificate signed by the test CA."));
    const QCommandLineOption certDirOption(QStringLiteral("cert-dir"), QStringLiteral("With --tls: existing folder that receives ca.pem, client.pem and client.key."), QStringLiteral("folder"));
    parser.addOptions({portOption, userOption, tlsOption, clientCertOption, certDirOption});
    parser.process(app);

    QTextStream err(stderr);
    TestServer server;
    server.setControlEnabled(true);
    SKV::Test::BulkUploadEndpoint bulkUpload(&server);
    SKV::Test::ChunkedUploads chunkedUploads(&server);
    for (const QString &entry : parser.values(userOption)) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            err << "--user expects name:password\n";
            return 2;
        }
        server.addUser(entry.left(colon), entry.mid(colon + 1));
    }
    if (parser.isSet(tlsOption)) {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        if (!certificates.isValid()) {
            err << error << '\n';
            return 1;
        }
        if (parser.isSet(certDirOption) && !certificates.writeClientFiles(parser.value(certDirOption), &error)) {
            err << error << '\n';
            return 1;
        }
        server.setTls(certificates, parser.isSet(clientCertOption));
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "--port expects a number from 0 to 65535\n";
        return 2;
    }
    if (!server.start(quint16(port))) {
        err << "cannot listen on 127.0.0.1:" << port << ": " << server.errorString() << '\n';
        return 1;
    }
    QTextStream out(stdout);
    out << server.url().toString() << '/' << Qt::endl;
    return app.exec();
}
