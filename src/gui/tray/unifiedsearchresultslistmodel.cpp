// SPDX-License-Identifier: GPL-2.0-or-later
#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "accountstate.h"
#include "clock.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkReply>
#include <QUrlQuery>

#include <chrono>

namespace SKV {

// Searches the providers that an account's server offers and keeps the hits as one flat list of
// rows, grouped by provider. setSearchTerm() drops the old state and starts a timer; when it runs
// out, the providers are fetched if none are known, then startSearch() sends one request per
// provider. Each usable answer reaches parseResultsForProvider(), which updates the provider's
// paging state and inserts rows. A click on a fetch-more row asks for one further page with the
// stored cursor. _searchJobConnections holds the running searches; cutting them off keeps late
// answers for an old term out of _results.
Q_LOGGING_CATEGORY(lcUnifiedSearch, "corvane.gui.unifiedsearch", QtInfoMsg)

namespace {
constexpr std::chrono::milliseconds searchTermEditingFinishedSearchStartDelay{800};
const QString providersPath = QStringLiteral("ocs/v2.php/search/providers");
const QString providerSearchPath = QStringLiteral("ocs/v2.php/search/providers/%1/search");
// The chat product's provider for the conversation open in its own window.
const QString currentConversationProviderId = QStringLiteral("parley-message-current");
const QString themeFolder = QStringLiteral(":/client/theme/");

QString iconFolder(bool darkMode)
{
    return themeFolder + (darkMode ? QLatin1String("white/") : QLatin1String("black/"));
}

// The file of the first rule whose words the name contains (ignoring case); change.svg else.
QString iconByName(const QString &name, const QVector<QPair<QStringList, QString>> &rules)
{
    // The order of the rules decides when several fit: with folder listed before mail, a name
    // holding both gets folder.svg.
    for (const auto &rule : rules) {
        for (const QString &word : rule.first) {
            if (name.contains(word, Qt::CaseInsensitive))
                return rule.second;
        }
    }
    return QStringLiteral("change.svg");
}

QString localIconPathFromIconPrefix(const QString &name, bool darkMode)
{
    static const QVector<QPair<QStringList, QString>> rules = {
        {{QStringLiteral("message"), QStringLiteral("parley")}, QStringLiteral("wizard-parley.svg")},
        {{QStringLiteral("folder")}, QStringLiteral("folder.svg")},
        {{QStringLiteral("lectern")}, QStringLiteral("lectern.svg")},
        {{QStringLiteral("contacts")}, QStringLiteral("wizard-groupware.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
    };
    return iconFolder(darkMode) + iconByName(name, rules);
}

bool isServerPath(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
}

// A server path with an optional query, on the server.
QString serverUrlForPath(const QString &pathAndQuery, const QUrl &serverUrl, Qt::SplitBehavior split)
{
    // The split mode matters for a bare question mark at the end: "/a?" becomes "/a" with
    // SkipEmptyParts and keeps the mark with KeepEmptyParts.
    const QStringList parts = pathAndQuery.contains(QLatin1Char('?')) ? pathAndQuery.split(QLatin1Char('?'), split)
                                                                      : QStringList{pathAndQuery};
    // setPath() replaces the account URL's own path: with an account under "/cloud",
    // "/core/img.png" is taken from the server's root, not from below "/cloud".
    QUrl url = serverUrl;
    url.setPath(parts.value(0), QUrl::DecodedMode);
    QString text = url.toString();
    if (parts.size() > 1)
        text += QLatin1Char('?') + parts.at(1);
    return text;
}

QString generateUrlForThumbnail(const QString &thumbnailUrl, const QUrl &serverUrl)
{
    return isServerPath(thumbnailUrl) ? serverUrlForPath(thumbnailUrl, serverUrl, Qt::SkipEmptyParts) : thumbnailUrl;
}

QString generateUrlForIcon(const QString &icon, const QUrl &serverUrl, bool darkMode)
{
    if (isServerPath(icon))
        return serverUrlForPath(icon, serverUrl, Qt::KeepEmptyParts);
    // An empty name stays empty so that the caller can see there is no fallback; looked up, it
    // would turn into change.svg.
    return icon.isEmpty() ? icon : UnifiedSearchResultsListModel::iconUrlForDefaultIconName(icon, darkMode);
}

// A provider id becomes one segment of the request path.
bool isPathSegment(const QString &id)
{
    // The id comes from the server's answer and is put into providerSearchPath as it is. "files"
    // passes; "a/b" or ".." would change which path is asked.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(QLatin1Char('/'))
        && !id.contains(QChar::Null);
}
} // namespace

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _debounceTimer(Clock::instance()->createTimer(this))
    , _accountState(accountState)
{
    _debounceTimer->setSingleShot(true);
    _debounceTimer->setInterval(searchTermEditingFinishedSearchStartDelay);
    connect(_debounceTimer, &Timer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _results.size();
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _results.size())
        return {};
    const UnifiedSearchResult &result = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return result.providerName;
    case ProviderIdRole:
        return result.providerId;
    case DarkImagePlaceholderRole:
        return imagePlaceholderUrlForProviderId(result.providerId, true);
    case LightImagePlaceholderRole:
        return imagePlaceholderUrlForProviderId(result.providerId, false);
    case DarkIconsRole:
        return result.darkIconsUrl;
    case LightIconsRole:
        return result.lightIconsUrl;
    case DarkIconsIsThumbnailRole:
        return result.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return result.lightIconsIsThumbnail;
    case TitleRole:
        return result.title;
    case SublineRole:
        return result.subline;
    case ResourceUrlRole:
        return result.resourceUrl;
    case RoundedRole:
        return result.isRounded;
    case TypeRole:
        return static_cast<int>(result.type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeAsString(result.type);
    }
    return {};
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(ProviderNameRole, "providerName");
    roles.insert(ProviderIdRole, "providerId");
    roles.insert(DarkImagePlaceholderRole, "darkImagePlaceholder");
    roles.insert(LightImagePlaceholderRole, "lightImagePlaceholder");
    roles.insert(DarkIconsRole, "darkIcons");
    roles.insert(LightIconsRole, "lightIcons");
    roles.insert(DarkIconsIsThumbnailRole, "darkIconsIsThumbnail");
    roles.insert(LightIconsIsThumbnailRole, "lightIconsIsThumbnail");
    roles.insert(TitleRole, "resultTitle");
    roles.insert(SublineRole, "subline");
    roles.insert(ResourceUrlRole, "resourceUrlRole");
    roles.insert(RoundedRole, "isRounded");
    roles.insert(TypeRole, "type");
    roles.insert(TypeAsStringRole, "typeAsString");
    return roles;
}

// Goes from the most to the least specific: a full URL is kept, then a file named after the second
// part of the name is looked for, then the word rules decide. In dark mode "icon-calendar-dark" is
// tried as calendar.svg in the white folder, then in the theme folder itself.
QString UnifiedSearchResultsListModel::iconUrlForDefaultIconName(const QString &name, bool darkMode)
{
    const QUrl url(name);
    if (url.isValid() && !url.scheme().isEmpty())
        return name;
    // Without the prefix nothing is looked up: plain "folder" gets change.svg, although a rule has
    // that word.
    if (!name.startsWith(QLatin1String("icon-")))
        return iconFolder(darkMode) + QStringLiteral("change.svg");
    const QStringList parts = name.split(QLatin1Char('-'));
    if (parts.size() >= 2) {
        const QString file = parts.at(1) + QLatin1String(".svg");
        for (const QString &candidate : QStringList{iconFolder(darkMode) + file, themeFolder + file}) {
            if (QFile::exists(candidate))
                return candidate;
        }
    }
    return localIconPathFromIconPrefix(name, darkMode);
}

// Depends on the provider id alone, not on the entry's icon, so all rows of a provider share one
// placeholder. "files" contains "file" and gets edit.svg; an id that fits no rule gets change.svg.
QString UnifiedSearchResultsListModel::imagePlaceholderUrlForProviderId(const QString &providerId, bool darkMode)
{
    static const QVector<QPair<QStringList, QString>> rules = {
        {{QStringLiteral("message"), QStringLiteral("parley")}, QStringLiteral("wizard-parley.svg")},
        {{QStringLiteral("file")}, QStringLiteral("edit.svg")},
        {{QStringLiteral("lectern")}, QStringLiteral("lectern.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
        {{QStringLiteral("comment")}, QStringLiteral("comment.svg")},
    };
    return iconFolder(darkMode) + iconByName(providerId, rules);
}

// Builds the source list for the image provider, thumbnail first. With a server URL, the flag
// tells whether the first source is a thumbnail: a thumbnail with an icon gives two URLs and true,
// an icon alone gives one URL and false.
UnifiedSearchResultsListModel::Icons UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(
    const QString &thumbnailUrl, const QString &icon, const QUrl &serverUrl, bool darkMode)
{
    if (thumbnailUrl.isEmpty() && icon.isEmpty())
        return {};
    if (serverUrl.isEmpty())
        return {QStringList{thumbnailUrl, icon}.join(QLatin1Char(';')), false};

    const QString thumbnail = generateUrlForThumbnail(thumbnailUrl, serverUrl);
    const QString fallback = generateUrlForIcon(icon, serverUrl, darkMode);
    qCDebug(lcUnifiedSearch) << "SEARCH" << thumbnail << fallback;
    if (thumbnail.isEmpty())
        return {fallback, false};
    if (fallback.isEmpty())
        return {thumbnail, true};
    return {thumbnail + QLatin1Char(';') + fallback, true};
}

// Relative here means without a scheme. Such a link gives its path, query and fragment, and
// serverUrl the rest; the link's path replaces the account's. With an account under "/cloud",
// "/apps/files/?dir=/a" leads to "/apps/files/" on that server, query kept. An empty link is
// relative too and gives the server URL without a path.
QUrl UnifiedSearchResultsListModel::openableResourceUrl(const QUrl &resourceUrl, const QUrl &serverUrl)
{
    if (!resourceUrl.isRelative())
        return resourceUrl;
    // The relative link's query and fragment stay its own, not part of the path.
    QUrl url = serverUrl;
    // Reading and writing must agree on the decoding: "/100%25" is read as "/100%" and written
    // back as "/100%25", because DecodedMode takes the percent sign literally.
    url.setPath(resourceUrl.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    if (resourceUrl.hasQuery())
        url.setQuery(resourceUrl.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (resourceUrl.hasFragment())
        url.setFragment(resourceUrl.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

AccountPtr UnifiedSearchResultsListModel::account() const
{
    return _accountState ? _accountState->account() : AccountPtr();
}

// Puts the model back to an empty state for the new term, then waits for a pause in typing.
// Setting the same term again does nothing, so rows and errors stay. An empty term leaves the
// timer stopped: the list is cleared and no search follows.
void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    Q_EMIT searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        Q_EMIT errorStringChanged();
    }
    // Without this, a late answer for the old term would add its rows to the new search.
    disconnectAndClearSearchJobs();
    // A job that was cut off can no longer clear this id itself, and while it is set
    // fetchMoreTriggerClicked() refuses every click.
    clearCurrentFetchMoreInProgressProviderId();

    // Each change starts the wait again: with the 800 ms delay, edits at 0, 300 and 700 ms lead to
    // one search at 1500 ms.
    _debounceTimer->stop();
    setWaitingForSearchTermEditEnd(false);
    if (!_searchTerm.isEmpty()) {
        _debounceTimer->start();
        setWaitingForSearchTermEditEnd(true);
    }
    clearRows();
}

void UnifiedSearchResultsListModel::setWaitingForSearchTermEditEnd(bool waiting)
{
    if (_waitingForSearchTermEditEnd == waiting)
        return;
    _waitingForSearchTermEditEnd = waiting;
    Q_EMIT waitingForSearchTermEditEndChanged();
}

void UnifiedSearchResultsListModel::appendError(const QString &line)
{
    _errorString += line + QLatin1Char('\n');
    Q_EMIT errorStringChanged();
}

void UnifiedSearchResultsListModel::clearRows()
{
    if (_results.isEmpty())
        return;
    beginResetModel();
    _results.clear();
    endResetModel();
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    setWaitingForSearchTermEditEnd(false);
    if (!account()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }
    // The providers are kept from one term to the next, so once the list is filled, later terms go
    // straight to startSearch().
    if (_providers.isEmpty())
        startFetchProviders();
    else
        startSearch();
}

void UnifiedSearchResultsListModel::startFetchProviders()
{
    auto *job = new JsonApiJob(account(), providersPath);
    // This connection is not kept in _searchJobConnections, so a new term does not cut it off; the
    // answer then starts a search for whatever term is set at that time.
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        slotFetchProvidersFinished(json, statusCode, job->errorString());
    });
    job->start();
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode, const QString &jobError)
{
    constexpr int ocsSuccess = 200;
    if (statusCode != ocsSuccess) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(QString::number(statusCode), _searchTerm, jobError);
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, jobError));
        return;
    }
    const QJsonArray providers = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const QJsonValue &value : providers) {
        const QJsonObject json = value.toObject();
        UnifiedSearchProvider provider;
        provider.id = json.value(QLatin1String("id")).toString();
        provider.name = json.value(QLatin1String("name")).toString();
        if (provider.name.isEmpty() || provider.id == currentConversationProviderId)
            continue;
        if (!isPathSegment(provider.id)) {
            qCWarning(lcUnifiedSearch) << "Ignoring a search provider whose id is not one path segment:" << provider.id;
            continue;
        }
        provider.order = json.value(QLatin1String("order")).toInt();
        _providers.insert(provider.id, provider);
    }
    // The list may arrive after the field was cleared.
    if (!_providers.isEmpty() && !_searchTerm.isEmpty())
        startSearch();
}

void UnifiedSearchResultsListModel::startSearch()
{
    // Jobs can still be running here, for instance when two provider requests overlap and both
    // answers start a search. Cutting the first round off keeps a provider's rows from showing up
    // twice.
    disconnectAndClearSearchJobs();
    if (!account())
        return;
    clearRows();
    for (const UnifiedSearchProvider &provider : qAsConst(_providers))
        startSearchForProvider(provider.id, -1);
}

void UnifiedSearchResultsListModel::startSearchForProvider(const QString &providerId, int cursor)
{
    const AccountPtr account = this->account();
    if (!account)
        return;
    auto *job = new JsonApiJob(account, providerSearchPath.arg(providerId));
    QUrlQuery query;
    // Encoded beforehand because QUrlQuery leaves a plus sign alone: "a+b" is sent as "a%2Bb",
    // where a bare plus is commonly read as a space.
    query.addQueryItem(QStringLiteral("term"), QString::fromUtf8(QUrl::toPercentEncoding(_searchTerm)));
    const bool appendResults = cursor > 0;
    if (appendResults)
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
    job->addQueryParams(query);

    // Read before the insert, so that of several jobs started in a row just the first reports the
    // change.
    const bool wasInProgress = isSearchInProgress();
    // Keyed by provider, so that an answer can take out its own entry. appendResults is captured
    // because the handler has no other sign whether this was a first or a further page.
    _searchJobConnections.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, [this, job, providerId, appendResults](const QJsonDocument &json, int statusCode) {
            // A body that is no JSON has no status of its own.
            const bool readable = !json.isNull() || (job->reply() && job->reply()->error() != QNetworkReply::NoError);
            slotSearchForProviderFinished(providerId, appendResults, json, statusCode,
                                          readable ? job->errorString() : tr("The answer could not be read."));
        }));
    if (!wasInProgress)
        Q_EMIT isSearchInProgressChanged();
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QString &providerId, bool appendResults,
                                                                  const QJsonDocument &json, int statusCode, const QString &jobError)
{
    // The bookkeeping comes before the status check, so a failed job also leaves the running set
    // and frees the fetch-more click. The last answer reports the end of the search before its own
    // rows are added.
    if (_searchJobConnections.remove(providerId) > 0 && _searchJobConnections.isEmpty())
        Q_EMIT isSearchInProgressChanged();
    if (providerId == _currentFetchMoreInProgressProviderId)
        clearCurrentFetchMoreInProgressProviderId();

    constexpr int ocsSuccess = 200;
    if (statusCode != ocsSuccess || json.isNull()) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(QString::number(statusCode), _searchTerm, jobError);
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, jobError));
        return;
    }
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    if (!data.isEmpty())
        parseResultsForProvider(data, providerId, appendResults);
}

