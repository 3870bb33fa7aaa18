// SPDX-License-Identifier: GPL-2.0-or-later
#include "ignorelisttablewidget.h"
#include "ui_ignorelisttablewidget.h"

#include "folder.h"
#include "folderman.h"
#include "userprompt.h"

#include <QFile>
#include <QHeaderView>
#include <QSaveFile>

namespace SKV {

namespace {

// Shows ignore patterns as table rows and turns them back into the text of a pattern file. Reading
// a file and the Add prompt both end in addPattern(), which builds the two cells of a row. Comment
// and empty lines travel as item data on the pattern below them, and those after the last pattern
// wait in _trailingComments. The enabled flag of the pattern cell is the shared mark of an
// editable row: selection, the Remove all button and fileContents() all test it.
enum Column { PatternColumn = 0, DeletableColumn = 1 };

// Leads a line whose pattern allows deletion: "]*.tmp" is read as the pattern *.tmp with its box
// checked.
constexpr QLatin1Char deletableMarker(']');
constexpr QLatin1Char commentMarker('#');
// Written before a pattern that starts with #, which would otherwise come back as a comment:
// #notes goes out as \#notes.
constexpr QLatin1Char escapeMarker('\\');
constexpr QLatin1Char lineFeed('\n');
// Starts with the comment marker, so readIgnoreFile() stores such a line among the comments.
constexpr QLatin1String versionDirective("#!version");
// The comment and empty lines of the file that stood above a pattern.
constexpr int CommentsRole = Qt::UserRole + 1;

} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui_IgnoreListTableWidget)
{
    _ui->setupUi(this);
    // Only a table shown as a window of its own has a title bar to adjust; an embedded one keeps
    // its flags.
    if (isWindow())
        setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    _ui->descriptionLabel->setText(
        tr("Files or folders matching a pattern will not be synchronized.\n\n"
           "Items where deletion is allowed will be deleted if they prevent a directory from being removed. "
           "This is useful for meta data."));

    _ui->removePushButton->setEnabled(false);
    updateRemoveAllButton();
    connect(_ui->tableWidget, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_ui->removePushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_ui->addPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_ui->removeAllPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    _ui->tableWidget->resizeColumnsToContents();
    _ui->tableWidget->horizontalHeader()->setSectionResizeMode(PatternColumn, QHeaderView::Stretch);
    _ui->tableWidget->verticalHeader()->setVisible(false);
}

IgnoreListTableWidget::~IgnoreListTableWidget()
{
    delete _ui;
}

// A read-only row has a disabled item, so selecting it leaves Remove off, as does having no
// current item.
void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const QTableWidgetItem *item = _ui->tableWidget->currentItem();
    _ui->removePushButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    const int row = _ui->tableWidget->currentRow();
    // Must come before removeRow(), which deletes the item holding the comments and moves the next
    // row up.
    keepCommentsOfRow(row);
    _ui->tableWidget->removeRow(row);
    updateRemoveAllButton();
}

// Takes read-only rows as well; a caller that wants them must add them again. The trailing
// comments are cleared so that a list read afterwards does not inherit them.
void IgnoreListTableWidget::slotRemoveAllItems()
{
    _ui->tableWidget->setRowCount(0);
    _trailingComments.clear();
    updateRemoveAllButton();
}

void IgnoreListTableWidget::keepCommentsOfRow(int row)
{
    const QTableWidgetItem *item = _ui->tableWidget->item(row, PatternColumn);
    if (!item)
        return;
    // A version gate speaks of the line below it only: it goes with that line.
    QStringList kept;
    for (const QString &comment : item->data(CommentsRole).toStringList()) {
        if (!comment.startsWith(versionDirective))
            kept.append(comment);
    }
    if (kept.isEmpty())
        return;
    QTableWidgetItem *next = _ui->tableWidget->item(row + 1, PatternColumn);
    if (!next) {
        // The kept lines stood above the older trailing ones in the file, so they go in front.
        _trailingComments = kept + _trailingComments;
        return;
    }
    // Prepended to keep the file's order: with "# a" above A and "# b" above B, removing A leaves
    // B with "# a" and then "# b".
    next->setData(CommentsRole, kept + next->data(CommentsRole).toStringList());
}

void IgnoreListTableWidget::updateRemoveAllButton()
{
    // Offered while there is a pattern of the user's to remove.
    _ui->removeAllPushButton->setEnabled(hasEditableRow());
}

bool IgnoreListTableWidget::hasEditableRow() const
{
    for (int row = 0; row < _ui->tableWidget->rowCount(); ++row) {
        if (_ui->tableWidget->item(row, PatternColumn)->flags() & Qt::ItemIsEnabled)
            return true;
    }
    return false;
}

