// SPDX-License-Identifier: GPL-2.0-or-later
#include "desktopkeychain.h"

#include "configfile.h"
#include "keychainjob.h"
#include "theme.h"

#include <qt5keychain/keychain.h>

#include <QMetaObject>
#include <QSettings>
#include <QPointer>

namespace SKV {

Q_LOGGING_CATEGORY(lcDesktopKeychain, "corvane.sync.keychain.desktop", QtInfoMsg)

DesktopKeychain::DesktopKeychain(QObject *parent)
    : QObject(parent)
{
}

DesktopKeychain::~DesktopKeychain() = default;

QKeychain::Job *DesktopKeychain::createBackendJob(KeychainJob *job)
{
    switch (job->operation()) {
    case KeychainJob::Read:
        return new QKeychain::ReadPasswordJob(job->service(), this);
    case KeychainJob::Write: {
        auto write = new QKeychain::WritePasswordJob(job->service(), this);
        write->setBinaryData(job->binaryData());
        return write;
    }
    case KeychainJob::Delete:
        return new QKeychain::DeletePasswordJob(job->service(), this);
    }
    return nullptr;
}

void DesktopKeychain::run(KeychainJob *job)
{
    QKeychain::Job *backendJob = createBackendJob(job);
    backendJob->setKey(job->key());
    backendJob->setInsecureFallback(job->insecureFallback());
    if (job->insecureFallback()) {
        // Only then does qt5keychain look at a settings store: the program's own group, so
        // that entries an older version kept there are found (and deleted) too.
        backendJob->setSettings(ConfigFile::settingsWithGroup(Theme::instance()->appName(), backendJob).release());
    }

    // The caller may delete its job while the desktop keychain is still busy.
    QPointer<KeychainJob> guarded(job);
    connect(backendJob, &QKeychain::Job::finished, this, [guarded](QKeychain::Job *finished) {
        if (!guarded)
            return;
        const auto error = static_cast<KeychainJob::Error>(finished->error());
        QByteArray data;
        if (auto read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            data = read->binaryData();
        if (error != KeychainJob::NoError)
            qCDebug(lcDesktopKeychain) << guarded->operation() << "of" << guarded->key() << "failed:" << error << finished->errorString();
        guarded->complete(error, finished->errorString(), data);
    });
    backendJob->setAutoDelete(true);
    // qt5keychain may fail at once (no backend) within start(); the interface promises the
    // caller an answer from the event loop only.
    QMetaObject::invokeMethod(backendJob, [backendJob] { backendJob->start(); }, Qt::QueuedConnection);
}

} // namespace SKV
