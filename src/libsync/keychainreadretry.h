// SPDX-License-Identifier: GPL-2.0-or-later
// The wait after the keychain left a read unanswered (busy, or locked): such a read decides
// nothing, so it is read again after a pause that doubles up to a cap, until the keychain answers.
// Owned by whoever reads: the end-to-end key holder and the login credentials.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace SKV {

class KeychainJob;

class KeychainReadRetry : public QObject
{
    Q_OBJECT
public:
    explicit KeychainReadRetry(QObject *parent = nullptr);

    // Whether the keychain gave no answer at all: it timed out, was busy or is locked. A value that
    // is not there, or a desktop without any keychain, is an answer.
    static bool leftUnanswered(const KeychainJob *job);

    // Reads again after the current pause; the next pause is twice as long, up to the cap.
    void schedule(const std::function<void()> &readAgain);
    // The keychain answered, or the keys are no longer wanted: the pauses start over and a pending
    // read is dropped.
    void reset();
    // A read was left unanswered, and no sequence of reads has ended otherwise since.
    bool isWaiting() const { return _unanswered; }
    bool isScheduled() const { return _timer.isActive(); }
    std::chrono::milliseconds nextPause() const;

    // Tests shorten the first pause; the cap stays a fixed multiple of it.
    static void setFirstPause(std::chrono::milliseconds pause);

private:
    QTimer _timer;
    int _doublings = 0;
    bool _unanswered = false;
};

} // namespace SKV
