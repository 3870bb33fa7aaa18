// SPDX-License-Identifier: GPL-2.0-or-later
// Read-only typed view of the capability document the server sends: each accessor knows its
// key path, conversion and default. A plain value; the account holds the current one.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFlags>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// Answers typed questions about server features from one nested variant map taken at construction.
// The private helpers walk that map by key path, so callers see no keys. The stored map has no
// setter: when the server's answer changes, a new object has to be built from the new map. Direct
// editors are the one part added afterwards, through addDirectEditor(), and have to be registered
// before the two mimetype lookups can find them.
class QMimeType;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcServerCapabilities)

class DirectEditor;

// Values are single bits so that several kinds fit in one PushNotificationTypes value: Files and
// Notifications together are 1 | 4 = 5. A further kind needs the next free bit, 8.
enum class PushNotificationType {
    None = 0,
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

class Capabilities
{
public:
    // Not explicit, so a QVariantMap converts implicitly wherever a Capabilities is expected.
    Capabilities(const QVariantMap &capabilities);

    bool isValid() const;

    bool shareAPI() const;
    bool shareEmailPasswordEnabled() const;
    bool shareEmailPasswordEnforced() const;
    bool sharePublicLink() const;
    bool sharePublicLinkAllowUpload() const;
    bool sharePublicLinkSupportsUploadOnly() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforcePassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool sharePublicLinkMultiple() const;
    bool shareResharing() const;
    int shareDefaultPermissions() const;

    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;

    bool notificationsAvailable() const;
    bool hasActivities() const;

    QList<QByteArray> supportedChecksumTypes() const;
    QByteArray preferredUploadChecksumType() const;
    QByteArray uploadChecksumType() const;

    bool chunkingNg() const;
    bool bulkUpload() const;
    bool filesLockAvailable() const;
    bool chunkingParallelUploadDisabled() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;

    bool userStatus() const;
    bool userStatusSupportsEmoji() const;

    QVariantMap serverThemingMap() const;
    QColor serverColor() const;
    QColor serverTextColor() const;

    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;

    bool privateLinkPropertyAvailable() const;
    QString invalidFilenameRegex() const;
    bool uploadConflictFiles() const;
    bool groupVaultsAvailable() const;
    QStringList blacklistedFiles() const;

    void addDirectEditor(DirectEditor *directEditor);
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    // The value at a key path; an empty variant when any key is missing.
    QVariant value(std::initializer_list<const char *> path) const;
    QVariantMap sharingMap() const;
    QVariantMap publicShareMap() const;
    // Feature versions are compared as text against "1.0".
    bool versionAtLeastOne(std::initializer_list<const char *> path) const;

    QVariantMap _capabilities;
    // Plain pointers that the implicit destructor does not delete. Copying a Capabilities copies
    // the pointers, so both objects refer to the same editors, while an editor added later to one
    // copy is absent from the other.
    QList<DirectEditor *> _directEditors;
};

} // namespace SKV
