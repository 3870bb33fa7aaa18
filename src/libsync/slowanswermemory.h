// SPDX-License-Identifier: GPL-2.0-or-later
// What an account has learnt of its server's slow answers. A request cut off for silence was
// only guessed dead: its next try (the same method and path) waits its full time-out. A request
// whose first answer came after such a silence shows the server slow at that kind of request:
// that method keeps its full time-out for a while. The silent-request guard owns it.
#pragma once

#include <QByteArray>
#include <QHash>

namespace SKV {

class SlowAnswerMemory
{
public:
    // How long a slow answer is remembered; tests shorten it.
    static int rememberMsec;

    void noteCut(const QByteArray &verb, const QByteArray &path, qint64 now);
    // True once for the first try after a cut of the same request.
    bool takeCut(const QByteArray &verb, const QByteArray &path, qint64 now);
    void noteLateAnswer(const QByteArray &verb, qint64 now);
    bool isSlow(const QByteArray &verb, qint64 now) const;

private:
    void forgetOld(qint64 now);

    QHash<QByteArray, qint64> _cutAt; // by method and path
    QHash<QByteArray, qint64> _lateAt; // by method
};

} // namespace SKV
