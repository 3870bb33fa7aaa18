// SPDX-License-Identifier: GPL-2.0-or-later
#include "slowanswermemory.h"

#include "protocolconstants.h"

namespace SKV {

// Keeps two tables of time stamps, cuts by method and path and late answers by method, and answers
// from them while an entry is younger than rememberMsec.
int SlowAnswerMemory::rememberMsec = Protocol::slowAnswerMemoryMsec;

namespace {
QByteArray requestKey(const QByteArray &verb, const QByteArray &path)
{
    return verb + ' ' + path;
}
} // namespace

void SlowAnswerMemory::noteCut(const QByteArray &verb, const QByteArray &path, qint64 now)
{
    forgetOld(now);
    _cutAt.insert(requestKey(verb, path), now);
}

bool SlowAnswerMemory::takeCut(const QByteArray &verb, const QByteArray &path, qint64 now)
{
    forgetOld(now);
    return _cutAt.remove(requestKey(verb, path)) > 0;
}

void SlowAnswerMemory::noteLateAnswer(const QByteArray &verb, qint64 now)
{
    _lateAt.insert(verb, now);
}

bool SlowAnswerMemory::isSlow(const QByteArray &verb, qint64 now) const
{
    const auto it = _lateAt.constFind(verb);
    return it != _lateAt.cend() && now - *it < rememberMsec;
}

void SlowAnswerMemory::forgetOld(qint64 now)
{
    // An entry ends at the same moment for forgetOld and isSlow: with 1000 ms, one noted at 500
    // counts at 1499 and is forgotten at 1500.
    for (auto *times : {&_cutAt, &_lateAt}) {
        for (auto it = times->begin(); it != times->end();)
            it = now - *it >= rememberMsec ? times->erase(it) : std::next(it);
    }
}

} // namespace SKV
