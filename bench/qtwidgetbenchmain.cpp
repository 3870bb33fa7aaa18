// SPDX-License-Identifier: GPL-2.0-or-later
// The main() of the benchmarks that build widgets: an offscreen QApplication whose settings and
// exclusion lists live in a private home, never in the user's own folders. Log lines are off,
// as in the plain Qt main.
#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, QFile::encodeName(home.path()));
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvane.*=false\n*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
