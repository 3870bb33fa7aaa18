// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual-file interface: placeholders, hydration, pin states and availability of one
// sync folder. The folder owns its Vfs; VfsOff serves folders without virtual files, real
// implementations come from plug-ins (see createVfsFromPlugin).
#pragma once

#include "pinstate.h"
#include "result.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <memory>

struct fswalk_file_stat_s;

namespace SKV {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;
class SyncFileItem;
class SyncFileStatus;

// Everything an implementation is started with. The journal is not owned; the folder keeps
// it alive as long as the Vfs.
struct VfsSetupParams
{
    QString localPath;
    QString displayName;
    QString folderAlias;
    QString navigationPaneId;
    QString remotePath;
    AccountPtr account;
    SyncJournalDb *journal = nullptr;
    QString providerName;
    QString providerVersion;
    bool multipleAccounts = false;
};

class Vfs : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        // In use by another program: a temporary failure.
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum class AvailabilityError {
        DatabaseError = 0,
        ItemNotFound = 1,
    };

    using AvailabilityResult = Result<VfsItemAvailability, AvailabilityError>;

    // The whole content of a dehydrated placeholder of the suffix and xattr plug-ins.
    static constexpr char placeholderContent = ' ';
    // Whether the file holds exactly a placeholder's content: replacing it loses nothing.
    static bool holdsPlaceholderContent(const QString &filePath);

    static QString modeToString(Mode mode);
    static Optional<Mode> modeFromString(const QString &text);
    static Result<bool, QString> checkAvailability(const QString &path);

    // What the journal's answers mean for the availability of a subtree. hasHydrated and
    // hasDehydrated are only looked at when journalAnswered is true.
    static AvailabilityResult availabilityFromJournal(bool journalAnswered, bool hasHydrated, bool hasDehydrated,
                                                      const Optional<PinState> &pinState);

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    virtual Mode mode() const = 0;
    virtual QString fileSuffix() const = 0;
    virtual void stop() = 0;
    virtual void unregisterFolder() = 0;
    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;
    virtual Result<void, QString> updateMetadata(const QString &filePath, qint64 modtime, qint64 size,
                                                 const QByteArray &fileId) = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filePath,
                                                                             const SyncFileItem &item,
                                                                             const QString &replacesFile = QString()) = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;
    // Makes a file that carries the placeholder mark but holds real data an ordinary file:
    // the mark goes (an attribute is removed, a suffix is dropped from the name). Returns the
    // file's path afterwards, or an empty text when the mark stays (the plug-in logs why).
    // Modes without a mark leave the file alone.
    virtual QString unmarkPlaceholder(const QString &filePath) { return filePath; }
    // Called on the directory-reading worker thread; may turn the entry into a virtual-file type.
    virtual bool statTypeVirtualFile(fswalk_file_stat_s *entry, const QByteArray *dirPath) = 0;
    virtual bool setPinState(const QString &relativePath, PinState state) = 0;
    virtual Optional<PinState> pinState(const QString &relativePath) = 0;
    virtual AvailabilityResult availability(const QString &relativePath) = 0;

    void start(const VfsSetupParams &params);
    const VfsSetupParams &params() const { return _setupParams; }

public Q_SLOTS:
    virtual void fileStatusChanged(const QString &systemFileName, const SKV::SyncFileStatus &fileStatus) = 0;

Q_SIGNALS:
    void beginHydrating();
    void doneHydrating();

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Journal-backed answers for implementations that keep pin states in the journal.
    bool setPinStateInDb(const QString &folderPath, PinState state);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    AvailabilityResult availabilityInDb(const QString &folderPath);

private:
    VfsSetupParams _setupParams;
};

// The implementation for folders without virtual files: every file is a normal file.
class VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Off; }
    QString fileSuffix() const override { return QString(); }
    void stop() override { }
    void unregisterFolder() override { }
    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }
    Result<void, QString> updateMetadata(const QString &, qint64, qint64, const QByteArray &) override { return {}; }
    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &,
                                                                     const QString &) override
    {
        return ConvertToPlaceholderResult::Ok;
    }
    bool isDehydratedPlaceholder(const QString &) override { return false; }
    bool statTypeVirtualFile(fswalk_file_stat_s *, const QByteArray *) override { return false; }
    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    AvailabilityResult availability(const QString &) override { return VfsItemAvailability::AlwaysLocal; }

public Q_SLOTS:
    void fileStatusChanged(const QString &, const SKV::SyncFileStatus &) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

// Plug-in loading. Nothing is cached: every check looks at the plug-in file again.
bool isVfsPluginAvailable(Vfs::Mode mode);
Vfs::Mode bestAvailableVfsMode();
// A new, not yet started Vfs without parent, or null when the mode's plug-in is unusable.
std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace SKV
