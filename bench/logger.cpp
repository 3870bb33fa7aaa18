// SPDX-License-Identifier: GPL-2.0-or-later
// Logging throughput from one thread with the file output on, and the slowest single call,
// which includes the rotations (every 50,000 lines) and their compression.
#include "logger.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace SKV;

static void BM_LogMillionLines(benchmark::State &state)
{
    QTemporaryDir dir;
    Logger *logger = Logger::instance();
    logger->setLogDir(dir.path());
    logger->enterNextLogFile();
    const int lines = static_cast<int>(state.range(0));
    double worstMs = 0;
    for (auto _ : state) {
        for (int i = 0; i < lines; ++i) {
            const auto start = std::chrono::steady_clock::now();
            qInfo("benchmark line %d with a typical amount of text after it", i);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            worstMs = std::max(worstMs, took.count());
        }
    }
    logger->setLogFile(QString());
    logger->waitForCompression();
    logger->setLogDir(QString());
    state.counters["lines/s"] = benchmark::Counter(double(lines) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["worst_call_ms"] = worstMs;
}
BENCHMARK(BM_LogMillionLines)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
