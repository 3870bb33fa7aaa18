// SPDX-License-Identifier: GPL-2.0-or-later
#include "guiutility.h"
#include "userprompt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWidget>

namespace SKV {

// Hands web and mail addresses to the desktop, supplies fixed user texts and offers small helpers
// for themed widgets. Both openers return whether QDesktopServices took the URL; when it did not,
// they log that and, given a parent, also show a warning through UserPrompt.
Q_LOGGING_CATEGORY(lcGuiUtility, "corvane.gui.utility", QtInfoMsg)

namespace {
// Free functions have no translation context of their own. Translations are looked up under this
// one, so renaming it would lose them.
QString tr(const char *text)
{
    return QCoreApplication::translate("utility", text);
}
} // namespace

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    // Anything else (file:, ftp:, custom handlers) could run or expose local things.
    static const QStringList allowedSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("oauthtest")};
    if (!allowedSchemes.contains(url.scheme())) {
        qCWarning(lcGuiUtility) << "URL format is not supported, or it has been compromised for:" << url;
        return false;
    }
    if (QDesktopServices::openUrl(url))
        return true;
    if (parent) {
        UserPrompt::instance()->warning(QStringLiteral("open-browser-failed"), tr("Could not open browser"),
            tr("There was an error when launching the browser to go to URL %1. Maybe no default browser is configured?")
                .arg(url.toString(QUrl::PrettyDecoded)));
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    // The path stays empty, so the message opens without a recipient.
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    url.setQuery(query);
    if (QDesktopServices::openUrl(url))
        return true;
    if (parent) {
        UserPrompt::instance()->warning(QStringLiteral("open-email-failed"), tr("Could not open email client"),
            tr("There was an error when launching the email client to create a new message. Maybe no default email client is configured?"));
    }
    qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return tr("Always available locally");
    case VfsItemAvailability::AllHydrated:
        return tr("Currently available locally");
    case VfsItemAvailability::Mixed:
        return tr("Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return tr("Available online only");
    }
    // Reached only by a value that no case lists. Leaving out a default label lets the compiler
    // warn about a new state.
    return QString();
}

QString Utility::vfsPinActionText()
{
    return tr("Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return tr("Free up local space");
}

// Both callbacks must be set, since calling an empty std::function throws.
void Utility::handleWindowChange(const QEvent *event, const QWidget *window, const std::function<void()> &restyle,
                                 const std::function<void()> &activated)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        restyle();
        break;
    case QEvent::ActivationChange:
        // The event also arrives when the window loses activation, hence the check.
        if (window->isActiveWindow())
            activated();
        break;
    default:
        break;
    }
}

// A font sized in pixels reports -1 points, so the unit in use is scaled: at factor 1.5, 10 pt
// becomes 15 pt and 13 px becomes 20 px. A second call multiplies the already scaled size again.
void Utility::scaleFont(QWidget *widget, qreal factor)
{
    QFont font = widget->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    widget->setFont(font);
}

} // namespace SKV
