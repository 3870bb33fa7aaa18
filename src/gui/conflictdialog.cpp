// SPDX-License-Identifier: GPL-2.0-or-later
#include "conflictdialog.h"
#include "ui_conflictdialog.h"

#include "conflictsolver.h"
#include "fileversionwidgets.h"
#include "guiutility.h"
#include "screenfit.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QUrl>

namespace SKV {

namespace {

    // Shows two versions of a file and turns two check boxes into one call of the solver. The
    // version setters hand their paths to the solver, whose change signals refill both panes
    // through updateWidgets(), while the check boxes drive the confirm button. accept() reads the
    // boxes again and closes the dialog only when the solver reports success. Each time the
    // program shows the dialog, its layout and size are fitted to the screen.
    constexpr qreal headingScale = 1.5;

    void setBold(QLabel *label, bool bold)
    {
        QFont font = label->font();
        font.setBold(bold);
        label->setFont(font);
    }

} // namespace

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::ConflictDialog)
    , _solver(new ConflictSolver(this))
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    Utility::scaleFont(_ui->conflictMessage, headingScale);
    // The heading holds a file name, and plain text shows characters such as < or & in it as they
    // are instead of reading them as markup.
    _ui->conflictMessage->setTextFormat(Qt::PlainText);
    // Wrapped texts take the width the versions need, not a line of their own length.
    for (QLabel *text : {_ui->conflictMessage, _ui->label}) {
        QSizePolicy policy = text->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        text->setSizePolicy(policy);
    }
    ScreenFit::install(this);

    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    // toggled() comes only with a change, so the button's first state and text are set by hand,
    // matching what updateButtonState() gives for no choice.
    ok->setEnabled(false);
    ok->setText(tr("Keep selected version"));

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &ConflictDialog::reject);
    // These are check boxes despite their names: both can be checked at once, which means keeping
    // both versions.
    connect(_ui->localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_ui->remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    // The path is read from the solver at the click, so a path set later needs no new connection.
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->localVersionFilename())); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->remoteVersionFilename())); });
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
}

ConflictDialog::~ConflictDialog() = default;

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename)
        return;
    _baseFilename = baseFilename;
    _ui->conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    // accept() is a public slot and can be called without the button, so the empty choice is
    // refused here too.
    if (!keepLocal && !keepRemote)
        return;

    // With neither box checked already ruled out, the last branch means that only the remote one
    // is checked.
    const auto solution = keepLocal && keepRemote ? ConflictSolver::KeepBothVersions
        : keepLocal                               ? ConflictSolver::KeepLocalVersion
                                                  : ConflictSolver::KeepRemoteVersion;
    // When the solver fails or the user declines the deletion, the dialog stays open with the
    // choice as it was.
    if (_solver->exec(solution))
        QDialog::accept();
}

void ConflictDialog::showEvent(QShowEvent *event)
{
    // A spontaneous show event comes from the window system, for example when a minimized window
    // returns; fitting again then would discard a size the user chose.
    if (!event->spontaneous())
        fitToScreen();
    QDialog::showEvent(event);
}

void ConflictDialog::fitToScreen()
{
    const QRect area = ScreenFit::availableArea(screen());
    // Each fit starts side by side, so a dialog that was stacked on a narrow screen can spread out
    // again on a wider one.
    _ui->versionsLayout->setDirection(QBoxLayout::LeftToRight);
    // The layout caches its sizes; without this the minimum width below could still be that of the
    // former direction.
    layout()->invalidate();
    // Room for a window frame beside the dialog's own width.
    const int frameAllowance = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 16;
    // With a frame width of 2 the allowance is 2 * 2 + 16 = 20, so a minimum width of 1000 is
    // stacked on an area 1010 wide and stays side by side on one of 1024. An invalid area leaves
    // the versions side by side.
    if (area.isValid() && layout()->totalMinimumSize().width() + frameAllowance > area.width()) {
        _ui->versionsLayout->setDirection(QBoxLayout::TopToBottom);
        layout()->invalidate();
    }
    const int width = layout()->totalSizeHint().width();
    // Wrapped text makes the height depend on the width, so the width is settled first and the
    // height asked for it.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
    resize(width, qMax(height, layout()->totalMinimumSize().height()));
}

void ConflictDialog::updateWidgets()
{
    const FileVersionWidgets local{nullptr, _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionLink,
                                   _ui->localVersionButton};
    const FileVersionWidgets remote{nullptr, _ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionLink,
                                    _ui->remoteVersionButton};
    local.fill(_solver->localVersionFilename(), tr("Open local version"));
    remote.fill(_solver->remoteVersionFilename(), tr("Open server version"));

    const QDateTime localMtime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const QDateTime remoteMtime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    // Both labels are set on every update because a change of one path can move the mark to the
    // other side. The comparisons are strict, so equal times leave both labels plain.
    setBold(_ui->localVersionMtime, localMtime > remoteMtime);
    setBold(_ui->remoteVersionMtime, remoteMtime > localMtime);
}

void ConflictDialog::updateButtonState()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    QPushButton *ok = _ui->buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(keepLocal || keepRemote);
    // The cases follow those in accept(); change both together, or the button will promise
    // something other than what it does.
    ok->setText(keepLocal && keepRemote ? tr("Keep both versions")
                    : keepLocal         ? tr("Keep local version")
                    : keepRemote        ? tr("Keep server version")
                                        : tr("Keep selected version"));
}

} // namespace SKV
