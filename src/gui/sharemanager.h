// SPDX-License-Identifier: GPL-2.0-or-later
// The shares of one item on the account's server. A share object changes or deletes its share
// and updates itself only once the server has accepted; the share manager lists an item's
// shares and creates new ones. Share objects have no parent and are always held through
// SharePtr; the owner of a manager (the share model, the public-link command) sets its parent.
#pragma once

#include "account.h"
#include "sharee.h"
#include "sharepermissions.h"

#include <QDate>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace SKV {

class OcsShareJob;

class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SKV::AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(SKV::ShareePtr shareWith READ getShareWith CONSTANT)
    Q_PROPERTY(SKV::SharePermissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)

public:
    // 0 to 10 are the server's numbers; the negative ones are rows of the share model only.
    enum ShareType {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = Sharee::User,
        TypeGroup = Sharee::Group,
        TypeLink = 3,
        TypeEmail = Sharee::Email,
        TypeRemote = Sharee::Federated,
        TypeCoterie = Sharee::Coterie,
        TypeRoom = Sharee::Room,
    };
    Q_ENUM(ShareType)

    using Permissions = SharePermissions;

    Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
          const QString &path, ShareType shareType, bool isPasswordSet = false,
          Permissions permissions = SharePermissionDefault, const ShareePtr &shareWith = ShareePtr());
    ~Share() override;

    AccountPtr account() const { return _account; }
    QString path() const { return _path; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    ShareType getShareType() const { return _shareType; }
    ShareePtr getShareWith() const { return _shareWith; }
    Permissions getPermissions() const { return _permissions; }
    bool isPasswordSet() const { return _isPasswordSet; }

    // The kinds that become a UserGroupShare: user, group, e-mail, remote and room.
    static bool isShareTypeUserGroupEmailRoomOrRemote(ShareType type);
    // Takes every value of a change reply that holds this share, as the server returned it
    // (another client may have changed more than the change asked for); false when it holds none.
    bool takeServerState(const QJsonDocument &reply);

public Q_SLOTS:
    void setPassword(const QString &password);
    void setPermissions(SKV::SharePermissions permissions);
    void deleteShare();

Q_SIGNALS:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void passwordSetError(int statusCode, const QString &message);
    // After takeServerState: any value of the share may have changed.
    void serverStateTaken();

protected:
    virtual void copyStateFrom(const Share &other);
    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;
};

using SharePtr = QSharedPointer<Share>;

// A public link.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameSet)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)

public:
    LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
              const QString &path, const QString &name, const QString &token, Permissions permissions, bool isPasswordSet,
              const QUrl &link, const QDate &expireDate, const QString &note, const QString &label, bool hideDownload);

    QUrl getLink() const { return _link; }
    // The link with "/download" appended to its path.
    QUrl getDirectDownloadLink() const;
    bool getPublicUpload() const { return _permissions.testFlag(SharePermissionCreate); }
    bool getShowFileListing() const { return _permissions.testFlag(SharePermissionRead); }
    QString getName() const { return _name; }
    QString getNote() const { return _note; }
    QString getLabel() const { return _label; }
    bool getHideDownload() const { return _hideDownload; }
    QDate getExpireDate() const { return _expireDate; }
    QString getToken() const { return _token; }

public Q_SLOTS:
    void setName(const QString &name);
    void setNote(const QString &note);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);
    void setExpireDate(const QDate &expireDate);

Q_SIGNALS:
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();
    void hideDownloadSet();

protected:
    void copyStateFrom(const Share &other) override;

private:
    QString _name;
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _link;
    QString _label;
    bool _hideDownload;
};

// A share with a recipient that can carry a note and an expiry date.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
                   const QString &path, ShareType shareType, bool isPasswordSet, Permissions permissions,
                   const ShareePtr &shareWith, const QDate &expireDate, const QString &note);

    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }

public Q_SLOTS:
    void setNote(const QString &note);
    // The current date sends nothing and reports expireDateSet at once.
    void setExpireDate(const QDate &expireDate);

Q_SIGNALS:
    void noteSet();
    // After serverError, for a receiver that wants to know it was the note.
    void noteSetError();
    void expireDateSet();

protected:
    void copyStateFrom(const Share &other) override;

private:
    QString _note;
    QDate _expireDate;
};

class ShareManager : public QObject
{
    Q_OBJECT

public:
    explicit ShareManager(const AccountPtr &account, QObject *parent = nullptr);
    ~ShareManager() override;

    // Each operation ends in exactly one of its signals, unless the manager is gone first.
    void fetchShares(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
                     Share::Permissions permissions, const QString &password = QString());
    // Reads one share again, for instance after a change whose reply never came. Result:
    // shareFetched, shareGone (the server says it has no such share) or serverError.
    void fetchShare(const QString &shareId);

    // What the user is told of an error: the server's own message, or, when it gave none, that
    // no reply came (code 0) or which status came without a reason.
    static QString errorText(int code, const QString &message);

Q_SIGNALS:
    void sharesFetched(const QList<SKV::SharePtr> &shares);
    // A plain Share whatever its kind; fetch again for the proper kind.
    void shareCreated(const SKV::SharePtr &share);
    void linkShareCreated(const QSharedPointer<SKV::LinkShare> &share);
    // Replaces linkShareCreated: the server wants a password for the link.
    void linkShareRequiresPassword(const QString &message);
    void shareFetched(const SKV::SharePtr &share);
    void shareGone(const QString &shareId);
    void serverError(int code, const QString &message);

private:
    OcsShareJob *createJob();
    void slotSharesFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply, const QString &path, Share::ShareType shareType,
                                 const QString &shareWith, Share::Permissions permissions, const QString &password);
    void slotShareCreated(const QJsonDocument &reply);
    void slotShareFetched(const QJsonDocument &reply, const QString &shareId);
    // The share object of a creation reply; false, after serverError, when it holds none.
    bool creationData(const QJsonDocument &reply, QJsonObject *data);


    AccountPtr _account;
};

// Asks every sync folder of the account that holds the server path to rediscover it and to
// sync soon.
void updateFolder(const AccountPtr &account, const QString &path);

} // namespace SKV

Q_DECLARE_METATYPE(SKV::SharePermissions)
Q_DECLARE_METATYPE(SKV::SharePtr)
Q_DECLARE_METATYPE(QSharedPointer<SKV::LinkShare>)
