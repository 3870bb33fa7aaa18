// SPDX-License-Identifier: GPL-2.0-or-later
#include "keychainreadretry.h"

#include "keychainjob.h"
#include "protocolconstants.h"

#include <QLoggingCategory>

namespace SKV {

// Spaces out repeated keychain reads with a single-shot timer. schedule() arms it with a pause
// worked out from the doublings so far, then raises that count; reset() stops the timer and zeroes
// the count. The first pause is shared by the whole process.
Q_LOGGING_CATEGORY(lcKeychainReadRetry, "corvane.sync.keychain.retry", QtInfoMsg)

namespace {
std::chrono::milliseconds firstPause{Protocol::keychainUnansweredFirstRetryMsec};

} // namespace

KeychainReadRetry::KeychainReadRetry(QObject *parent)
    : QObject(parent)
{
    _timer.setSingleShot(true);
}

std::chrono::milliseconds KeychainReadRetry::nextPause() const
{
    std::chrono::milliseconds pause = firstPause;
    // With a first pause of 100 ms and a cap factor of 8, the pauses run 100, 200, 400, 800, 800.
    // Stopping at the cap keeps a high count from overflowing.
    for (int i = 0; i < _doublings && pause < firstPause * Protocol::keychainUnansweredRetryGrowthCap; ++i)
        pause *= 2;
    return std::min(pause, firstPause * Protocol::keychainUnansweredRetryGrowthCap);
}

bool KeychainReadRetry::leftUnanswered(const KeychainJob *job)
{
    return job->error() == KeychainJob::OtherError || job->error() == KeychainJob::AccessDenied;
}

void KeychainReadRetry::schedule(const std::function<void()> &readAgain)
{
    _unanswered = true;
    const std::chrono::milliseconds pause = nextPause();
    qCInfo(lcKeychainReadRetry) << "The keychain did not answer; reading again in" << pause.count() << "ms";
    // Without this, a timeout would also run the callbacks of earlier calls.
    _timer.disconnect(this);
    connect(&_timer, &QTimer::timeout, this, readAgain);
    _timer.start(pause);
    ++_doublings;
}

void KeychainReadRetry::reset()
{
    _unanswered = false;
    _timer.stop();
    _doublings = 0;
}

void KeychainReadRetry::setFirstPause(std::chrono::milliseconds pause)
{
    firstPause = pause;
}

} // namespace SKV
