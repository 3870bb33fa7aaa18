// SPDX-License-Identifier: GPL-2.0-or-later
// Records every log message while it lives and passes each on to the previous handler, so a
// test can assert on what was (or was not) logged. One recorder at a time.
#pragma once

#include "logger.h"

#include <QStringList>
#include <QtGlobal>

namespace SKV {
namespace Test {

class MessageRecorder
{
public:
    explicit MessageRecorder(QStringList *messages)
    {
        _messages = messages;
        _previous = Logger::installMessageHandler(&MessageRecorder::record);
    }
    ~MessageRecorder() { Logger::installMessageHandler(_previous); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        _messages->append(message);
        _previous(type, context, message);
    }
    static inline QStringList *_messages = nullptr;
    static inline QtMessageHandler _previous = nullptr;
};

} // namespace Test
} // namespace SKV
