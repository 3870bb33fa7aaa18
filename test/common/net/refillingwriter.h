// SPDX-License-Identifier: GPL-2.0-or-later
// Plays a program that empties a file and fills it again: it writes the content back once, while
// an upload looks again at the file it saw emptied, or else once the server receives an upload
// (a PUT, or a bulk POST), after its body was read. The test owns it; it undoes its hooks when
// it goes.
#pragma once

#include "emptyfileconfirmation.h"
#include "filesystem.h"
#include "testserver.h"
#include "testutils.h"

#include <QObject>

namespace SKV {
namespace Test {

class RefillingWriter
{
public:
    RefillingWriter(TestServer &server, const QString &path, const QByteArray &content, qint64 mtime)
    {
        const auto fill = [this, path, content, mtime] {
            if (!_filled)
                _filled = writeFile(path, content) && FileSystem::setModTime(path, mtime);
        };
        EmptyFileConfirmation::setWaitHookForTests([fill](const QString &) { fill(); });
        _late = QObject::connect(&server, &TestServer::requestReceived, [fill](const HttpRequest &request) {
            if (request.method == "PUT" || (request.method == "POST" && request.path.endsWith(QLatin1String("/bulk"))))
                fill();
        });
    }
    ~RefillingWriter()
    {
        EmptyFileConfirmation::setWaitHookForTests({});
        QObject::disconnect(_late);
    }
    RefillingWriter(const RefillingWriter &) = delete;
    RefillingWriter &operator=(const RefillingWriter &) = delete;

private:
    bool _filled = false;
    QMetaObject::Connection _late;
};

} // namespace Test
} // namespace SKV