QByteArray IgnoreListTableWidget::fileContents() const
{
    QByteArray contents;
    for (int row = 0; row < _ui->tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *patternItem = _ui->tableWidget->item(row, PatternColumn);
        if (!(patternItem->flags() & Qt::ItemIsEnabled))
            continue;
        for (const QString &comment : patternItem->data(CommentsRole).toStringList())
            contents += comment.toUtf8() + '\n';
        const QString pattern = patternItem->text();
        QString line;
        // The deletable case is tested first because its marker already keeps a # away from the
        // start of the line: a checked #notes becomes ]#notes and needs no escape.
        if (_ui->tableWidget->item(row, DeletableColumn)->checkState() == Qt::Checked)
            line = deletableMarker + pattern;
        else if (pattern.startsWith(commentMarker))
            line = escapeMarker + pattern;
        else
            line = pattern;
        contents += line.toUtf8() + '\n';
    }
    for (const QString &comment : qAsConst(_trailingComments))
        contents += comment.toUtf8() + '\n';
    return contents;
}

bool IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    QSaveFile saveFile(file);
    bool written = saveFile.open(QIODevice::WriteOnly);
    if (written) {
        saveFile.write(fileContents());
        // commit() also fails if an earlier write did, so the result of write() needs no check of
        // its own.
        written = saveFile.commit();
    }
    if (!written) {
        UserPrompt::instance()->warning(QStringLiteral("ignore-file-write-failed"), tr("Could not open file"),
                                        tr("Cannot write changes to \"%1\".").arg(file));
    }

    // A changed rule must take effect at once on both sides: a file it no longer excludes may be
    // on the server or only on the disk, where no change event will ever name it.
    if (FolderMan *folderMan = FolderMan::instance()) {
        // Both discovery requests are made before the folder is scheduled, so the run that follows
        // already finds them.
        for (Folder *folder : folderMan->map()) {
            folder->journalDb()->forceRemoteDiscoveryNextSync();
            folder->slotNextSyncFullLocalDiscovery();
            folderMan->scheduleFolder(folder);
        }
    }
    return written;
}

void IgnoreListTableWidget::slotAddPattern()
{
    UserPrompt::TextRequest request;
    request.name = QStringLiteral("add-ignore-pattern");
    request.title = tr("Add Ignore Pattern");
    request.label = tr("Add a new ignore pattern:");
    const std::optional<QString> pattern = UserPrompt::instance()->textInput(request);
    // No value and an empty text both leave the table alone. An empty pattern would be written as
    // an empty line and read back as a comment.
    if (!pattern || pattern->isEmpty())
        return;

    addPattern(*pattern, false, false);
    _ui->tableWidget->scrollToBottom();
}

int IgnoreListTableWidget::addPattern(const QString &pattern, bool deletable, bool readOnly)
{
    const int row = _ui->tableWidget->rowCount();
    _ui->tableWidget->setRowCount(row + 1);

    auto *patternItem = new QTableWidgetItem(pattern);
    auto *deletableItem = new QTableWidgetItem;
    // Replaces the default flags, so the cell offers its check box but no text editing.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    if (readOnly) {
        patternItem->setFlags(patternItem->flags() & ~Qt::ItemIsEnabled);
        deletableItem->setFlags(deletableItem->flags() & ~Qt::ItemIsEnabled);
    }
    _ui->tableWidget->setItem(row, PatternColumn, patternItem);
    _ui->tableWidget->setItem(row, DeletableColumn, deletableItem);

    // Has to wait until the items are set: hasEditableRow() dereferences the pattern item of every
    // row, the new one included.
    updateRemoveAllButton();
    return row;
}

void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignoreFile(file);
    if (!ignoreFile.open(QIODevice::ReadOnly))
        return;

    // Comment and empty lines are the user's too: they go back out before the pattern that
    // followed them.
    QStringList comments;
    while (!ignoreFile.atEnd()) {
        QString line = QString::fromUtf8(ignoreFile.readLine());
        // readLine() keeps the line feed, and the last line may have none. An empty line becomes
        // an empty string here and is kept like a comment.
        if (line.endsWith(lineFeed))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(commentMarker)) {
            comments.append(line);
            continue;
        }
        const bool deletable = line.startsWith(deletableMarker);
        if (deletable)
            line.remove(0, 1);
        const int row = addPattern(line, deletable, readOnly);
        if (!comments.isEmpty())
            _ui->tableWidget->item(row, PatternColumn)->setData(CommentsRole, comments);
        // Each block of comments belongs to one pattern only; without this the next pattern would
        // repeat it.
        comments.clear();
    }
    // Appended, since an earlier read may have left trailing lines of its own.
    _trailingComments += comments;
}

} // namespace SKV
