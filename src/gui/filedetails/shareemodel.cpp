// SPDX-License-Identifier: GPL-2.0-or-later
#include "shareemodel.h"

#include "accountstate.h"
#include "clock.h"
#include "ocsshareejob.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>

namespace SKV {

// Keeps a list of possible share recipients in step with a search text. setSearchString() empties
// the rows and restarts the timer; its timeout, or searchGlobally() at once, runs fetch(), which
// sends a numbered request. The reply that still carries the latest number goes to
// shareesFetched(), which parses the entries, drops blocked ones and appends the shared
// placeholder row. The lookup mode is read when the request is sent and again when the reply is
// shown, so it may be set back only after that.
Q_LOGGING_CATEGORY(lcShareeModel, "com.corvane.shareemodel")

namespace {
const QString placeholderIcon = QStringLiteral("magnifying-glass.svg");
// Where the search reply lists its recipients, in the order they are shown.
const char *const resultGroups[] = {"users", "groups", "emails", "remotes", "coteries", "rooms", "lookup"};

// A missing or non-object member gives an empty object, so a malformed reply ends in empty lists
// instead of an error.
QJsonObject member(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toObject();
}

bool isPlaceholderType(int type)
{
    return type == Sharee::LookupServerSearch || type == Sharee::LookupServerSearchResults;
}
} // namespace

// The placeholder is one object for the model's whole life; insertSearchGloballyItem() rewrites
// its name and type for each reply.
ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
    , _debounceTimer(Clock::instance()->createTimer(this))
    , _searchGloballyPlaceholder(ShareePtr::create(QString(), tr("Search globally"), Sharee::LookupServerSearch, placeholderIcon))
{
    _debounceTimer->setSingleShot(true);
    _debounceTimer->setInterval(std::chrono::milliseconds(debounceMs));
    _searchGloballyPlaceholder->setIsIconColourful(true);
    connect(_debounceTimer, &Timer::timeout, this, &ShareeModel::fetch);
    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

ShareeModel::~ShareeModel() = default;

// The list is flat, so a valid parent has no children. _accountState is a QPointer: once the
// account state is destroyed, the count reads zero.
int ShareeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState)
        return 0;
    return _sharees.size();
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles[ShareeRole] = "sharee";
    roles[AutoCompleterStringMatchRole] = "autoCompleterStringMatch";
    roles[TypeRole] = "type";
    roles[IconRole] = "icon";
    return roles;
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1 and is turned away here too.
    if (index.row() < 0 || index.row() >= _sharees.size())
        return {};
    const ShareePtr &sharee = _sharees.at(index.row());
    if (!sharee)
        return {};

    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    // Holds both name and id, for example "Ann (ann1)", so a completer can match on either.
    case AutoCompleterStringMatchRole:
        return QStringLiteral("%1 (%2)").arg(sharee->displayName(), sharee->shareWith());
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        break;
    }
    // roleNames() also passes on the base class's roles; those without a case above, such as the
    // tooltip role, end here.
    qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
    return {};
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    for (const ShareePtr &sharee : _shareeBlocklist)
        list.append(QVariant::fromValue(sharee));
    return list;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (_accountState == accountState)
        return;
    _accountState = accountState;
    Q_EMIT accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (_shareItemIsFolder == shareItemIsFolder)
        return;
    _shareItemIsFolder = shareItemIsFolder;
    Q_EMIT shareItemIsFolderChanged();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (_lookupMode == lookupMode)
        return;
    _lookupMode = lookupMode;
    Q_EMIT lookupModeChanged();
}

// Signals even when the value stays the same; setSearchString() therefore tests the flag first.
void ShareeModel::setFetchOngoing(bool fetchOngoing)
{
    _fetchOngoing = fetchOngoing;
    Q_EMIT fetchOngoingChanged();
}

void ShareeModel::clearRows()
{
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (_searchString == searchString)
        return;
    clearRows();
    _searchString = searchString;
    Q_EMIT searchStringChanged();
    if (_searchString.isEmpty()) {
        // An empty field shows nothing: answers still on their way are for text that is gone.
        _debounceTimer->stop();
        // The reply handlers compare their own number with this one: request 4 is dropped once the
        // counter reads 5. A dropped reply does not lower the ongoing flag, so that is done here.
        ++_latestRequest;
        if (_fetchOngoing)
            setFetchOngoing(false);
        return;
    }
    _debounceTimer->start();
}

// The mode has to be set before fetch() reads it. The request goes out at once, without the
// timer's delay.
void ShareeModel::searchGlobally()
{
    setLookupMode(LookupMode::GlobalSearch);
    clearRows();
    fetch();
}

