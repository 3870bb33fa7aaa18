// SPDX-License-Identifier: GPL-2.0-or-later
// Running a self-deleting job to its end in a test: start it, then wait until it is gone.
#pragma once

#include <QPointer>
#include <QTest>

namespace SKV {
namespace Test {

// False when the job is still alive after timeoutMs.
template <typename Job>
bool startAndWaitForDeletion(Job *job, int timeoutMs = 5000)
{
    QPointer<Job> guard(job);
    job->start();
    return QTest::qWaitFor([&guard] { return guard.isNull(); }, timeoutMs);
}

} // namespace Test
} // namespace SKV
