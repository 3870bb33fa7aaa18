// SPDX-License-Identifier: GPL-2.0-or-later
// Builds sync options in a fresh process and prints what the parent test checks:
//   options                the fields after the environment overrides and the chunk clamp
//   match PATTERN PATH...  the paths the file pattern matches, one per line
#include "syncoptions.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace SKV;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);

    if (args.value(0) == QLatin1String("options")) {
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        out << options._chunkSize << ' ' << options._minChunkSize << ' ' << options._maxChunkSize << ' '
            << options._targetChunkUploadDuration.count() << ' ' << options._parallelJobs << '\n';
        return 0;
    }
    if (args.value(0) == QLatin1String("match") && args.size() >= 2) {
        SyncOptions options;
        options.setFilePattern(args.at(1));
        for (const QString &path : args.mid(2)) {
            if (options.fileRegex().match(path).hasMatch())
                out << path << '\n';
        }
        return 0;
    }
    return 2;
}