// Writes the paging values into the stored provider before any rows are inserted, because both
// append methods read them to decide about the fetch-more row, and fetchMoreTriggerClicked() needs
// them later.
void UnifiedSearchResultsListModel::parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    const int cursor = data.value(QLatin1String("cursor")).toInt();
    const QJsonArray entries = data.value(QLatin1String("entries")).toArray();

    auto provider = _providers.find(providerId);
    if (provider == _providers.end())
        return;
    if (entries.isEmpty()) {
        provider->isPaginated = false;
        if (fetchedMore)
            removeFetchMoreTrigger(providerId);
        return;
    }

    provider->isPaginated = data.value(QLatin1String("isPaginated")).toBool();
    provider->cursor = cursor;
    // The first cursor seen serves as the page size and is kept for later terms too: if a first
    // page of 5 entries comes with cursor 5, the size stays 5 when the next page brings cursor 10.
    if (provider->pageSize == -1)
        provider->pageSize = cursor;
    // A short page is taken as the last one, whatever the server's flag says: with a page size of
    // 5, a page of 3 entries ends the paging. So does a page below the fixed minimum.
    if ((provider->pageSize != -1 && entries.size() < provider->pageSize) || entries.size() < minimumEntresNumberToShowLoadMore)
        provider->isPaginated = false;

    const QUrl serverUrl = account() ? account()->url() : QUrl();
    QVector<UnifiedSearchResult> results;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.isEmpty())
            continue;
        UnifiedSearchResult result;
        result.providerId = provider->id;
        result.providerName = provider->name;
        result.order = provider->order;
        result.isRounded = entry.value(QLatin1String("rounded")).toBool();
        result.title = entry.value(QLatin1String("title")).toString();
        result.subline = entry.value(QLatin1String("subline")).toString();
        result.resourceUrl = openableResourceUrl(QUrl(entry.value(QLatin1String("resourceUrl")).toString()), serverUrl);
        const QString thumbnail = entry.value(QLatin1String("thumbnailUrl")).toString();
        const QString icon = entry.value(QLatin1String("icon")).toString();
        const Icons dark = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, true);
        const Icons light = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, serverUrl, false);
        result.darkIconsUrl = dark.urls;
        result.darkIconsIsThumbnail = dark.isThumbnail;
        result.lightIconsUrl = light.urls;
        result.lightIconsIsThumbnail = light.isThumbnail;
        results.append(result);
    }

    if (fetchedMore)
        appendResultsToProvider(results, *provider);
    else
        appendResults(results, *provider);
}

