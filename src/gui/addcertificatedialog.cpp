// SPDX-License-Identifier: GPL-2.0-or-later
#include "addcertificatedialog.h"
#include "dialogbuttons.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace SKV {

namespace {
// Builds and serves a modal dialog that asks for a PKCS#12 client certificate file and its
// password. The constructor lays out the widgets in code and gives them object names, through
// which the browse button finds its slot. The caller reads both fields through the getters, can
// report a problem with showErrorMessage() and can empty the dialog for another try with reinit().
// The dialog itself neither opens nor verifies the file.
QLabel *wrappedLabel(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

// Works on a copy and changes only the two text roles, so the label keeps its other colours.
// Active and inactive windows get the same reds, while a disabled label turns grey.
QPalette errorPalette(QPalette palette)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, QColor(255, 0, 0));
        palette.setColor(group, QPalette::Text, QColor(231, 23, 12));
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(119, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    return palette;
}
} // namespace

AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowModality(Qt::ApplicationModal);
    resize(478, 225);
    setWindowTitle(tr("SSL client certificate authentication"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(QStringLiteral("labelErrorMessage"), tr("This server probably requires a SSL client certificate."), this));

    auto *form = new QFormLayout;
    auto *fileLabel = new QLabel(tr("Certificate & Key (pkcs12):"), this);
    fileLabel->setObjectName(QStringLiteral("labelCertificateFile"));
    _certificatePath = new QLineEdit(this);
    _certificatePath->setObjectName(QStringLiteral("lineEditCertificatePath"));
    auto *browse = new QPushButton(tr("Browse …"), this);
    // This name is part of the slot name on_pushButtonBrowseCertificate_clicked(); changing one
    // without the other would leave the button without effect.
    browse->setObjectName(QStringLiteral("pushButtonBrowseCertificate"));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(_certificatePath);
    pathRow->addWidget(browse);
    form->addRow(fileLabel, pathRow);

    auto *passwordLabel = new QLabel(tr("Certificate password:"), this);
    passwordLabel->setObjectName(QStringLiteral("labelPWDCertificate"));
    _certificatePassword = new QLineEdit(this);
    _certificatePassword->setObjectName(QStringLiteral("lineEditPWDCertificate"));
    _certificatePassword->setEchoMode(QLineEdit::Password);
    form->addRow(passwordLabel, _certificatePassword);
    layout->addLayout(form);

    layout->addWidget(wrappedLabel(QStringLiteral("label"),
        tr("An encrypted pkcs12 bundle is strongly recommended. With a login by password or OAuth2 a copy of the "
           "bundle is stored in the configuration file and its password in the keychain; with a login in the "
           "browser the certificate and its key are stored in the keychain."),
        this));
    _errorLabel = wrappedLabel(QStringLiteral("labelErrorCertif"), QString(), this);
    _errorLabel->setPalette(errorPalette(_errorLabel->palette()));
    layout->addWidget(_errorLabel);
    // The expanding spacer takes up surplus height, so the fields stay together at the top when
    // the dialog grows.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    QDialogButtonBox *buttons = okCancelButtons(this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);

    // Looks up the children by object name, so it has to run after they have been created and
    // named.
    QMetaObject::connectSlotsByName(this);
    // The wrapped texts need more height than the initial size in larger fonts.
    resize(size().expandedTo(QSize(width(), heightForWidth(width()))));
}

AddCertificateDialog::~AddCertificateDialog() = default;

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    // A cancelled file dialog gives an empty name, which clears the field.
    _certificatePath->setText(QFileDialog::getOpenFileName(this, tr("Select a certificate"), QString(),
                                                           tr("Certificate files (*.p12 *.pfx)")));
}

// Returns the text as it stands, typed or chosen; whether such a file exists is left to the
// caller.
QString AddCertificateDialog::getCertificatePath() const
{
    return _certificatePath->text();
}

QString AddCertificateDialog::getCertificatePasswd() const
{
    return _certificatePassword->text();
}

void AddCertificateDialog::showErrorMessage(const QString &message)
{
    _errorLabel->setText(message);
    // Makes room for a long wrapped message. The size only grows: at 478 by 225, a needed height
    // of 260 gives 478 by 260, while 200 leaves it unchanged.
    resize(size().expandedTo(QSize(width(), heightForWidth(width()))));
}

// Empties the password along with the path and the message, so nothing from an earlier attempt
// shows up again. The dialog keeps the size it has grown to.
void AddCertificateDialog::reinit()
{
    _errorLabel->setText(QString());
    _certificatePath->setText(QString());
    _certificatePassword->setText(QString());
}

} // namespace SKV
