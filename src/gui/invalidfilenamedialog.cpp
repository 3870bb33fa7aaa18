// SPDX-License-Identifier: GPL-2.0-or-later
#include "invalidfilenamedialog.h"
#include "ui_invalidfilenamedialog.h"

#include "account.h"
#include "filenamecheck.h"
#include "filesystembase.h"
#include "folder.h"
#include "movejob.h"
#include "propfindjob.h"
#include "protocolconstants.h"
#include "remotepermissions.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPushButton>
#include <QUrl>

namespace SKV {

namespace {

    // Takes one rename through a chain of asynchronous requests, each step started by the reply to
    // the one before. For a remote file the permissions come first, and the name field stays
    // locked until allowRenaming(). accept() then asks for the new name, onDestinationChecked()
    // for the old one, and onSourceChecked() chooses between a MOVE on the server and a rename on
    // the disk. A successful rename closes the dialog; a failed step puts its text in the error
    // label and leaves it open.
    constexpr int httpNotFound = 404;

    // Gives 0 when there is no reply or no HTTP status arrived, as after a lost connection. That
    // never equals 404, so callers treat it as a failure and not as a missing file.
    int httpStatusOf(QNetworkReply *reply)
    {
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

} // namespace

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
                                             FileLocation fileLocation, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::InvalidFilenameDialog)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _relative(FolderRelativePath::of(filePath, folder->path()))
    , _fileLocation(fileLocation)
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    prepareRenameButton(_ui->buttonBox);
    _ui->descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.")
            .arg(_relative.name));
    _ui->explanationLabel->setText(
        tr("The following characters are not allowed on the system: * \" | & ? , ; : \\ / ~ < > leading/trailing spaces"));
    _ui->filenameLineEdit->setText(currentName());
    adjustSize();

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &InvalidFilenameDialog::reject);
    _ui->errorLabel->setText(tr("Checking rename permissions …"));
    _ui->filenameLineEdit->setEnabled(false);
    // Connected after the field got its first text, so the check does not run while permissions
    // are still open; allowRenaming() runs it by hand.
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::onFilenameLineEditTextChanged);

    if (_fileLocation == FileLocation::LocalFile) {
        allowRenaming();
        return;
    }
    checkPermissions();
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

QString InvalidFilenameDialog::currentName() const
{
    return QFileInfo(_filePath).fileName();
}

// One of the two signals leads on to onPermissions(): success brings values and no reply, failure
// a reply and no values.
void InvalidFilenameDialog::checkPermissions()
{
    auto job = new PropfindJob(_account, serverPathOf(_folder->remotePath(), _relative.name), this);
    job->setProperties({QByteArray(Protocol::skNamespace) + ":permissions"});
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) { onPermissions(values, nullptr); });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) { onPermissions({}, reply); });
    job->start();
}

