// SPDX-License-Identifier: GPL-2.0-or-later
#include "urlrecorder.h"

#include <QDesktopServices>

namespace SKV::Test {

namespace {
// Routes these schemes to the recorder's open() slot while it exists; both loops use this one
// list, so whatever is registered is also withdrawn.
const char *const schemes[] = {"http", "https", "file"};
}

UrlRecorder::UrlRecorder()
{
    for (const char *scheme : schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const char *scheme : schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

} // namespace SKV::Test
