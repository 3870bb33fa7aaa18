// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of the tray's activity lists: a server activity or notification, a sync result, a
// synced or failed item, or a placeholder row. A value type that travels in ActivityList
// between the poller, the tray users and the list models.
#pragma once

#include "accountfwd.h"
#include "activitylink.h"
#include "parleynotificationdata.h"
#include "previewdata.h"
#include "richsubjectparameter.h"
#include "syncfileitem.h"
#include "syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMimeType>
#include <QUrl>
#include <QVariantMap>
#include <QVector>

namespace SKV {

class Activity
{
    Q_GADGET
    Q_PROPERTY(Type type MEMBER type)
    Q_PROPERTY(SKV::ParleyNotificationData parleyNotificationData MEMBER parleyNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)

public:
    enum Type {
        DummyFetchingActivityType = 0,
        NotificationType = 1,
        SyncResultType = 2,
        SyncFileItemType = 3,
        ActivityType = 4,
        DummyMoreActivitiesAvailableType = 5,
    };
    Q_ENUM(Type)

    // One element of the server's activity or notification list, as an ActivityType entry.
    static Activity fromActivityJson(const QJsonObject &json, const AccountPtr &account);
    // The server-relative path of the server's generic icon for the file type.
    static QString relativeServerFileTypeIconPath(const QMimeType &mimeType);

    // Every producer sets the kind; a default entry is a placeholder row.
    Type type = DummyFetchingActivityType;
    qint64 id = 0;
    QString fileAction;
    int objectId = 0;
    ParleyNotificationData parleyNotificationData;
    QString objectType;
    QString objectName;
    QString subject;
    QString subjectRich;
    QVariantMap subjectRichParameters; // RichSubjectParameter by placeholder key
    QString subjectDisplay;
    QString message;
    QString folder;
    QString file;
    QString renamedFile;
    bool isMultiObjectActivity = false;
    QUrl link;
    QDateTime dateTime;
    qint64 expireAtMsecs = -1; // -1: never expires
    QString accName;
    QString icon;
    bool isCurrentUserFileActivity = false;
    QVector<PreviewData> previews;
    SyncFileItem::Status syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status syncResultStatus = SyncResult::Undefined;
    QVector<ActivityLink> links;
    bool shouldNotify = true;

    // The same entry: kind, id and account; nothing else counts.
    friend bool operator==(const Activity &a, const Activity &b)
    {
        return a.type == b.type && a.id == b.id && a.accName == b.accName;
    }
    friend bool operator!=(const Activity &a, const Activity &b) { return !(a == b); }
};

using ActivityList = QList<Activity>;

} // namespace SKV

Q_DECLARE_METATYPE(SKV::Activity)
Q_DECLARE_METATYPE(SKV::ActivityList)