// Inserts a provider's first page as one block. The results are taken by value so that the trigger
// row can be added to them; it carries the provider's order and name and closes the block.
void UnifiedSearchResultsListModel::appendResults(QVector<UnifiedSearchResult> results, const UnifiedSearchProvider &provider)
{
    // A trigger needs a positive cursor, since startSearchForProvider() would treat the follow-up
    // request as a first page otherwise.
    if (provider.cursor > 0 && provider.isPaginated) {
        UnifiedSearchResult trigger;
        trigger.providerId = provider.id;
        trigger.providerName = provider.name;
        trigger.order = provider.order;
        trigger.type = UnifiedSearchResult::FetchMoreTrigger;
        results.append(trigger);
    }
    if (results.isEmpty())
        return;

    // By provider order, then by provider name; the page goes before the first row that sorts after it.
    const auto next = std::find_if(_results.cbegin(), _results.cend(), [&provider](const UnifiedSearchResult &row) {
        return row.order > provider.order || (row.order == provider.order && row.providerName > provider.name);
    });
    // Answers come in any order, so the place is looked up each time: with blocks of order 0 and
    // 10 present, a page of order 5 goes before the first row of order 10. If no row sorts after
    // it, it goes to the end.
    const int first = static_cast<int>(next - _results.cbegin());
    beginInsertRows({}, first, first + results.size() - 1);
    for (int i = 0; i < results.size(); ++i)
        _results.insert(first + i, results.at(i));
    endInsertRows();
}

