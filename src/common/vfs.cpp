// SPDX-License-Identifier: GPL-2.0-or-later
#include "vfs.h"

#include "plugin.h"
#include "vantoraversion.h"

#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

#if __has_include("syncjournaldb.h")
#include "syncjournaldb.h"
// Holds the parts of Vfs that do not depend on the mode: naming of modes, the rules for
// availability, pin states kept in the journal, and the checking and loading of plug-ins. One
// table of modes feeds both the settings text and the plug-in lookup. Creation from a plug-in
// first runs the availability check, which reads the file's metadata before it loads the library.
// The journal helpers use the pointer stored by start(), so an implementation must be started with
// a journal before it calls them.
#define SKV_VFS_HAS_JOURNAL 1
#endif

Q_LOGGING_CATEGORY(lcPlugin, "plugins")

namespace SKV {

namespace {

struct ModeName
{
    Vfs::Mode mode;
    const char *settingsText;
    const char *pluginName; // null: built in, no plug-in
};

// Off must stay first, because modeToString falls back to entry 0. The two texts may differ:
// WindowsCfApi is "wincfapi" in the settings but "cfapi" as a plug-in.
constexpr ModeName modeNames[] = {
    { Vfs::Off, "off", nullptr },
    { Vfs::WithSuffix, "suffix", "suffix" },
    { Vfs::WindowsCfApi, "wincfapi", "cfapi" },
    { Vfs::XAttr, "xattr", "xattr" },
};

constexpr const char vfsPluginType[] = "vfs";

const ModeName *findMode(Vfs::Mode mode)
{
    for (const auto &m : modeNames) {
        if (m.mode == mode)
            return &m;
    }
    return nullptr;
}

// Empty both for Off and for a mode outside the table, so callers handle Off before they treat an
// empty name as a failure.
QString pluginNameForMode(Vfs::Mode mode)
{
    const ModeName *m = findMode(mode);
    return m && m->pluginName ? QString::fromLatin1(m->pluginName) : QString();
}

} // namespace

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

QString Vfs::modeToString(Mode mode)
{
    const ModeName *m = findMode(mode);
    return QString::fromLatin1(m ? m->settingsText : modeNames[0].settingsText);
}

// The match is exact and case-sensitive. Unknown text gives an empty Optional rather than Off, so
// a caller can tell "off" from a value it does not know.
Optional<Vfs::Mode> Vfs::modeFromString(const QString &text)
{
    for (const auto &m : modeNames) {
        if (text == QLatin1String(m.settingsText))
            return m.mode;
    }
    return {};
}

bool Vfs::holdsPlaceholderContent(const QString &filePath)
{
    QFile file(filePath);
    // A file that cannot be opened counts as real data, since true would permit replacing it. An
    // empty file also gives false, as does one with two spaces: the read returns both and differs
    // from the single space.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte more than a placeholder holds tells a longer file apart.
    return file.read(2) == QByteArray(1, placeholderContent);
}

Result<bool, QString> Vfs::checkAvailability(const QString &)
{
    return true;
}

Vfs::AvailabilityResult Vfs::availabilityFromJournal(bool journalAnswered, bool hasHydrated, bool hasDehydrated,
                                                     const Optional<PinState> &pinState)
{
    if (!journalAnswered)
        return AvailabilityError::DatabaseError;
    const bool pinned = pinState.isValid();
    // Mixed content outranks any pin. Below, a pin only refines a uniform subtree it agrees with:
    // hydrated files pinned AlwaysLocal give AlwaysLocal, but pinned OnlineOnly they give
    // AllHydrated.
    if (hasHydrated && hasDehydrated)
        return VfsItemAvailability::Mixed;
    if (hasDehydrated) {
        if (pinned && *pinState == PinState::OnlineOnly)
            return VfsItemAvailability::OnlineOnly;
        return VfsItemAvailability::AllDehydrated;
    }
    if (hasHydrated) {
        if (pinned && *pinState == PinState::AlwaysLocal)
            return VfsItemAvailability::AlwaysLocal;
        return VfsItemAvailability::AllHydrated;
    }
    return AvailabilityError::ItemNotFound;
}

void Vfs::start(const VfsSetupParams &params)
{
    // Stored before startImpl runs, so that params() and the journal helpers already work inside
    // it.
    _setupParams = params;
    startImpl(_setupParams);
}

#ifdef SKV_VFS_HAS_JOURNAL

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    pinStates.wipeForPathAndBelow(path);
    // Inherited is expressed by having no entry, so after the wipe there is nothing to write.
    if (state != PinState::Inherited)
        pinStates.setForPath(path, state);
    return true;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &folderPath)
{
    const QByteArray path = folderPath.toUtf8();
    const auto pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydration = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    // Without an answer the two flags mean nothing; passing false first yields DatabaseError
    // instead of ItemNotFound.
    if (!hydration)
        return availabilityFromJournal(false, false, false, pin);
    return availabilityFromJournal(true, hydration->hasHydrated, hydration->hasDehydrated, pin);
}

