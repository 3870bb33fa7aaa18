// SPDX-License-Identifier: GPL-2.0-or-later
#include "capabilities.h"

#include "directeditor.h"
#include "envvars.h"

#include <QMimeType>

namespace SKV {

// Answers what a server offers by reading the nested map given to the constructor, which the
// methods here never change. Most queries walk a key path through value() and convert the result,
// so a missing entry turns into false, zero or an empty value; some link sharing, checksum and
// encryption queries choose another default. Environment overrides, where set, win over the map
// for the checksum type, chunking and conflict files. The direct editors are separate state: they
// are added after construction and searched in the order of adding.
Q_LOGGING_CATEGORY(lcServerCapabilities, "corvane.sync.server.capabilities", QtInfoMsg)

namespace {
const QByteArray featureVersionOne = QByteArrayLiteral("1.0");
const QByteArray defaultUploadChecksumType = QByteArrayLiteral("SHA1");
constexpr double defaultE2eVersion = 1.0;

} // namespace

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

// Descends one map level per key and returns an invalid QVariant as soon as a key is missing.
// Callers either convert that directly, giving false, 0 or empty, or test isValid() to tell an
// absent entry from one that is present.
QVariant Capabilities::value(std::initializer_list<const char *> path) const
{
    QVariant current = _capabilities;
    for (const char *key : path) {
        // A value that is not a map converts to an empty one, so a path leading through a plain
        // value ends as "missing" in the lookup below.
        const QVariantMap map = current.toMap();
        const auto it = map.constFind(QLatin1String(key));
        if (it == map.constEnd())
            return QVariant();
        current = *it;
    }
    return current;
}

QVariantMap Capabilities::sharingMap() const
{
    return _capabilities.value(QStringLiteral("files_sharing")).toMap();
}

QVariantMap Capabilities::publicShareMap() const
{
    return sharingMap().value(QStringLiteral("public")).toMap();
}

// Compares bytes, not numbers: "1.1" passes, "0.9" fails, and a bare "1" fails too because it is a
// shorter prefix of "1.0". A missing entry gives an empty array, which sorts before everything, so
// the feature counts as absent.
bool Capabilities::versionAtLeastOne(std::initializer_list<const char *> path) const
{
    return value(path).toByteArray() >= featureVersionOne;
}

bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

bool Capabilities::shareAPI() const
{
    const QVariantMap sharing = sharingMap();
    // Only an explicit api_enabled entry can turn sharing off; without one it counts as enabled,
    // hence the test for the key before its value is converted.
    if (!sharing.contains(QStringLiteral("api_enabled")))
        return true;
    return sharing.value(QStringLiteral("api_enabled")).toBool();
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    return value({"files_sharing", "sharebymail", "password", "enabled"}).toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return value({"files_sharing", "sharebymail", "password", "enforced"}).toBool();
}

// Without a public section the answer is yes, and shareAPI() is not asked. With one, both the
// sharing API and the section's own enabled flag must be on.
bool Capabilities::sharePublicLink() const
{
    if (!sharingMap().contains(QStringLiteral("public")))
        return true;
    return shareAPI() && publicShareMap().value(QStringLiteral("enabled")).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return value({"files_sharing", "public", "upload"}).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return value({"files_sharing", "public", "supports_upload_only"}).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return value({"files_sharing", "public", "password", "askForOptionalPassword"}).toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return value({"files_sharing", "public", "password", "enforced"}).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date", "enforced"}).toBool();
}

int Capabilities::sharePublicLinkExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date", "days"}).toInt();
}

// The limits for internal and remote shares are also kept under the public section, each below its
// own expire_date key.
bool Capabilities::shareInternalEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date_internal", "enforced"}).toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date_internal", "days"}).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date_remote", "enforced"}).toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date_remote", "days"}).toInt();
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return value({"files_sharing", "public", "multiple"}).toBool();
}

bool Capabilities::shareResharing() const
{
    return value({"files_sharing", "resharing"}).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    return value({"files_sharing", "default_permissions"}).toInt();
}

// Requires an enabled section and an API version with major 1 and a minor of at least 1: "1.1" and
// "1.10" pass, "1.0" and "2.0" do not. Anything that cannot be parsed counts as unavailable.
bool Capabilities::clientSideEncryptionAvailable() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd())
        return false;
    const QVariantMap e2e = it->toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool())
        return false;

    // A section without a version is taken as "1.0", which the minor check below then rejects.
    const QByteArray version = e2e.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    const QList<QByteArray> parts = version.split('.');

    bool ok = false;
    const int major = parts.isEmpty() ? 0 : parts.at(0).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << version;
        return false;
    }
    // Reset so that the success of the major number cannot stand in for the minor one: for "1"
    // there is no second part, toInt() is never called, and ok must stay false.
    ok = false;
    const int minor = parts.size() < 2 ? 0 : parts.at(1).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << version;
        return false;
    }
    if (major != 1 || minor <= 0) {
        qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << version;
        return false;
    }
    return true;
}

