// SPDX-License-Identifier: GPL-2.0-or-later
// The placeholders of both virtual-file plug-ins on a real disk: writing, recognising,
// dehydrating with pin states, and every failure leaving the original as it was. Runs in the
// private TMPDIR; the xattr rows skip when it keeps no user extended attributes.
#include "filepermissions.h"
#include "fswalk_file_stat.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"
#include "vfssuffix.h"
#include "vfsxattr.h"
#include "xattrwrapper.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/xattr.h>
#include <unistd.h>

using namespace SKV;
using namespace SKV::Test;

// The tests run the suffix and the xattr Vfs directly, without the plug-in loader. A test builds a
// Folder, which owns a temporary directory, a journal and one started Vfs, then prepares files,
// calls the Vfs and compares what the disk and the journal hold afterwards. Where a slot has a
// partner ending in _data, that partner supplies the rows and QFETCH reads them by column name, so
// names and types must agree in both. Items reach the Vfs through fileItem() with paths relative
// to the sync folder, while isDehydratedPlaceholder() gets absolute ones. Folder::snapshot() turns
// the disk into comparable text, which is how leftovers and unwanted changes show up.
Q_DECLARE_METATYPE(SKV::Vfs::Mode)
Q_DECLARE_METATYPE(SKV::PinState)

namespace {

constexpr qint64 serverTime = 1700000000;
// This is the size the item announces, not the size on disk: a created placeholder holds one
// space, whatever this number says.
constexpr qint64 serverSize = 100;
constexpr char marker[] = "user.corvane.hydrate_exec";
// The length is given because the constructor would otherwise stop at the zero byte and keep 7
// bytes. The zero byte belongs to the value: xattrMarkerValues expects the same name without it to
// be rejected.
const QByteArray markerValue("Vantora\0", 8);

// These texts are compared in full with the error the Vfs returns, so rewording a message in a
// plug-in means changing it here too.
const QString invalidTime = QStringLiteral("Error updating metadata due to invalid modification time");
const QString occupied = QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
const QString cannotRemove = QStringLiteral("Couldn't remove the original file to dehydrate");

// Empty when the private TMPDIR keeps user extended attributes, else why not.
QString userXattrProblem()
{
    // The probe is created in the same temporary location that QTemporaryDir uses for Folder, so
    // its answer holds for the file system the tests write to. It is deleted when the function
    // returns.
    QTemporaryFile probe;
    if (!probe.open())
        return QStringLiteral("cannot create a file in TMPDIR");
    if (::setxattr(QFile::encodeName(probe.fileName()).constData(), "user.vantora.probe", "1", 1, 0) != 0)
        return QStringLiteral("TMPDIR has no user extended attributes: ") + qt_error_string(errno);
    return QString();
}

// This has to be a macro: QSKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. The suffix mode passes straight through,
// as its placeholders need no attributes.
#define SKIP_WITHOUT_XATTRS(mode)                                                                                      \
    do {                                                                                                               \
        if ((mode) == Vfs::XAttr) {                                                                                    \
            const QString problem = userXattrProblem();                                                                \
            if (!problem.isEmpty())                                                                                    \
                QSKIP(qPrintable(problem));                                                                            \
        }                                                                                                              \
    } while (false)

// Creation leaves renameTarget empty and passes the placeholder's own name as path. Dehydration
// passes the hydrated file as path and the placeholder's name as renameTarget; in xattr mode the
// two are equal.
SyncFileItem fileItem(const QString &path, qint64 size, qint64 mtime, const QString &renameTarget = QString())
{
    SyncFileItem item;
    item._file = path;
    item._size = size;
    item._modtime = mtime;
    // The local file as discovery saw it; a dehydration checks it is still so.
    item._previousSize = size;
    item._previousModtime = mtime;
    item._renameTarget = renameTarget;
    return item;
}

// A sync folder with its journal and one started Vfs of the given mode.
class Folder
{
public:
    // The journal lies beside the sync folder, not in it, so its database files do not turn up in
    // snapshot(). The sync folder must exist before the Vfs is started on it.
    explicit Folder(Vfs::Mode mode)
        : _journal(_dir.filePath(QStringLiteral("journal.db")))
    {
        QDir().mkpath(root());
        if (mode == Vfs::WithSuffix)
            _vfs = std::make_unique<VfsSuffix>();
        else
            _vfs = std::make_unique<VfsXAttr>();
        VfsSetupParams params;
        params.localPath = root();
        // The Vfs receives a pointer to the member, so the journal must outlive it.
        params.journal = &_journal;
        _vfs->start(params);
    }
    ~Folder()
    {
        // The Vfs goes first because it was started with a pointer to the journal; the journal is
        // closed only once nothing uses it. The temporary directory is removed last, when the
        // members are destroyed.
        _vfs.reset();
        _journal.close();
    }

