// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderwizard.h"

#include "folderwizardlocalpath.h"
#include "folderwizardremotepath.h"
#include "folderwizardselectivesync.h"
#include "screenfit.h"
#include "theme.h"

#include <QEvent>
#include <QScrollArea>
#include <QTimer>

namespace SKV {

FolderWizard::FolderWizard(const AccountPtr &account, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(Page_Source, _folderWizardSourcePage);
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account);
        setPage(Page_Target, _folderWizardTargetPage);
    }
    setPage(Page_SelectiveSync, _folderWizardSelectiveSyncPage);
    // A page taller or wider than the screen scrolls; the wizard's buttons stay below it.
    for (int id : pageIds()) {
        QScrollArea *area = ScreenFit::scrollContents(page(id));
        // The layout requests of the path pages' contents now reach the scrolled widget.
        if (area && id != Page_SelectiveSync)
            area->widget()->installEventFilter(this);
    }
    ScreenFit::install(this);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
}

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // Re-applying the title format makes the wizard lay itself out anew, e.g. after a warning grew.
    if (event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);

    // Keeps word-wrapped warnings fully visible.
    QWizardPage *page = currentPage();
    if (!page)
        return;
    const int heightForWidth = page->heightForWidth(page->width());
    if (page->height() < heightForWidth) {
        page->setMinimumSize(page->minimumSizeHint().width(), heightForWidth);
        setTitleFormat(titleFormat());
    }
}

} // namespace SKV
