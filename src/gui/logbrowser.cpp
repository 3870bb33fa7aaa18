// SPDX-License-Identifier: GPL-2.0-or-later
#include "logbrowser.h"

#include "configfile.h"
#include "logger.h"
#include "screenfit.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace SKV {

namespace {

// Builds a window around three things that can differ: the stored setting, the state of the
// running logger and the label that reports that state. The check box writes the setting first and
// then moves the logger, unless command-line logging is in force. The label and the folder button
// both ask the logger rather than the check box, so they tell where output goes now. The label is
// refreshed at construction, after each toggle and on every show.
constexpr int minimumWindowWidth = 600;

QLabel *makeWrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Lets the user copy a log path out of the text.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return label;
}

} // namespace

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(minimumWindowWidth);

    // The texts scroll where the screen is too small for them; the button row stays below.
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeWrappedLabel(
        tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing problems.\n"
           "Since log files can get large, the client will start a new one for each sync run and compress older ones. "
           "It will also delete log files after a couple of hours to avoid consuming too much disk space.\n"
           "If enabled, logs will be written to %1")
            .arg(Logger::instance()->temporaryFolderLogDirPath()),
        this));

    auto *enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"), this);
    // Set before toggled is connected below, so building the window neither rewrites the setting
    // nor touches the logger.
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    layout->addWidget(enableLoggingButton);

    layout->addWidget(makeWrappedLabel(tr("This setting persists across client restarts.\n"
                                          "Note that using any logging command line options will override this setting."),
                                       this));

    _currentLogLabel = makeWrappedLabel(QString(), this);
    _currentLogLabel->setObjectName(QStringLiteral("currentLogLabel"));
    layout->addWidget(_currentLogLabel);
    // Needs the label created just above, since updateCurrentLog writes to it without a null
    // check.
    updateCurrentLog();

    auto *openFolderButton = new QPushButton(tr("Open folder"), this);
    layout->addWidget(openFolderButton, 0, Qt::AlignLeft);
    layout->addStretch();

    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->addWidget(ScreenFit::scrollable(content));
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    windowLayout->addWidget(buttonBox);

    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    connect(openFolderButton, &QPushButton::clicked, this, &LogBrowser::openLogFolder);
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QWidget::close);

    setModal(false);

    auto *closeAction = new QAction(this);
    // The shortcut belongs to an action added to the dialog itself, so it closes this window while
    // it has the focus.
    closeAction->setShortcut(QKeySequence(Qt::Key_F12));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    ConfigFile().restoreGeometry(this);
    ScreenFit::install(this);
}

void LogBrowser::showEvent(QShowEvent *event)
{
    // The logger can change its target while the window is hidden, so the text is read afresh
    // before the window appears.
    updateCurrentLog();
    QDialog::showEvent(event);
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

void LogBrowser::togglePermanentLogging(bool enabled)
{
    // Stored before the logger is asked anything, so the choice holds for later starts even when
    // the running log stays where it is.
    ConfigFile().setAutomaticLogDir(enabled);

    Logger *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        updateCurrentLog();
        return;
    }
    // Logging options of the command line win until a start without them; the configured log
    // folder gives way at once.
    const bool commandLineLogging = logger->isLoggingToFile() && logger->logDir() != ConfigFile().logDir();
    // With the logger in /tmp/a and /home/u/logs configured, the folders differ, so the log stays
    // in /tmp/a and only the setting changes. With /home/u/logs in both, the log moves to the
    // temporary folder now.
    if (!commandLineLogging) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile();
    }
    updateCurrentLog();
}

// Where the running program logs, whatever the switch says: command-line options may send
// the log elsewhere.
void LogBrowser::updateCurrentLog()
{
    const Logger *logger = Logger::instance();
    // The order of the tests matters: both names can be empty when nothing is logged too, so
    // standard output may be reported only once logging is known to be on.
    if (!logger->isLoggingToFile()) {
        _currentLogLabel->setText(tr("No log file is being written."));
        return;
    }
    const QString folder = logger->logDir();
    const QString file = logger->logFile();
    if (folder.isEmpty() && file.isEmpty()) {
        _currentLogLabel->setText(tr("Logs are now written to the standard output."));
        return;
    }
    // A folder takes precedence over a single file, as in currentLogFolder, so the text and the
    // button agree.
    _currentLogLabel->setText(tr("Logs are now written to %1.").arg(QDir::toNativeSeparators(folder.isEmpty() ? file : folder)));
}

// The folder the logs are in now; the temporary log folder when there is none.
QString LogBrowser::currentLogFolder() const
{
    const Logger *logger = Logger::instance();
    if (logger->isLoggingToFile()) {
        if (!logger->logDir().isEmpty())
            return logger->logDir();
        // A single log file stands for the folder that holds it: /tmp/run/a.log gives /tmp/run.
        if (!logger->logFile().isEmpty())
            return QFileInfo(logger->logFile()).absolutePath();
    }
    // Also reached when the log goes to standard output, where both names are empty.
    return logger->temporaryFolderLogDirPath();
}

void LogBrowser::openLogFolder()
{
    // Empty when the private folder cannot be made safe: nothing is created elsewhere.
    const QString folder = currentLogFolder();
    if (folder.isEmpty())
        return;
    // The temporary folder may not exist yet if nothing was logged there, and a file manager
    // cannot open a missing folder.
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace SKV