#else

// GAP: the journal (SyncJournalDb) is not available yet. These answer as a journal that
// cannot be read; the bodies above take over as soon as syncjournaldb.h exists.
bool Vfs::setPinStateInDb(const QString &, PinState)
{
    return false;
}

Optional<PinState> Vfs::pinStateInDb(const QString &)
{
    return {};
}

Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &)
{
    return AvailabilityError::DatabaseError;
}

#endif

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return true;
    const QString name = pluginNameForMode(mode);
    if (name.isEmpty())
        return false;

    QPluginLoader loader(pluginFileName(QLatin1String(vfsPluginType), name));
    // Reading metadata does not load the library, so a plug-in with the wrong IID, type or version
    // is turned away before its code runs.
    const QJsonObject metadata = loader.metaData();
    if (metadata.isEmpty() || !metadata.contains(QLatin1String("IID"))) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    const QString iid = metadata.value(QLatin1String("IID")).toString();
    if (iid != QLatin1String(SKV_PLUGINFACTORY_IID)) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << iid;
        return false;
    }
    const QJsonObject pluginMetadata = metadata.value(QLatin1String("MetaData")).toObject();
    const QString type = pluginMetadata.value(QLatin1String("type")).toString();
    if (type != QLatin1String(vfsPluginType)) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << type;
        return false;
    }
    const QString version = pluginMetadata.value(QLatin1String("version")).toString();
    // The whole version text must be equal; a plug-in from a newer or older build is refused
    // alike.
    if (version != QLatin1String(Version::full)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName() << version;
        return false;
    }
    // The loader's destructor does not unload, so the library stays in the process after a
    // successful check.
    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    return true;
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order is the preference: with both the suffix and xattr plug-ins usable and cfapi not,
    // WithSuffix is chosen.
    for (const auto mode : { Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr }) {
        if (isVfsPluginAvailable(mode))
            return mode;
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return std::make_unique<VfsOff>();
    const QString name = pluginNameForMode(mode);
    if (name.isEmpty())
        return nullptr;

    const QString fileName = pluginFileName(QLatin1String(vfsPluginType), name);
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << fileName;
        return nullptr;
    }

    QPluginLoader loader(fileName);
    // The root object belongs to Qt's plug-in handling and is not deleted here.
    QObject *root = loader.instance();
    if (!root) {
        qCCritical(lcPlugin) << "Could not load plugin" << fileName << loader.errorString();
        return nullptr;
    }
    auto *factory = qobject_cast<PluginFactory *>(root);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }
    // Owns the new object until its type is known, so one that is not a Vfs is destroyed on the
    // early return. A null from the factory fails the cast too and ends there.
    std::unique_ptr<QObject> created(factory->create(nullptr));
    auto *vfs = qobject_cast<Vfs *>(created.get());
    if (!vfs) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }
    // Ownership moves to the returned pointer; without the release both would delete the same
    // object.
    created.release();
    qCInfo(lcPlugin) << "Created VFS instance from plugin" << fileName;
    return std::unique_ptr<Vfs>(vfs);
}

} // namespace SKV