void ShareeModel::fetch()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!account || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    // Raised only after the check above, because an early return has no reply that would lower the
    // flag again.
    setFetchOngoing(true);

    // Both handlers keep a copy of this number. If requests 1 and 2 are under way, the answer to 1
    // finds the counter at 2 and changes neither the rows nor the flag.
    const quint64 request = ++_latestRequest;
    auto job = new OcsShareeJob(account);
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this, request](const QJsonDocument &reply) {
        if (request == _latestRequest)
            shareesFetched(reply);
    });
    connect(job, &OcsJob::ocsError, this, [this, request](int code, const QString &message) {
        if (request != _latestRequest)
            return;
        setFetchOngoing(false);
        Q_EMIT displayErrorMessage(code, message);
    });
    const QString itemType = _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file");
    // Asks for the first page only; no later page is requested.
    job->getSharees(_searchString, itemType, 1, resultsPerPage, _lookupMode == LookupMode::GlobalSearch);
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    setFetchOngoing(false);

    const QJsonObject data = member(reply.object().value(QStringLiteral("ocs")).toObject(), "data");
    QVector<ShareePtr> newSharees;
    // The groups directly under "data" are listed first, then the same groups under "exact". A
    // group the reply lacks reads as an empty array and adds nothing.
    for (const QJsonObject &source : {data, member(data, "exact")}) {
        for (const char *group : resultGroups) {
            for (const QJsonValue &entry : source.value(QLatin1String(group)).toArray()) {
                const ShareePtr sharee = parseSharee(entry.toObject());
                // Those numbers mark the closing row only.
                if (isPlaceholderType(sharee->type()) || isBlocked(sharee))
                    continue;
                newSharees.append(sharee);
            }
        }
    }
    // Names and addresses of other users stay out of the log.
    qCInfo(lcShareeModel) << "Reply: " << newSharees.size() << "sharees";

    beginResetModel();
    _sharees = newSharees;
    // Gets the list without the placeholder, since its emptiness decides the wording of the
    // closing row.
    insertSearchGloballyItem(newSharees);
    endResetModel();
    Q_EMIT shareesReady();
    // Comes last because insertSearchGloballyItem() still needs the mode of this search. A global
    // search thus holds for one reply.
    setLookupMode(LookupMode::LocalSearch);
}

ShareePtr ShareeModel::parseSharee(const QJsonObject &entry) const
{
    QString displayName = entry.value(QStringLiteral("label")).toString();
    const QJsonObject value = member(entry, "value");
    const QString shareWith = value.value(QStringLiteral("shareWith")).toString();
    const auto type = Sharee::Type(value.value(QStringLiteral("shareType")).toInt());
    const QString additionalInfo = value.value(QStringLiteral("shareWithAdditionalInfo")).toString();
    // "Ann" with the additional info "Sales" is shown as "Ann (Sales)".
    if (!additionalInfo.isEmpty()) {
        //: sharee (shareWithAdditionalInfo)
        displayName = tr("%1 (%2)").arg(displayName, additionalInfo);
    }
    return ShareePtr::create(shareWith, displayName, type);
}

// Appends without row signals of its own, so it must be called between beginResetModel() and
// endResetModel().
void ShareeModel::insertSearchGloballyItem(const QVector<ShareePtr> &newSharees)
{
    _sharees.append(_searchGloballyPlaceholder);
    // The wording depends on what is left after the blocklist: no sharee gives "No results found",
    // three give "Global search results".
    if (_lookupMode == LookupMode::GlobalSearch) {
        _searchGloballyPlaceholder->setDisplayName(newSharees.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
        return;
    }
    _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
    _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
}

// Compares type and id instead of pointers, as each reply brings new objects. A blocked user
// "sales" does not hide a group "sales".
bool ShareeModel::isBlocked(const ShareePtr &sharee) const
{
    return std::any_of(_shareeBlocklist.cbegin(), _shareeBlocklist.cend(), [&sharee](const ShareePtr &blocked) {
        return blocked->type() == sharee->type() && blocked->shareWith() == sharee->shareWith();
    });
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const QVariant &element : shareeBlocklist) {
        // An element of another type converts to a null pointer. It is left out because
        // isBlocked() dereferences each entry unchecked.
        const ShareePtr sharee = element.value<ShareePtr>();
        if (sharee)
            _shareeBlocklist.append(sharee);
    }
    Q_EMIT shareeBlocklistChanged();
    filterSharees();
}

void ShareeModel::filterSharees()
{
    // The row number moves on only past a kept row: when row 1 is removed, the former row 2 takes
    // its place and is tested next.
    for (int row = 0; row < _sharees.size();) {
        if (!isBlocked(_sharees.at(row))) {
            ++row;
            continue;
        }
        beginRemoveRows(QModelIndex(), row, row);
        _sharees.removeAt(row);
        endRemoveRows();
    }
    Q_EMIT shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        if (!_sharees.at(row)->updateIconUrl())
            continue;
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed, {IconRole});
    }
}

} // namespace SKV