    // The result ends in a slash, which lets path() simply append and snapshot() cut off exactly
    // the prefix.
    QString root() const { return _dir.path() + QStringLiteral("/sync/"); }
    QString path(const QString &relative) const { return root() + relative; }
    Vfs &vfs() { return *_vfs; }
    SyncJournalDb &journal() { return _journal; }

    // Writes the content, then reopens the file to set its time, since setFileTime() needs an open
    // file. ReadWrite matters: WriteOnly alone would truncate what was just written. Callers also
    // rely on writeFile() creating missing parents, as with "d/entry".
    bool write(const QString &relative, const QByteArray &content, qint64 mtime = serverTime)
    {
        QFile file(path(relative));
        return writeFile(path(relative), content) && file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
    }
    // Whole seconds are compared, the same unit as the item's _modtime, so a fraction kept by the
    // file system makes no difference.
    qint64 mtime(const QString &relative) const
    {
        return QFileInfo(path(relative)).lastModified().toSecsSinceEpoch();
    }
    // Every name below the folder, hidden ones included, with content and time of files.
    QStringList snapshot() const
    {
        // A file holding one space becomes "a.txt = 20@1700000000": name, content in hex, time in
        // seconds. Directories and sockets appear by name alone, so a changed directory time is
        // not noticed.
        QStringList entries;
        QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString full = it.next();
            const QFileInfo info = it.fileInfo();
            QString entry = full.mid(root().size());
            // Links are tested first because isFile() follows them; otherwise a link to a file
            // would be recorded as that file and replacing one by the other could go unseen.
            if (info.isSymLink())
                entry += QStringLiteral(" -> ") + info.symLinkTarget();
            else if (info.isFile())
                entry += QStringLiteral(" = ") + QString::fromLatin1(readFile(full).toHex()) + QLatin1Char('@')
                    + QString::number(info.lastModified().toSecsSinceEpoch());
            entries.append(entry);
        }
        // QDirIterator promises no order, so without sorting two snapshots of the same folder
        // could differ.
        entries.sort();
        return entries;
    }
    // Reads what is stored for this very path, without resolving it through the parents. That lets
    // dehydrationMovesPinStates tell a state stored on the file from one that merely applies to
    // it.
    PinState rawPin(const QString &relative) { return *_journal.internalPinStates().rawForPath(relative.toUtf8()); }

private:
    // Members are initialised in this order and destroyed in reverse: the journal's path comes
    // from the directory, so _dir has to stay first.
    QTemporaryDir _dir;
    SyncJournalDb _journal;
    std::unique_ptr<Vfs> _vfs;
};

// A setxattr that behaves as a file system without extended attributes.
int refuseSetxattr(const char *, const char *, const void *, size_t, int)
{
    errno = ENOTSUP;
    return -1;
}

// Each value is set up in failuresLeaveTheOriginal. AttributeRefused has rows in xattr mode only,
// ChangedAfterDiscovery and NotReplaceable have rows for dehydration only.
enum class Fault { NonPositiveTime, ReadOnlyFolder, AttributeRefused, SymLink, ChangedAfterDiscovery, NotReplaceable };

} // namespace

// The macro specialises a Qt template, so it must stand at global scope, outside the unnamed
// namespace. QFETCH needs it to carry a Fault in a test column.
Q_DECLARE_METATYPE(Fault)

