// SPDX-License-Identifier: GPL-2.0-or-later
// The candidate recipients for the sharee search field: half a second after the last change
// of the search string the server's sharee search runs, recipients on the blocklist (those the
// item is already shared with) are left out, and a closing row offers or reports a search on
// the global lookup server. Created by the QML search field.
#pragma once

#include "accountstate.h"
#include "sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QPointer>
#include <QVariantList>
#include <QVector>

namespace SKV {

class Timer;

Q_DECLARE_LOGGING_CATEGORY(lcShareeModel)

class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(SKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    enum class LookupMode {
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    enum Roles {
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    static constexpr int debounceMs = 500;
    static constexpr int resultsPerPage = 50;

    explicit ShareeModel(QObject *parent = nullptr);
    ~ShareeModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState; }
    bool shareItemIsFolder() const { return _shareItemIsFolder; }
    QString searchString() const { return _searchString; }
    bool fetchOngoing() const { return _fetchOngoing; }
    LookupMode lookupMode() const { return _lookupMode; }
    QVariantList shareeBlocklist() const;

public Q_SLOTS:
    void setAccountState(SKV::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    void setSearchString(const QString &searchString);
    void setLookupMode(SKV::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);

    void searchGlobally();
    void fetch();

Q_SIGNALS:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();

    // After every change of the rows, also when they were emptied.
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

private Q_SLOTS:
    void shareesFetched(const QJsonDocument &reply);
    void filterSharees();
    void slotDarkModeChanged();

private:
    ShareePtr parseSharee(const QJsonObject &entry) const;
    void insertSearchGloballyItem(const QVector<ShareePtr> &newSharees);
    bool isBlocked(const ShareePtr &sharee) const;
    void clearRows();
    void setFetchOngoing(bool fetchOngoing);

    Timer *_debounceTimer;
    QPointer<AccountState> _accountState;
    QString _searchString;
    bool _shareItemIsFolder = false;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    QVector<ShareePtr> _sharees;
    QVector<ShareePtr> _shareeBlocklist;
    ShareePtr _searchGloballyPlaceholder;
    // Only the reply to the latest request counts; earlier ones arrive late or out of order.
    quint64 _latestRequest = 0;
};

} // namespace SKV