// Puts a further page behind the provider's last hit and so in front of its trigger: with hits in
// rows 0 to 4 and the trigger in row 5, five new hits take rows 5 to 9 and the trigger moves to
// 10.
void UnifiedSearchResultsListModel::appendResultsToProvider(const QVector<UnifiedSearchResult> &results,
                                                           const UnifiedSearchProvider &provider)
{
    if (results.isEmpty())
        return;
    int last = -1;
    for (int row = _results.size() - 1; row >= 0; --row) {
        if (_results.at(row).providerId == provider.id && _results.at(row).type == UnifiedSearchResult::Default) {
            last = row;
            break;
        }
    }
    if (last < 0)
        return;
    const int first = last + 1;
    beginInsertRows({}, first, first + results.size() - 1);
    for (int i = 0; i < results.size(); ++i)
        _results.insert(first + i, results.at(i));
    endInsertRows();
    // Done after endInsertRows(), because the removal announces a change of its own and the two
    // must not be nested. While more pages remain, the trigger stays and works with the new
    // cursor.
    if (!provider.isPaginated)
        removeFetchMoreTrigger(provider.id);
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // While a search runs a click is ignored, so a second click cannot fetch the same page again.
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    const auto provider = _providers.constFind(providerId);
    if (provider == _providers.cend() || !provider->isPaginated)
        return;
    _currentFetchMoreInProgressProviderId = providerId;
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
    startSearchForProvider(providerId, provider->cursor);
}

