// SPDX-License-Identifier: GPL-2.0-or-later
// The main() of the benchmarks that need a Qt application: event loops, sockets, timers.
// Log lines would be measured instead of the code, so the project's categories and every
// debug and info line are off.
#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvane.*=false\n*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