// Does not tell whether encryption can be used: with no section at all it returns 1.0, while a
// section that is not enabled gives 0.0. The version is read as a decimal number, so "1.10"
// becomes 1.1 here, unlike the separate parts compared in clientSideEncryptionAvailable().
double Capabilities::clientSideEncryptionVersion() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd())
        return defaultE2eVersion;
    const QVariantMap e2e = it->toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool())
        return 0.0;
    return e2e.value(QStringLiteral("api-version"), defaultE2eVersion).toDouble();
}

bool Capabilities::notificationsAvailable() const
{
    const auto it = _capabilities.constFind(QStringLiteral("notifications"));
    // The mere presence of the endpoints key decides; its content is not looked at.
    return it != _capabilities.constEnd() && it->toMap().contains(QStringLiteral("ocs-endpoints"));
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

// Keeps the server's order, which matters because uploadChecksumType() falls back to the first
// entry.
QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const QVariantList types = value({"checksums", "supportedTypes"}).toList();
    for (const QVariant &t : types)
        list.push_back(t.toByteArray());
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    const Optional<QByteArray> forced = EnvVars::contentChecksumTypeOverride();
    if (forced)
        return *forced;
    // SHA1 stands in only when the server names no preference. A preference that is present but
    // empty is returned empty, and uploadChecksumType() relies on that difference.
    const QVariant preferred = value({"checksums", "preferredUploadType"});
    return preferred.isValid() ? preferred.toByteArray() : defaultUploadChecksumType;
}

QByteArray Capabilities::uploadChecksumType() const
{
    const QByteArray preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty())
        return preferred;
    // Reached only when the override or the server's preference is an empty value. The result is
    // empty if no supported types are listed either.
    const QList<QByteArray> supported = supportedChecksumTypes();
    return supported.isEmpty() ? QByteArray() : supported.first();
}

bool Capabilities::chunkingNg() const
{
    // The override works both ways: it can switch chunking off for a server that announces it, or
    // on for one that does not.
    const Optional<bool> forced = EnvVars::chunkingNgOverride();
    if (forced)
        return *forced;
    return versionAtLeastOne({"dav", "chunking"});
}

bool Capabilities::bulkUpload() const
{
    return versionAtLeastOne({"dav", "bulkupload"});
}

bool Capabilities::filesLockAvailable() const
{
    return versionAtLeastOne({"files", "locking"});
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return value({"dav", "chunkingParallelUploadDisabled"}).toBool();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const QVariantList codes = value({"dav", "httpErrorCodesThatResetFailingChunkedUploads"}).toList();
    for (const QVariant &c : codes)
        list.push_back(c.toInt());
    return list;
}

bool Capabilities::userStatus() const
{
    return value({"user_status", "enabled"}).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    // Emoji support counts only while user status itself is enabled.
    if (!userStatus())
        return false;
    return value({"user_status", "supports_emoji"}).toBool();
}

QVariantMap Capabilities::serverThemingMap() const
{
    return _capabilities.value(QStringLiteral("theming")).toMap();
}

// A missing colour gives an invalid QColor, as does a string that QColor cannot parse, so callers
// can check isValid().
QColor Capabilities::serverColor() const
{
    const QVariant color = value({"theming", "color"});
    return color.isValid() ? QColor(color.toString()) : QColor();
}

QColor Capabilities::serverTextColor() const
{
    const QVariant color = value({"theming", "color-text"});
    return color.isValid() ? QColor(color.toString()) : QColor();
}

PushNotificationTypes Capabilities::availablePushNotifications() const
{
    PushNotificationTypes types;
    if (!_capabilities.contains(QStringLiteral("notify_push")))
        return types;
    // Names other than the three tested below are ignored, so a server may offer further types
    // without effect here.
    const QStringList offered = value({"notify_push", "type"}).toStringList();
    if (offered.contains(QStringLiteral("files")))
        types |= PushNotificationType::Files;
    if (offered.contains(QStringLiteral("activities")))
        types |= PushNotificationType::Activities;
    if (offered.contains(QStringLiteral("notifications")))
        types |= PushNotificationType::Notifications;
    return types;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    const QVariant url = value({"notify_push", "endpoints", "websocket"});
    return url.isValid() ? QUrl(url.toString()) : QUrl();
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return value({"files", "privateLinks"}).toBool();
}

QString Capabilities::invalidFilenameRegex() const
{
    return value({"dav", "invalidFilenameRegex"}).toString();
}

bool Capabilities::uploadConflictFiles() const
{
    const Optional<bool> forced = EnvVars::uploadConflictFilesOverride();
    if (forced)
        return *forced;
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

bool Capabilities::groupVaultsAvailable() const
{
    return value({"groupvaults", "hasGroupVaults"}).toBool();
}

QStringList Capabilities::blacklistedFiles() const
{
    return value({"files", "blacklisted_files"}).toStringList();
}

void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    // Null is dropped here because both lookups below dereference each stored pointer unchecked.
    if (directEditor)
        _directEditors.append(directEditor);
}

// The first editor added wins when several handle the type; null means that none does.
DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    for (DirectEditor *editor : _directEditors) {
        if (editor->hasMimetype(mimeType))
            return editor;
    }
    return nullptr;
}

DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (DirectEditor *editor : _directEditors) {
        if (editor->hasOptionalMimetype(mimeType))
            return editor;
    }
    return nullptr;
}

} // namespace SKV