void UnifiedSearchResultsListModel::disconnectAndClearSearchJobs()
{
    if (_searchJobConnections.isEmpty())
        return;
    // The jobs themselves are not stopped here; without the connection their answers no longer
    // reach the model.
    for (const QMetaObject::Connection &connection : qAsConst(_searchJobConnections))
        disconnect(connection);
    _searchJobConnections.clear();
    Q_EMIT isSearchInProgressChanged();
}

void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    _currentFetchMoreInProgressProviderId.clear();
    Q_EMIT currentFetchMoreInProgressProviderIdChanged();
}

// A provider has at most one trigger, as only a first page adds it, so the loop can stop at the
// first match.
void UnifiedSearchResultsListModel::removeFetchMoreTrigger(const QString &providerId)
{
    for (int row = _results.size() - 1; row > 0; --row) {
        const UnifiedSearchResult &result = _results.at(row);
        if (result.providerId == providerId && result.type == UnifiedSearchResult::FetchMoreTrigger) {
            beginRemoveRows({}, row, row);
            _results.remove(row);
            endRemoveRows();
            return;
        }
    }
}

// Gives the local folder that holds the file, not the file itself, or an empty string. A dir of
// "/Docs" and a scrollto of "a.txt" make "/Docs/a.txt", cut back at the last slash to "/Docs"; at
// the root, "//a.txt" gives "/".
QString UnifiedSearchResultsListModel::localFolderOfFileResult(const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString fileName = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);
    FolderMan *folders = FolderMan::instance();
    if (dir.isEmpty() || fileName.isEmpty() || !folders)
        return {};
    const QString filePath = dir + QLatin1Char('/') + fileName;
    const QString folderPath = filePath.left(filePath.lastIndexOf(QLatin1Char('/')));
    for (const QString &candidate : folders->findFileInLocalFolders(folderPath, account())) {
        // ".." in the server's path must not lead out of the sync folder.
        const QString cleaned = QDir::cleanPath(candidate);
        // The cleaned path must lie in a sync folder, and that folder must belong to this model's
        // account; a candidate that fails is passed over for the next.
        const Folder *folder = folders->folderForPath(cleaned);
        if (folder && folder->accountState() == _accountState)
            return cleaned;
    }
    return {};
}

// A file hit opens its synced local folder on the desktop; if there is none, it falls through to
// the browser like other results. Without an account a file hit opens nothing.
void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const bool isFileResult = providerId.contains(QLatin1String("file"), Qt::CaseInsensitive)
        && !query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded).isEmpty()
        && !query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded).isEmpty();
    if (isFileResult) {
        if (!account())
            return;
        const QString localFolder = localFolderOfFileResult(resourceUrl);
        if (!localFolder.isEmpty()) {
            qCInfo(lcUnifiedSearch) << "Opening file:" << localFolder;
            QDesktopServices::openUrl(QUrl::fromLocalFile(localFolder));
            return;
        }
    }
    Utility::openBrowser(resourceUrl);
}

} // namespace SKV
