// SPDX-License-Identifier: GPL-2.0-or-later
// The two checks every file uses: SKV_ASSERT logs a failed internal assertion
// and lets the program go on; ENFORCE ends the process through qFatal, after the
// logger has written its crash log.
#pragma once

#include <QtGlobal>

// Tests conditions at run time in every build and reports the failed text with file and line. The
// SKV_ASSERT pair only logs, so the code after it must still cope with a false condition; the
// ENFORCE pair does not return on failure, so later code can rely on it. The do-while wrapper
// makes each use one statement that fits an unbraced if with an else.
#define SKV_ASSERT(cond)                                                                           \
    do {                                                                                           \
        if (Q_UNLIKELY(!(cond)))                                                                   \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);           \
    } while (false)

// The message is evaluated only on failure, so it must not carry needed side effects. The QString
// built from it lives until qCritical() returns.
#define SKV_ASSERT_X(cond, message)                                                                \
    do {                                                                                           \
        if (Q_UNLIKELY(!(cond)))                                                                   \
            qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__,      \
                      __LINE__, qPrintable(QString(message)));                                     \
    } while (false)

// The condition text is passed as an argument, not joined into the format, so a % in it is printed
// as it stands.
#define ENFORCE(cond)                                                                              \
    do {                                                                                           \
        if (Q_UNLIKELY(!(cond)))                                                                   \
            qFatal("ENFORCE: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);             \
    } while (false)

#define ENFORCE_X(cond, message)                                                                   \
    do {                                                                                           \
        if (Q_UNLIKELY(!(cond)))                                                                   \
            qFatal("ENFORCE: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__,        \
                   __LINE__, qPrintable(QString(message)));                                        \
    } while (false)