class TestVfsPlaceholders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the limit for overwriting: a file of zero or one byte may give way to a
    // placeholder, one of two bytes may not. A null QByteArray means no file, whereas
    // QByteArray("") is empty but not null and so stands for an existing empty file.
    void suffixCreate_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("existing"); // null: no file
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("content"); // afterwards; null: no file
        const QString placeholder = QStringLiteral("a/b.txt.vantora");
        const QByteArray none;
        QTest::newRow("new") << placeholder << none << serverTime << QString() << QByteArray(" ");
        QTest::newRow("empty file replaced") << placeholder << QByteArray("") << serverTime << QString() << QByteArray(" ");
        QTest::newRow("one byte replaced") << placeholder << QByteArray("x") << serverTime << QString() << QByteArray(" ");
        QTest::newRow("different two bytes kept") << placeholder << QByteArray("ab") << serverTime << occupied
                                                  << QByteArray("ab");
        QTest::newRow("time zero") << placeholder << none << qint64(0) << invalidTime << none;
        QTest::newRow("negative time") << placeholder << none << qint64(-5) << invalidTime << none;
        QTest::newRow("no suffix") << QStringLiteral("a/b.txt") << none << serverTime
                                   << QStringLiteral("vfs file isn't ending with suffix") << none;
    }

    void suffixCreate()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, existing);
        QFETCH(qint64, mtime);
        QFETCH(QString, error);
        QFETCH(QByteArray, content);
        Folder folder(Vfs::WithSuffix);
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("a"))));
        // The old file is 100 seconds older than the item, at 1699999900. The later time check
        // therefore proves that the placeholder got the item's time and did not keep the old one.
        if (!existing.isNull())
            QVERIFY(folder.write(path, existing, serverTime - 100));
        // The expected message must be registered before the call that logs it. Qt Test also fails
        // the test if the message never comes, so this checks the logging as well.
        if (!path.endsWith(QLatin1String(".vantora")))
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("vfs file isn't ending with suffix")));

        const auto result = folder.vfs().createPlaceholder(fileItem(path, serverSize, mtime));
        QCOMPARE(result ? QString() : result.error(), error);
        QCOMPARE(readFile(folder.path(path)), content);
        if (error.isEmpty())
            QCOMPARE(folder.mtime(path), serverTime);
        // Nothing else was left behind.
        QCOMPARE(folder.snapshot().size(), content.isNull() ? 1 : 2);
    }

    // On disk a placeholder needs both the lower-case suffix and a size of exactly one byte. The
    // files around "one.vantora" each break one of these conditions, and the last name does not
    // exist at all.
    void suffixRecognisesPlaceholders()
    {
        Folder folder(Vfs::WithSuffix);
        const QList<QPair<QString, QByteArray>> files = {
            { QStringLiteral("one.vantora"), " " },  { QStringLiteral("empty.vantora"), "" },
            { QStringLiteral("two.vantora"), "ab" }, { QStringLiteral("CAPS.VANTORA"), " " },
            { QStringLiteral("plain.txt"), " " },
        };
        for (const auto &file : files)
            QVERIFY(folder.write(file.first, file.second));
        QVERIFY(folder.vfs().isDehydratedPlaceholder(folder.path(QStringLiteral("one.vantora"))));
        for (const char *name : { "empty.vantora", "two.vantora", "CAPS.VANTORA", "plain.txt", "missing.vantora" })
            QVERIFY2(!folder.vfs().isDehydratedPlaceholder(folder.path(QString::fromLatin1(name))), name);

        // The directory reader's view: the name alone decides, whatever the size.
        const QByteArray dir = folder.root().chopped(1).toUtf8();
        for (const qint64 size : { 0, 1, 5000 }) {
            fswalk_file_stat_s entry;
            entry.path = "x.vantora";
            entry.size = size;
            entry.type = FsWalkEnums::ItemTypeFile;
            // The call answers twice: it returns whether it handled the entry and rewrites
            // entry.type in place. The entry is therefore built afresh for each size, so that a
            // type set in one round cannot pass for the result of the next.
            QVERIFY(folder.vfs().statTypeVirtualFile(&entry, &dir));
            QCOMPARE(int(entry.type), int(FsWalkEnums::ItemTypeVirtualFile));
        }
        fswalk_file_stat_s other;
        // The suffix inside the name is not enough; it has to be at the end. A rejected entry must
        // keep the type it came with.
        other.path = "x.vantora.txt";
        other.type = FsWalkEnums::ItemTypeFile;
        QVERIFY(!folder.vfs().statTypeVirtualFile(&other, &dir));
        QCOMPARE(int(other.type), int(FsWalkEnums::ItemTypeFile));
    }

    // Starting the suffix mode cleans the journal: a record whose name has the suffix but whose
    // type is a plain file is dropped. Records of the two virtual types stay, and so does the
    // plain "notes.txt".
    void suffixStartDropsRecordsNotMarkedVirtual()
    {
        Folder folder(Vfs::WithSuffix);
        const QList<QPair<QByteArray, ItemType>> records = {
            { "notes.vantora", FsWalkEnums::ItemTypeFile },
            { "kept.vantora", FsWalkEnums::ItemTypeVirtualFile },
            { "wanted.vantora", FsWalkEnums::ItemTypeVirtualFileDownload },
            { "notes.txt", FsWalkEnums::ItemTypeFile },
        };
        for (const auto &r : records) {
            SyncJournalFileRecord record;
            record._path = r.first;
            record._type = r.second;
            QVERIFY(folder.journal().setFileRecord(record));
        }
        VfsSuffix restarted;
        // A second instance is started with the parameters of the first, so it works on the same
        // journal, which now holds the records.
        restarted.start(folder.vfs().params());

        for (const auto &r : records) {
            SyncJournalFileRecord record;
            // Looking up a dropped path still succeeds and leaves the record invalid. The return
            // value only says that the query worked, hence the separate isValid() check.
            QVERIFY(folder.journal().getFileRecord(r.first, &record));
            QCOMPARE(record.isValid(), r.first != "notes.vantora");
        }
    }

    // The marker is read back by Python and not by the plug-in's own code, so a mistake that
    // writing and reading share would still be noticed.
    void xattrPlaceholderReadByAnotherProgram()
    {
        SKIP_WITHOUT_XATTRS(Vfs::XAttr);
        Folder folder(Vfs::XAttr);
        QVERIFY(folder.vfs().createPlaceholder(fileItem(QStringLiteral("doc.txt"), serverSize, serverTime)));
        const QString path = folder.path(QStringLiteral("doc.txt"));
        QCOMPARE(readFile(path), QByteArray(" "));
        QCOMPARE(folder.mtime(QStringLiteral("doc.txt")), serverTime);
        QVERIFY(folder.vfs().isDehydratedPlaceholder(path));

        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     { QStringLiteral("-c"),
                       QStringLiteral("import os, sys; sys.stdout.buffer.write(os.getxattr(sys.argv[1], sys.argv[2]))"),
                       path, QString::fromLatin1(marker) });
        QVERIFY(python.waitForFinished(10000));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(python.readAllStandardOutput(), markerValue);
    }

    // Only the exact 8 bytes count as a marker. One zero byte fewer (7 bytes) or more (9 bytes) is
    // rejected, so neither a prefix comparison nor one that stops at the first zero would do.
    void xattrMarkerValues_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: no attribute
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("name and zero byte") << markerValue << true;
        QTest::newRow("name without zero byte") << QByteArray("Vantora") << false;
        QTest::newRow("name and two zero bytes") << QByteArray("Vantora\0\0", 9) << false;
        QTest::newRow("other text") << QByteArray("Other\0", 6) << false;
        // getxattr fails with ERANGE when a value does not fit the buffer it is given; such a file
        // has to come out as an ordinary one.
        QTest::newRow("longer than the buffer") << QByteArray(300, 'V') << false;
        QTest::newRow("no attribute") << QByteArray() << false;
    }

    void xattrMarkerValues()
    {
        SKIP_WITHOUT_XATTRS(Vfs::XAttr);
        QFETCH(QByteArray, value);
        QFETCH(bool, placeholder);
        Folder folder(Vfs::XAttr);
        const QString path = folder.path(QStringLiteral("f.txt"));
        QVERIFY(folder.write(QStringLiteral("f.txt"), " "));
        // The attribute is set with the system call, so the rows test recognition independently of
        // createPlaceholder().
        if (!value.isNull())
            QCOMPARE(::setxattr(QFile::encodeName(path).constData(), marker, value.constData(), size_t(value.size()), 0), 0);
        QCOMPARE(folder.vfs().isDehydratedPlaceholder(path), placeholder);
    }

    // The marker and the pin state together decide the type. A marked file becomes a download
    // under AlwaysLocal and stays virtual otherwise; an unmarked file becomes a dehydration under
    // OnlineOnly and is left alone otherwise.
    void xattrDirectoryEntries_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<PinState>("pin");
        QTest::addColumn<int>("type"); // afterwards
        QTest::addColumn<bool>("result");
        const int unchanged = FsWalkEnums::ItemTypeFile;
        // The directories carry the marker too and still keep their type, under either pin state.
        for (const auto pin : { PinState::AlwaysLocal, PinState::OnlineOnly })
            QTest::addRow("directory, %d", int(pin)) << true << true << pin << int(FsWalkEnums::ItemTypeDirectory) << false;
        QTest::newRow("placeholder, always local") << false << true << PinState::AlwaysLocal
                                                   << int(FsWalkEnums::ItemTypeVirtualFileDownload) << true;
        QTest::newRow("placeholder, online only") << false << true << PinState::OnlineOnly
                                                  << int(FsWalkEnums::ItemTypeVirtualFile) << true;
        QTest::newRow("placeholder, unspecified") << false << true << PinState::Unspecified
                                                  << int(FsWalkEnums::ItemTypeVirtualFile) << true;
        QTest::newRow("file, online only") << false << false << PinState::OnlineOnly
                                           << int(FsWalkEnums::ItemTypeVirtualFileDehydration) << true;
        QTest::newRow("file, always local") << false << false << PinState::AlwaysLocal << unchanged << false;
        QTest::newRow("file, unspecified") << false << false << PinState::Unspecified << unchanged << false;
    }

    void xattrDirectoryEntries()
    {
        SKIP_WITHOUT_XATTRS(Vfs::XAttr);
        QFETCH(bool, isDir);
        QFETCH(bool, marked);
        QFETCH(PinState, pin);
        QFETCH(int, type);
        QFETCH(bool, result);
        Folder folder(Vfs::XAttr);
        const QString name = QStringLiteral("d/entry");
        if (isDir)
            QVERIFY(QDir().mkpath(folder.path(name)));
        else
            QVERIFY(folder.write(name, "content"));
        if (marked) {
            QCOMPARE(::setxattr(QFile::encodeName(folder.path(name)).constData(), marker, markerValue.constData(),
                                size_t(markerValue.size()), 0),
                     0);
        }
        // The state is set on the parent "d", so the entry gets it by inheritance and the lookup
        // has to combine the directory with the entry's name.
        QVERIFY(folder.vfs().setPinState(QStringLiteral("d"), pin));

        fswalk_file_stat_s entry;
        entry.path = "entry";
        entry.type = isDir ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        const QByteArray dir = folder.path(QStringLiteral("d")).toUtf8();
        QCOMPARE(folder.vfs().statTypeVirtualFile(&entry, &dir), result);
        QCOMPARE(int(entry.type), type);
    }

    // A symbolic link or a socket is never a placeholder, whatever its name, its target's
    // attributes or the folder's pin state: discovery leaves it out of the sync.
    void specialFilesAreNoPlaceholders_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<bool>("socket");
        QTest::newRow("suffix, link") << Vfs::WithSuffix << false;
        QTest::newRow("suffix, socket") << Vfs::WithSuffix << true;
        QTest::newRow("xattr, link") << Vfs::XAttr << false;
        QTest::newRow("xattr, socket") << Vfs::XAttr << true;
    }
    void specialFilesAreNoPlaceholders()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(bool, socket);
        SKIP_WITHOUT_XATTRS(mode);
        Folder folder(mode);
        const QString name = QStringLiteral("d/entry") + folder.vfs().fileSuffix();
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("d"))));
        if (socket) {
            QProcess bind;
            // A bound Unix socket leaves its file behind when the process ends, so the entry is
            // still there for the checks. Socket paths are limited to about 100 bytes, so a very
            // long TMPDIR makes the bind fail.
            bind.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"), QStringLiteral("import socket,sys;socket.socket(socket.AF_UNIX).bind(sys.argv[1])"),
                        folder.path(name)});
            QVERIFY(bind.waitForFinished(10000) && bind.exitCode() == 0);
        } else {
            // The link points at a placeholder: its attributes must not make the link one.
            QVERIFY(folder.vfs().createPlaceholder(fileItem(QStringLiteral("d/target") + folder.vfs().fileSuffix(), serverSize, serverTime)));
            // The target is relative and resolves from the link's own folder "d".
            QVERIFY(QFile::link(QStringLiteral("target") + folder.vfs().fileSuffix(), folder.path(name)));
        }
        // OnlineOnly is the state that makes xattr mode turn an unmarked plain file into a
        // dehydration, so it would expose a special file being treated like one.
        QVERIFY(folder.vfs().setPinState(QStringLiteral("d"), PinState::OnlineOnly));

        fswalk_file_stat_s entry;
        // Dropping the two characters "d/" leaves the bare name that the directory reader would
        // pass.
        entry.path = name.mid(2).toUtf8();
        entry.type = FsWalkEnums::ItemTypeSoftLink;
        const QByteArray dir = folder.path(QStringLiteral("d")).toUtf8();
        QVERIFY(!folder.vfs().statTypeVirtualFile(&entry, &dir));
        QCOMPARE(int(entry.type), int(FsWalkEnums::ItemTypeSoftLink));
    }

    // The directory reader asks on its thread while the user changes pin states.
    void directoryEntriesWhilePinStatesChange_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::newRow("suffix") << Vfs::WithSuffix;
        QTest::newRow("xattr") << Vfs::XAttr;
    }

    // One thread keeps classifying the 1000 entries while the main thread flips the pin states.
    // The result for a single call cannot be predicted, so it is checked against the set of
    // answers that either state permits.
    void directoryEntriesWhilePinStatesChange()
    {
        QFETCH(Vfs::Mode, mode);
        SKIP_WITHOUT_XATTRS(mode);
        Folder folder(mode);
        constexpr int entryCount = 1000;
        const QString suffix = folder.vfs().fileSuffix();
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("d"))));
        QVector<bool> isPlaceholder;
        QByteArrayList names;
        for (int i = 0; i < entryCount; ++i) {
            // Even numbers are placeholders, odd ones hydrated files, which puts both kinds in
            // reach of each pass.
            const bool placeholder = i % 2 == 0;
            const QString name = QStringLiteral("f%1").arg(i) + (placeholder ? suffix : QString());
            if (placeholder)
                QVERIFY(folder.vfs().createPlaceholder(fileItem(QStringLiteral("d/") + name, serverSize, serverTime)));
            else
                QVERIFY(folder.write(QStringLiteral("d/") + name, "hydrated"));
            names.append(name.toUtf8());
            isPlaceholder.append(placeholder);
        }
        const QByteArray dir = folder.path(QStringLiteral("d")).toUtf8();
        // The answers each pin state allows; any mix of the two is consistent while it changes.
        const auto allowed = [&](int i, int type, bool result) {
            if (isPlaceholder[i]) {
                return result
                    && (type == FsWalkEnums::ItemTypeVirtualFile
                        || (mode == Vfs::XAttr && type == FsWalkEnums::ItemTypeVirtualFileDownload));
            }
            // In suffix mode the name alone decides, so a hydrated file must stay a plain file
            // whatever the pin state is.
            if (mode == Vfs::WithSuffix)
                return !result && type == FsWalkEnums::ItemTypeFile;
            return result ? type == FsWalkEnums::ItemTypeVirtualFileDehydration : type == FsWalkEnums::ItemTypeFile;
        };

        std::atomic<bool> stop { false };
        std::atomic<int> passes { 0 };
        // Only the reader writes this string, and the main thread looks at it after wait() has
        // returned, so it needs no lock. The first failure is kept, later ones are ignored.
        QString failure;
        QScopedPointer<QThread> reader(QThread::create([&] {
            // The second condition guarantees one full pass even if stop is set before the thread
            // gets going.
            while (!stop.load() || passes.load() == 0) {
                for (int i = 0; i < entryCount; ++i) {
                    fswalk_file_stat_s entry;
                    entry.path = names[i];
                    entry.type = FsWalkEnums::ItemTypeFile;
                    const bool result = folder.vfs().statTypeVirtualFile(&entry, &dir);
                    if (!allowed(i, entry.type, result) && failure.isEmpty())
                        failure = QStringLiteral("%1: type %2, result %3").arg(QString::fromUtf8(names[i])).arg(entry.type).arg(result);
                }
                ++passes;
            }
        }));
        reader->start();
        // Runs at least 200 rounds and goes on until the reader has finished two passes, so the
        // changes overlap with reading even when the thread starts late.
        for (int round = 0; round < 200 || passes.load() < 2; ++round) {
            const PinState pin = round % 2 ? PinState::OnlineOnly : PinState::AlwaysLocal;
            QVERIFY(folder.vfs().setPinState(QStringLiteral("d"), pin));
            // The folder and one entry are changed in turn, so the reader meets stored states as
            // well as inherited ones. Round 3, for example, sets OnlineOnly on "d" and on the name
            // with index 3.
            QVERIFY(folder.vfs().setPinState(QStringLiteral("d/") + QString::fromUtf8(names[round % entryCount]), pin));
        }
        stop = true;
        QVERIFY(reader->wait(60000));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // OnlineOnly moves along with the file. AlwaysLocal must not, because a placeholder in that
    // state would be queued for download again; the placeholder gets Unspecified instead, even
    // when the state was only inherited.
    void dehydrationMovesPinStates_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("pinPath"); // where the pin state is stored
        QTest::addColumn<PinState>("pin");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<PinState>("placeholderPin"); // stored afterwards
        for (const auto mode : { Vfs::WithSuffix, Vfs::XAttr }) {
            const bool suffix = mode == Vfs::WithSuffix;
            const QString placeholder = suffix ? QStringLiteral("a.txt.vantora") : QStringLiteral("a.txt");
            const char *name = suffix ? "suffix" : "xattr";
            QTest::addRow("%s, online only on the file", name)
                << mode << QStringLiteral("a.txt") << PinState::OnlineOnly << placeholder << PinState::OnlineOnly;
            QTest::addRow("%s, always local on the file", name)
                << mode << QStringLiteral("a.txt") << PinState::AlwaysLocal << placeholder << PinState::Unspecified;
            // The empty path stands for the sync folder itself, so nothing is stored for a.txt.
            QTest::addRow("%s, always local inherited", name)
                << mode << QString() << PinState::AlwaysLocal << placeholder << PinState::Unspecified;
        }
    }

    void dehydrationMovesPinStates()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, pinPath);
        QFETCH(PinState, pin);
        QFETCH(QString, placeholder);
        QFETCH(PinState, placeholderPin);
        SKIP_WITHOUT_XATTRS(mode);
        Folder folder(mode);
        QVERIFY(folder.write(QStringLiteral("a.txt"), "hydrated content"));
        QVERIFY(folder.vfs().setPinState(pinPath, pin));

        // 16 is the length of "hydrated content". Size and time must match the file on disk, or
        // the dehydration is refused as in the ChangedAfterDiscovery rows.
        const auto item = fileItem(QStringLiteral("a.txt"), 16, serverTime, placeholder);
        const auto result = folder.vfs().dehydratePlaceholder(item);
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));

        // Exactly one entry may remain, with hex 20 for the single space. In suffix mode this also
        // proves that a.txt is gone.
        QCOMPARE(folder.snapshot(), QStringList { placeholder + QStringLiteral(" = 20@") + QString::number(serverTime) });
        QVERIFY(folder.vfs().isDehydratedPlaceholder(folder.path(placeholder)));
        QCOMPARE(folder.rawPin(placeholder), placeholderPin);
        // In suffix mode the name changes, so the old path must not keep a state that a later
        // a.txt would pick up.
        if (placeholder != QLatin1String("a.txt"))
            QCOMPARE(folder.rawPin(QStringLiteral("a.txt")), PinState::Inherited);
    }

    // Every failure leaves what was on disk as it was: no temporary file, no unmarked stub.
    void failuresLeaveTheOriginal_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<bool>("dehydrate");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");
        for (const auto mode : { Vfs::WithSuffix, Vfs::XAttr }) {
            const char *name = mode == Vfs::WithSuffix ? "suffix" : "xattr";
            const QString created = mode == Vfs::WithSuffix ? QStringLiteral("a.txt.vantora") : QStringLiteral("a.txt");
            for (const bool dehydrate : { false, true }) {
                const char *op = dehydrate ? "dehydrate" : "create";
                // The message names the path at which the link was found: the original when
                // dehydrating, the placeholder's name when creating.
                const QString linkName = dehydrate ? QStringLiteral("a.txt") : created;
                QTest::addRow("%s %s, time not positive", name, op) << mode << dehydrate << Fault::NonPositiveTime << invalidTime;
                QTest::addRow("%s %s, read-only folder", name, op)
                    << mode << dehydrate << Fault::ReadOnlyFolder << qt_error_string(EACCES);
                // Only this mode writes an attribute, so the refusing call has nothing to act on
                // in suffix mode.
                if (mode == Vfs::XAttr) {
                    QTest::addRow("%s %s, attribute refused", name, op)
                        << mode << dehydrate << Fault::AttributeRefused << QStringLiteral("Failed to set the extended attribute");
                }
                QTest::addRow("%s %s, symbolic link", name, op)
                    << mode << dehydrate << Fault::SymLink
                    << QStringLiteral("Cannot create a placeholder because %1 is a symbolic link").arg(linkName);
            }
            QTest::addRow("%s dehydrate, changed after discovery", name)
                << mode << true << Fault::ChangedAfterDiscovery
                << QStringLiteral("The file a.txt changed since the sync started and was not dehydrated");
            QTest::addRow("%s dehydrate, original cannot be replaced", name)
                << mode << true << Fault::NotReplaceable << cannotRemove;
        }
    }

    void failuresLeaveTheOriginal()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(bool, dehydrate);
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        SKIP_WITHOUT_XATTRS(mode);
        Folder folder(mode);
        const bool suffix = mode == Vfs::WithSuffix;
        const QString original = QStringLiteral("a.txt");
        const QString placeholder = suffix ? QStringLiteral("a.txt.vantora") : original;
        const QByteArray content = "hydrated content";
        // Creation meets a one-byte file it would normally replace; dehydration a hydrated file.
        const QString target = dehydrate ? original : placeholder;
        qint64 size = dehydrate ? content.size() : serverSize;
        qint64 mtime = serverTime;

        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("victim"));
        switch (fault) {
        case Fault::SymLink:
            QVERIFY(writeFile(outsideFile, content));
            QVERIFY(QFile::link(outsideFile, folder.path(target)));
            break;
        case Fault::NotReplaceable:
            // A non-empty directory called a.txt takes the original's place, since a file cannot
            // be renamed over it. Its own size and time go into the item, so that the check for
            // changes passes and the failure comes from the replacement.
            QVERIFY(folder.write(original + QStringLiteral("/inside"), content));
            size = QFileInfo(folder.path(original)).size();
            mtime = folder.mtime(original);
            break;
        default:
            QVERIFY(folder.write(target, dehydrate ? content : QByteArray("x")));
        }
        // Only the item gets time 0; the file on disk keeps serverTime.
        if (fault == Fault::NonPositiveTime)
            mtime = 0;
        // The file now has 22 bytes and a time 60 seconds later, while the item still says 16
        // bytes and 1700000000.
        if (fault == Fault::ChangedAfterDiscovery)
            QVERIFY(folder.write(original, "edited after discovery", serverTime + 60));
        if (fault == Fault::AttributeRefused)
            XAttrWrapper::setSetxattrCall(&refuseSetxattr);
        // The guard runs on each way out, including the early return of a failed check; otherwise
        // refuseSetxattr would stay in place for the rows that follow.
        const auto restoreSetxattr = qScopeGuard([] { XAttrWrapper::setSetxattrCall(nullptr); });
        // Taken after the fault is prepared, so the comparison shows only what the Vfs call itself
        // did.
        const QStringList before = folder.snapshot();
        const QByteArray outsideBefore = readFile(outsideFile);
        if (fault == Fault::ReadOnlyFolder) {
            // For a process such as root, which permission bits do not stop, the operation would
            // succeed and the row would prove nothing.
            if (!obeyFilePermissions())
                QSKIP("file permissions do not bind this process");
            // Without write permission, names in the folder can be read and reached but not
            // created, renamed or removed.
            QVERIFY(QFile::setPermissions(folder.root(), QFile::ReadOwner | QFile::ExeOwner));
        }

        const auto item = dehydrate ? fileItem(original, size, mtime, placeholder) : fileItem(placeholder, size, mtime);
        const auto result = dehydrate ? folder.vfs().dehydratePlaceholder(item) : folder.vfs().createPlaceholder(item);
        // Write permission comes back before the checks, because a failed check returns at once
        // and the temporary directory could then not be emptied.
        QFile::setPermissions(folder.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QVERIFY(!result);
        QCOMPARE(result.error(), error);
        QCOMPARE(folder.snapshot(), before);
        // For the link rows this shows that nothing was written through the link into the file
        // outside the sync folder.
        QCOMPARE(readFile(outsideFile), outsideBefore);
    }
};

QTEST_GUILESS_MAIN(TestVfsPlaceholders)
#include "testvfsplaceholders.moc"
