// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelsetupwizard.h"

#include "skarvelwizard.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

QPointer<SkarvelSetupWizard> SkarvelSetupWizard::_instance;

SkarvelSetupWizard::SkarvelSetupWizard(QObject *parent)
    : QObject(parent)
    , _skarvelWizard(new SkarvelWizard)
{
}

SkarvelSetupWizard::~SkarvelSetupWizard()
{
    _skarvelWizard->deleteLater();
}

SkarvelSetupWizard *SkarvelSetupWizard::runningInstance()
{
    return _instance.data();
}

void SkarvelSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *parent)
{
    Q_UNUSED(obj)
    Q_UNUSED(parent)
    qCInfo(lcWizard) << "runWizard" << amember << ": the setup wizard is not built yet";
}

bool SkarvelSetupWizard::bringWizardToFrontIfVisible()
{
    return false;
}

void SkarvelSetupWizard::startWizard()
{
}

bool SkarvelSetupWizard::checkDowngradeAdvised(QNetworkReply *reply)
{
    Q_UNUSED(reply)
    return false;
}

void SkarvelSetupWizard::displayCheckError(const QString &msg, QNetworkReply *reply)
{
    _skarvelWizard->displayError(msg, checkDowngradeAdvised(reply));
}

void SkarvelSetupWizard::slotCheckServer(const QString &urlString)
{
    Q_UNUSED(urlString)
}

void SkarvelSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    Q_UNUSED(proxy)
}

void SkarvelSetupWizard::slotFindServer()
{
}

void SkarvelSetupWizard::slotFindServerBehindRedirect()
{
}

void SkarvelSetupWizard::startCheckServerJob(void (SkarvelSetupWizard::*notFound)(QNetworkReply *))
{
    Q_UNUSED(notFound)
}

void SkarvelSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    Q_UNUSED(url)
    Q_UNUSED(info)
}

void SkarvelSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    Q_UNUSED(reply)
}

void SkarvelSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    Q_UNUSED(url)
}

void SkarvelSetupWizard::slotDetermineAuthType()
{
}

} // namespace SKV
