// SPDX-License-Identifier: GPL-2.0-or-later
// The unified search of one tray user: sends the term typed into the search field to every
// search provider of the server after a pause in typing, and lists the answers grouped and
// ordered by provider, with a row that fetches more of a paginated provider's results. Owned
// by its tray user.
#pragma once

#include "accountfwd.h"
#include "unifiedsearchresult.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QVector>

#include <limits>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

class AccountState;
class Timer;

class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
                   currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)

public:
    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };

    struct UnifiedSearchProvider
    {
        QString id;
        QString name;
        int cursor = -1;
        int pageSize = -1; // from the cursor of the first page with entries
        bool isPaginated = false;
        int order = std::numeric_limits<int>::max();
    };

    // A page with fewer entries never offers more.
    static constexpr int minimumEntresNumberToShowLoadMore = 5;

    UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isSearchInProgress() const { return !_searchJobConnections.isEmpty(); }
    QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    QString errorString() const { return _errorString; }
    QString searchTerm() const { return _searchTerm; }
    bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }

    // A server path, or the name of one of the server's icons, as a picture source.
    static QString iconUrlForDefaultIconName(const QString &name, bool darkMode);
    // The picture shown while a result of the provider has none of its own.
    static QString imagePlaceholderUrlForProviderId(const QString &providerId, bool darkMode);
    // The image list of a result ("thumbnail;icon"), and whether it begins with a thumbnail.
    struct Icons
    {
        QString urls;
        bool isThumbnail = false;
    };
    static Icons iconsFromThumbnailAndFallbackIcon(const QString &thumbnailUrl, const QString &icon, const QUrl &serverUrl,
                                                   bool darkMode);
    static QUrl openableResourceUrl(const QUrl &resourceUrl, const QUrl &serverUrl);

    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

public Q_SLOTS:
    void setSearchTerm(const QString &term);

Q_SIGNALS:
    void isSearchInProgressChanged();
    void currentFetchMoreInProgressProviderIdChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();

private Q_SLOTS:
    void slotSearchTermEditingFinished();

private:
    AccountPtr account() const;
    void setWaitingForSearchTermEditEnd(bool waiting);
    void appendError(const QString &line);
    void clearRows();

    void startFetchProviders();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode, const QString &jobError);
    void startSearch();
    void startSearchForProvider(const QString &providerId, int cursor);
    void slotSearchForProviderFinished(const QString &providerId, bool appendResults, const QJsonDocument &json,
                                       int statusCode, const QString &jobError);
    void parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore);
    void appendResults(QVector<UnifiedSearchResult> results, const UnifiedSearchProvider &provider);
    void appendResultsToProvider(const QVector<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider);

    void disconnectAndClearSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void removeFetchMoreTrigger(const QString &providerId);
    // The local folder that holds a file result, or empty when it is not synced (or the
    // result's path climbs out of the sync folder).
    QString localFolderOfFileResult(const QUrl &resourceUrl) const;

    QMap<QString, UnifiedSearchProvider> _providers;
    QVector<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    QMap<QString, QMetaObject::Connection> _searchJobConnections;
    Timer *_debounceTimer;
    QPointer<AccountState> _accountState;
};

} // namespace SKV