void InvalidFilenameDialog::onPermissions(const QVariantMap &values, QNetworkReply *reply)
{
    const QString permissionsKey = QStringLiteral("permissions");
    // An answer without this property is not a refusal; it falls through to allowRenaming().
    if (values.contains(permissionsKey)) {
        const auto permissions = RemotePermissions::fromServerString(values.value(permissionsKey).toString());
        // Both rights are needed. If either is missing, the field stays locked.
        if (!permissions.hasPermission(RemotePermissions::CanRename) || !permissions.hasPermission(RemotePermissions::CanMove)) {
            showError(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    }
    // 404: the server does not know the file, so nobody there can forbid renaming it.
    if (reply && httpStatusOf(reply) != httpNotFound) {
        showError(tr("Failed to fetch permissions with error %1").arg(httpStatusOf(reply)));
        return;
    }
    allowRenaming();
}

void InvalidFilenameDialog::allowRenaming()
{
    _ui->filenameLineEdit->setEnabled(true);
    _ui->filenameLineEdit->selectAll();
    // The current name is what failed: say why, and keep OK off until it is changed.
    onFilenameLineEditTextChanged(_ui->filenameLineEdit->text());
}

// Returns true when it has filled the error label, which tells the caller not to replace that
// text. The extra button is reset on every call, so it follows the text as it is typed.
bool InvalidFilenameDialog::processLeadingOrTrailingSpaces(const QString &name)
{
    const QString blanksError = FilenameCheck::of(name, currentName()).blanksError;
    QPushButton *useInvalidNameButton = resetUseInvalidNameButton(_ui->buttonBox, !blanksError.isEmpty());
    if (blanksError.isEmpty())
        return false;
    _ui->errorLabel->setText(blanksError);
    if (useInvalidNameButton)
        connect(useInvalidNameButton, &QPushButton::clicked, this, &InvalidFilenameDialog::useInvalidName);
    return true;
}

void InvalidFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    const FilenameCheck check = FilenameCheck::of(text, currentName());
    _ui->errorLabel->clear();
    // The message about blanks wins over the one about illegal characters; the OK button depends
    // on check.valid alone.
    if (!processLeadingOrTrailingSpaces(text) && !check.valid)
        _ui->errorLabel->setText(check.illegalCharactersError);
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(check.valid);
}

// Reports the original path, whatever has been typed into the field, and does not close the dialog
// itself.
void InvalidFilenameDialog::useInvalidName()
{
    Q_EMIT acceptedInvalidName(_filePath);
}

// Replaces the closing behaviour of QDialog: pressing OK only starts the checks.
void InvalidFilenameDialog::accept()
{
    // Blanks around the typed name are dropped and the file stays in its directory: with the
    // folder part "docs/" and the text " plan.txt ", the new name is "docs/plan.txt".
    _newRelativeName = _relative.folder + _ui->filenameLineEdit->text().trimmed();
    auto job = new PropfindJob(_account, serverPathOf(_folder->remotePath(), _newRelativeName), this);
    // A result means that something already has this name. OK stays off until the text changes,
    // when onFilenameLineEditTextChanged() decides again.
    connect(job, &PropfindJob::result, this, [this] {
        showError(tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
        _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    });
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onDestinationChecked);
    job->start();
}

void InvalidFilenameDialog::onDestinationChecked(QNetworkReply *reply)
{
    // Only a definite "not found" makes the name free; after any other failure a MOVE could
    // land on an existing file.
    const int status = httpStatusOf(reply);
    if (status != httpNotFound) {
        showError(tr("Could not check whether the new name is free on the server (error %1).").arg(status));
        return;
    }
    // The new name is free. Whether the server has the old one decides where the rename takes
    // place.
    auto job = new PropfindJob(_account, serverPathOf(_folder->remotePath(), _relative.name), this);
    connect(job, &PropfindJob::result, this, [this] { onSourceChecked(nullptr, true); });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) { onSourceChecked(reply, false); });
    job->start();
}

void InvalidFilenameDialog::onSourceChecked(QNetworkReply *reply, bool found)
{
    if (found) {
        renameOnServer();
        return;
    }
    // A file the server may still hold must not be renamed behind its back on the disk only.
    if (httpStatusOf(reply) != httpNotFound) {
        showError(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }
    renameLocally();
}

void InvalidFilenameDialog::renameOnServer()
{
    const QString source = serverPathOf(_folder->remotePath(), _relative.name);
    // Unlike the source, the destination carries the path of the DAV URL. cleanPath() merges
    // doubled slashes: "/dav/" joined to "docs/plan.txt" gives "/dav/docs/plan.txt".
    const QString destination = QDir::cleanPath(
        _account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + serverPathOf(_folder->remotePath(), _newRelativeName));
    auto job = new MoveJob(_account, source, destination, this);
    connect(job, &MoveJob::finishedSignal, this, [this, job] {
        // The signal is also handled for a failed MOVE, so the reply's error decides.
        if (job->reply()->error() != QNetworkReply::NoError) {
            showError(tr("Could not rename file. Please make sure you are connected to the server."));
            return;
        }
        // Must name the base class: the dialog's own accept() would start the checks over again.
        QDialog::accept();
    });
    job->start();
}

// Reached only after the server answered 404 for both the new and the old name, so the disk is the
// one place to change.
void InvalidFilenameDialog::renameLocally()
{
    const QString from = QDir::cleanPath(_folder->path() + _relative.name);
    const QString to = QDir::cleanPath(_folder->path() + _newRelativeName);
    QString error;
    if (!FileSystem::rename(from, to, &error)) {
        showError(tr("Could not rename local file. %1").arg(error));
        return;
    }
    QDialog::accept();
}

void InvalidFilenameDialog::showError(const QString &error)
{
    _ui->errorLabel->setText(error);
}

} // namespace SKV
