// SPDX-License-Identifier: GPL-2.0-or-later
// Edits one share. Every change leaves as a signal; a setting shows busy until the model's
// value of it changes, and a reset from the row drops what is pending.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import example.vantora.desktopclient 1.0
import "../tray"

Page {
    id: root

    property var shareModelData: ({})
    property FileDetails fileDetails: null
    property bool canCreateLinkShares: true
    property bool backgroundsVisible: true

    readonly property int intendedPadding: Style.standardSpacing * 2
    readonly property int iconSize: Style.smallIconSize
    readonly property int indicatorWidth: 20
    readonly property int indicatorSpacing: Style.standardSpacing
    readonly property int itemPadding: Style.smallSpacing

    readonly property var share: shareModelData.share
    readonly property string shareId: shareModelData.shareId || ""
    readonly property string link: shareModelData.link || ""
    readonly property string note: shareModelData.note || ""
    readonly property string password: shareModelData.password || ""
    readonly property var expireDate: shareModelData.expireDate
    readonly property var enforcedMaximumExpireDate: shareModelData.enforcedMaximumExpireDate
    readonly property string linkShareLabel: shareModelData.linkShareLabel || ""
    readonly property bool editingAllowed: shareModelData.editingAllowed === true
    readonly property bool hideDownload: shareModelData.hideDownload === true
    readonly property bool noteEnabled: shareModelData.noteEnabled === true
    readonly property bool expireDateEnabled: shareModelData.expireDateEnabled === true
    readonly property bool expireDateEnforced: shareModelData.expireDateEnforced === true
    readonly property bool passwordProtectEnabled: shareModelData.passwordProtectEnabled === true
    readonly property bool passwordEnforced: shareModelData.passwordEnforced === true
    readonly property bool isSharePermissionChangeInProgress: shareModelData.isSharePermissionChangeInProgress === true
    readonly property bool isHideDownloadInProgress: shareModelData.isHideDownloadInProgress === true
    readonly property int currentPermissionMode: shareModelData.currentPermissionMode !== undefined ? shareModelData.currentPermissionMode : -1
    readonly property int shareType: shareModelData.shareType !== undefined ? shareModelData.shareType : -100
    readonly property int sharedItemType: shareModelData.sharedItemType !== undefined ? shareModelData.sharedItemType : ShareModel.SharedItemTypeUndefined
    // Kinds of share that take neither (a coterie share) get neither switch: it would wait forever.
    readonly property bool expireDateAndNoteSupported: shareModelData.expireDateAndNoteSupported !== false

    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isFolderItem: sharedItemType === ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: sharedItemType === ShareModel.SharedItemTypeEncryptedFile
                                            || sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
                                            || sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder
    readonly property string passwordPlaceholder: "●●●●●●●●●●"

    property bool waitingForLinkShareLabelChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForNoteEnabledChange: false
    property bool waitingForNoteChange: false

    readonly property int dayInMs: 24 * 60 * 60 * 1000

    signal closeShareDetails
    signal deleteShare
    signal createNewLinkShare
    signal toggleAllowEditing(bool enable)
    signal toggleHideDownload(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal toggleNoteToRecipient(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setPassword(string password)
    signal setNote(string note)
    // A variant: the milliseconds do not fit QML's 32-bit int.
    signal setExpireDate(var milliseconds)
    // The controls made by loaders show the model's values again.
    signal resetLoadedControls

    function resetNoteField() {
        noteTextEdit.text = root.note;
        waitingForNoteChange = false;
    }
    function resetLinkShareLabelField() {
        linkShareLabelTextField.text = root.linkShareLabel;
        waitingForLinkShareLabelChange = false;
    }
    function resetPasswordField() {
        passwordTextField.text = root.password !== "" ? root.password : root.passwordPlaceholder;
        waitingForPasswordChange = false;
    }
    function resetExpireDateField() {
        expireDateSpinBox.showModelDate();
        expireDateErrorBox.text = "";
        waitingForExpireDateChange = false;
    }
    function resetNoteEnabled() {
        noteEnabledCheckBox.checked = root.noteEnabled;
        waitingForNoteEnabledChange = false;
    }
    function resetExpireDateEnabled() {
        expireDateEnabledCheckBox.checked = root.expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }
    function resetPasswordProtectEnabled() {
        passwordProtectEnabledCheckBox.checked = root.passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }
    function resetMenu() {
        resetLoadedControls();
        resetNoteField();
        resetPasswordField();
        resetLinkShareLabelField();
        resetExpireDateField();
        resetNoteEnabled();
        resetExpireDateEnabled();
        resetPasswordProtectEnabled();
    }
    function clearPasswordSetError() {
        passwordErrorBox.text = "";
    }
    function showPasswordSetError(message) {
        // The refusal also answers a switch of "Password protect".
        resetPasswordProtectEnabled();
        passwordErrorBox.text = message !== "" ? message : qsTr("An error occurred setting the share password.");
    }
    // A change of this share was refused or got no reply: every control shows the model's value
    // again, except text typed into the label and note fields, which stays so it is not lost.
    function showShareError(message) {
        const typedLabel = linkShareLabelTextField.text;
        const typedNote = noteTextEdit.text;
        resetMenu();
        linkShareLabelTextField.text = typedLabel;
        noteTextEdit.text = typedNote;
        shareErrorBox.text = message !== "" ? message : qsTr("The server refused the change.");
    }

    // Midnight UTC of the typed day, in milliseconds; NaN when the text names no date. The
    // year may be typed in full or shortened, whichever the locale's own format uses.
    function parseDate(text) {
        const delimiterMatch = text.match(/[^0-9]/);
        if (!delimiterMatch)
            return defaultParseDate(text);
        const delimiter = delimiterMatch[0];
        const formatParts = Qt.locale().dateFormat(Locale.NarrowFormat).split(delimiter);
        const position = function(letter) {
            return formatParts.findIndex(function(part) { return part.toLowerCase().includes(letter) });
        };
        const dayPosition = position("d");
        const monthPosition = position("m");
        const yearPosition = position("y");
        const parts = text.split(delimiter);
        const numeric = function(part) { return part !== undefined && /^[0-9]+$/.test(part) };
        // Month names and other layouts are the locale's own parse's to read.
        if (parts.length !== 3 || dayPosition < 0 || monthPosition < 0 || yearPosition < 0
                || !numeric(parts[dayPosition]) || !numeric(parts[monthPosition]) || !numeric(parts[yearPosition]))
            return defaultParseDate(text);
        const typedYear = parts[yearPosition];
        const currentYear = String(new Date().getFullYear());
        const year = typedYear.length >= currentYear.length
                ? Number(typedYear)
                : Number(currentYear.slice(0, currentYear.length - typedYear.length) + typedYear);
        const month = Number(parts[monthPosition]) - 1;
        const day = Number(parts[dayPosition]);
        const milliseconds = Date.UTC(year, month, day);
        // Day 31 of a 30-day month would roll over into the next one.
        const check = new Date(milliseconds);
        if (check.getUTCMonth() !== month || check.getUTCDate() !== day)
            return NaN;
        return milliseconds;
    }
    function defaultParseDate(text) {
        const date = Date.fromLocaleDateString(Qt.locale(), text, Locale.NarrowFormat);
        if (isNaN(date.getTime()))
            return NaN;
        return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate());
    }

    onShareIdChanged: {
        shareErrorBox.text = "";
        resetMenu();
    }
    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onLinkShareLabelChanged: resetLinkShareLabelField()
    onExpireDateChanged: waitingForExpireDateChange = false
    onNoteEnabledChanged: resetNoteEnabled()
    onExpireDateEnabledChanged: resetExpireDateEnabled()
    onPasswordProtectEnabledChanged: resetPasswordProtectEnabled()
    // A click set these ahead of the answer; whatever the server now holds shows instead.
    onEditingAllowedChanged: resetLoadedControls()
    onHideDownloadChanged: resetLoadedControls()
    onCurrentPermissionModeChanged: resetLoadedControls()

    topPadding: intendedPadding
    bottomPadding: intendedPadding

    background: Rectangle {
        color: root.palette.window
        visible: root.backgroundsVisible
    }

    header: ColumnLayout {
        spacing: root.intendedPadding

        GridLayout {
            Layout.fillWidth: true
            Layout.topMargin: root.topPadding
            columns: 3
            rows: 2
            rowSpacing: Style.standardSpacing / 2
            columnSpacing: Style.standardSpacing

            Image {
                Layout.rowSpan: 2
                Layout.fillHeight: true
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.leftMargin: root.intendedPadding
                Layout.alignment: Qt.AlignCenter
                source: root.fileDetails ? root.fileDetails.iconUrl : ""
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                fillMode: Image.PreserveAspectFit
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Edit share")
                font.bold: true
                elide: Text.ElideRight
            }

            CustomButton {
                objectName: "closeButton"
                Layout.rowSpan: 2
                Layout.preferredWidth: Style.iconButtonWidth
                Layout.preferredHeight: width
                Layout.rightMargin: root.intendedPadding
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                bgColor: palette.highlight
                bgNormalOpacity: 0
                toolTipText: qsTr("Dismiss")
                onClicked: root.closeShareDetails()
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                Layout.rightMargin: root.intendedPadding
                text: root.fileDetails ? root.fileDetails.name : ""
                color: palette.midlight
                wrapMode: Text.Wrap
            }
        }

        // Above the scrolling controls, so that it shows whichever control was changed.
        ErrorBox {
            id: shareErrorBox
            objectName: "shareErrorBox"
            Layout.fillWidth: true
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding
            showCloseButton: true
            visible: text !== ""
            onCloseButtonClicked: text = ""
        }
    }

    // A change on its way makes an earlier error stale.
    Connections {
        target: root
        function onToggleAllowEditing() { shareErrorBox.text = "" }
        function onToggleHideDownload() { shareErrorBox.text = "" }
        function onTogglePasswordProtect() {
            shareErrorBox.text = "";
            passwordErrorBox.text = "";
        }
        function onToggleExpirationDate() { shareErrorBox.text = "" }
        function onToggleNoteToRecipient() { shareErrorBox.text = "" }
        function onPermissionModeChanged() { shareErrorBox.text = "" }
        function onSetLinkShareLabel() { shareErrorBox.text = "" }
        function onSetPassword() { shareErrorBox.text = "" }
        function onSetNote() { shareErrorBox.text = "" }
        function onSetExpireDate() { shareErrorBox.text = "" }
    }

    ScrollView {
        id: scrollView
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: controls
            objectName: "shareDetailsControls"
            width: scrollView.availableWidth
            spacing: 0

            RowLayout {
                objectName: "labelRow"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: root.itemPadding
                Layout.bottomMargin: root.itemPadding
                spacing: root.indicatorSpacing
                visible: root.isLinkShare

                Image {
                    Layout.preferredWidth: root.indicatorWidth
                    horizontalAlignment: Image.AlignHCenter
                    fillMode: Image.Pad
                    source: "image://svgimage-custom-color/edit.svg/" + root.palette.dark
                    sourceSize.width: root.iconSize
                    sourceSize.height: root.iconSize
                }

                CvInputTextField {
                    id: linkShareLabelTextField
                    objectName: "linkShareLabelField"
                    Layout.fillWidth: true
                    text: root.linkShareLabel
                    placeholderText: qsTr("Share label")
                    enabled: root.isLinkShare && !root.waitingForLinkShareLabelChange
                    onAccepted: {
                        if (text === root.linkShareLabel)
                            return;
                        root.setLinkShareLabel(text);
                        root.waitingForLinkShareLabelChange = true;
                    }

                    CvBusyIndicator {
                        anchors.fill: parent
                        z: 1
                        visible: root.waitingForLinkShareLabelChange
                        running: visible
                    }
                }
            }

            Loader {
                objectName: "allowEditingLoader"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                active: !root.isFolderItem && !root.isEncryptedItem
                visible: active

                sourceComponent: CheckBox {
                    id: allowEditingCheckBox
                    objectName: "allowEditingCheckBox"
                    palette.window: root.palette.dark
                    spacing: root.indicatorSpacing
                    padding: root.itemPadding
                    indicator.width: root.indicatorWidth
                    indicator.height: root.indicatorWidth
                    text: qsTr("Allow upload and editing")
                    checked: root.editingAllowed
                    enabled: !root.isSharePermissionChangeInProgress
                    onClicked: root.toggleAllowEditing(checked)

                    // A click set the box ahead of the answer; a refusal leaves the value as it was.
                    Connections {
                        target: root
                        function onResetLoadedControls() {
                            allowEditingCheckBox.checked = Qt.binding(function() { return root.editingAllowed });
                        }
                    }

                    CvBusyIndicator {
                        anchors.fill: parent
                        z: 1
                        visible: root.isSharePermissionChangeInProgress
                        running: visible
                    }
                }
            }

            Loader {
                objectName: "permissionModeLoader"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                active: root.isFolderItem && !root.isEncryptedItem
                visible: active

                sourceComponent: ColumnLayout {
                    spacing: 0

                    Repeater {
                        model: [
                            { text: qsTr("View only"), mode: ShareModel.ModeViewOnly, name: "viewOnlyButton" },
                            { text: qsTr("Allow upload and editing"), mode: ShareModel.ModeUploadAndEditing, name: "uploadAndEditingButton" },
                            { text: qsTr("File drop (upload only)"), mode: ShareModel.ModeFileDropOnly, name: "fileDropButton" }
                        ]

                        CvRadioButton {
                            id: permissionModeButton
                            objectName: modelData.name
                            Layout.fillWidth: true
                            indicatorItemWidth: root.indicatorWidth
                            indicatorItemHeight: root.indicatorWidth
                            spacing: root.indicatorSpacing
                            padding: root.itemPadding
                            text: modelData.text
                            checked: root.currentPermissionMode === modelData.mode
                            enabled: !root.isSharePermissionChangeInProgress
                            onClicked: root.permissionModeChanged(modelData.mode)

                            Connections {
                                target: root
                                function onResetLoadedControls() {
                                    permissionModeButton.checked = Qt.binding(function() { return root.currentPermissionMode === modelData.mode });
                                }
                            }

                            CvBusyIndicator {
                                anchors.fill: parent
                                z: 1
                                visible: modelData.mode === ShareModel.ModeUploadAndEditing && root.isSharePermissionChangeInProgress
                                running: visible
                            }
                        }
                    }
                }
            }

            Loader {
                objectName: "hideDownloadLoader"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                active: root.isLinkShare
                visible: active

                sourceComponent: CheckBox {
                    id: hideDownloadCheckBox
                    objectName: "hideDownloadCheckBox"
                    palette.window: root.palette.dark
                    spacing: root.indicatorSpacing
                    padding: root.itemPadding
                    indicator.width: root.indicatorWidth
                    indicator.height: root.indicatorWidth
                    text: qsTr("Hide download")
                    checked: root.hideDownload
                    enabled: !root.isHideDownloadInProgress
                    onClicked: root.toggleHideDownload(checked)

                    Connections {
                        target: root
                        function onResetLoadedControls() {
                            hideDownloadCheckBox.checked = Qt.binding(function() { return root.hideDownload });
                        }
                    }

                    CvBusyIndicator {
                        anchors.fill: parent
                        z: 1
                        visible: root.isHideDownloadInProgress
                        running: visible
                    }
                }
            }

            CheckBox {
                id: passwordProtectEnabledCheckBox
                objectName: "passwordProtectCheckBox"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                palette.window: root.palette.dark
                spacing: root.indicatorSpacing
                padding: root.itemPadding
                indicator.width: root.indicatorWidth
                indicator.height: root.indicatorWidth
                text: qsTr("Password protect")
                checked: root.passwordProtectEnabled
                enabled: !root.waitingForPasswordProtectEnabledChange && !root.passwordEnforced
                onClicked: {
                    root.waitingForPasswordProtectEnabledChange = true;
                    root.togglePasswordProtect(checked);
                }

                CvBusyIndicator {
                    objectName: "passwordProtectBusyIndicator"
                    anchors.fill: parent
                    z: 1
                    visible: root.waitingForPasswordProtectEnabledChange
                    running: visible
                }
            }

            RowLayout {
                objectName: "passwordRow"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: root.itemPadding
                Layout.bottomMargin: root.itemPadding
                spacing: root.indicatorSpacing
                visible: root.passwordProtectEnabled

                Image {
                    Layout.preferredWidth: root.indicatorWidth
                    horizontalAlignment: Image.AlignHCenter
                    fillMode: Image.Pad
                    source: "image://svgimage-custom-color/lock-https.svg/" + root.palette.dark
                    sourceSize.width: root.iconSize
                    sourceSize.height: root.iconSize
                }

                CvInputTextField {
                    id: passwordTextField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    text: root.password !== "" ? root.password : root.passwordPlaceholder
                    echoMode: passwordRevealButton.checked ? TextInput.Normal : TextInput.Password
                    enabled: root.passwordProtectEnabled && !root.waitingForPasswordChange && !root.waitingForPasswordProtectEnabledChange
                    onAccepted: {
                        if (text === root.password || text === root.passwordPlaceholder)
                            return;
                        passwordErrorBox.text = "";
                        root.setPassword(text);
                        root.waitingForPasswordChange = true;
                    }

                    CvBusyIndicator {
                        anchors.fill: parent
                        z: 1
                        visible: root.waitingForPasswordChange || root.waitingForPasswordProtectEnabledChange
                        running: visible
                    }
                }

                Button {
                    id: passwordRevealButton
                    objectName: "passwordRevealButton"
                    checkable: true
                    flat: true
                    focusPolicy: Qt.NoFocus
                    text: checked ? qsTr("Hide") : qsTr("Show")
                }
            }

            ErrorBox {
                id: passwordErrorBox
                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: Style.smallSpacing
                Layout.bottomMargin: Style.smallSpacing
                visible: text !== ""
            }

            CheckBox {
                id: expireDateEnabledCheckBox
                objectName: "expireDateCheckBox"
                visible: root.expireDateAndNoteSupported
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                palette.window: root.palette.dark
                spacing: root.indicatorSpacing
                padding: root.itemPadding
                indicator.width: root.indicatorWidth
                indicator.height: root.indicatorWidth
                text: qsTr("Set expiration date")
                checked: root.expireDateEnabled
                enabled: !root.waitingForExpireDateEnabledChange && !root.expireDateEnforced
                onClicked: {
                    root.waitingForExpireDateEnabledChange = true;
                    root.toggleExpirationDate(checked);
                }

                CvBusyIndicator {
                    anchors.fill: parent
                    z: 1
                    visible: root.waitingForExpireDateEnabledChange
                    running: visible
                }
            }

            RowLayout {
                objectName: "expireDateRow"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: root.itemPadding
                Layout.bottomMargin: root.itemPadding
                spacing: root.indicatorSpacing
                visible: root.expireDateAndNoteSupported && root.expireDateEnabled

                Image {
                    Layout.preferredWidth: root.indicatorWidth
                    horizontalAlignment: Image.AlignHCenter
                    fillMode: Image.Pad
                    source: "image://svgimage-custom-color/calendar.svg/" + root.palette.dark
                    sourceSize.width: root.iconSize
                    sourceSize.height: root.iconSize
                }

                SpinBox {
                    id: expireDateSpinBox
                    objectName: "expireDateField"

                    readonly property int modelDay: root.expireDate !== undefined && root.expireDate !== null
                                                    ? Math.floor(Number(root.expireDate) / root.dayInMs) : from
                    // Tomorrow in the local calendar, taken once: today is never offered.
                    readonly property int minimumDay: {
                        const now = new Date();
                        return Math.floor(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate() + 1) / root.dayInMs);
                    }
                    readonly property int maximumDay: root.expireDateEnforced && root.enforcedMaximumExpireDate !== undefined
                                                      ? Math.floor(Number(root.enforcedMaximumExpireDate) / root.dayInMs)
                                                      : 2147483647
                    readonly property alias textField: dateTextField

                    function showModelDate() {
                        value = modelDay;
                        dateTextField.text = textFromValue(value, locale);
                    }

                    // Typed text that names no date sends nothing, says so and shows the
                    // model's date again.
                    function commitTypedDate(text) {
                        const milliseconds = root.parseDate(text);
                        if (isNaN(milliseconds)) {
                            expireDateErrorBox.text = qsTr("\"%1\" is not a date that can be read. Enter a date like %2.")
                                .arg(text).arg(textFromValue(minimumDay, locale));
                            showModelDate();
                            return;
                        }
                        expireDateErrorBox.text = "";
                        // Setting the value clamps it to the limits.
                        value = Math.floor(milliseconds / root.dayInMs);
                        dateTextField.text = textFromValue(value, locale);
                        valueModified();
                    }

                    Layout.fillWidth: true
                    from: minimumDay
                    to: maximumDay
                    value: modelDay
                    editable: true
                    padding: 0
                    leftPadding: 0
                    rightPadding: 0
                    background: null
                    up.indicator: Item {}
                    down.indicator: Item {}
                    inputMethodHints: Qt.ImhDate | Qt.ImhFormattedNumbersOnly
                    enabled: root.expireDateEnabled && !root.waitingForExpireDateChange && !root.waitingForExpireDateEnabledChange

                    textFromValue: function(value, locale) {
                        const day = new Date(value * root.dayInMs);
                        return new Date(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate())
                            .toLocaleDateString(Qt.locale(), Locale.NarrowFormat);
                    }
                    valueFromText: function(text, locale) {
                        const milliseconds = root.parseDate(text);
                        return isNaN(milliseconds) ? value : Math.floor(milliseconds / root.dayInMs);
                    }

                    onModelDayChanged: showModelDate()
                    onValueChanged: dateTextField.text = textFromValue(value, locale)
                    onValueModified: {
                        // Only the user's own change of a usable field is sent.
                        if (!enabled || !(activeFocus || dateTextField.activeFocus))
                            return;
                        root.setExpireDate(value * root.dayInMs);
                        root.waitingForExpireDateChange = true;
                    }

                    contentItem: CvInputTextField {
                        id: dateTextField
                        objectName: "expireDateTextField"
                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                        // Digits and the format's separators; letters only where it names months.
                        validator: RegularExpressionValidator {
                            regularExpression: {
                                const format = Qt.locale().dateFormat(Locale.NarrowFormat);
                                const separators = format.replace(/[A-Za-z']/g, "").replace(/[\\\]\[^-]/g, "\\$&");
                                const letters = format.includes("MMM") ? "A-Za-z\u00C0-\uFFFF" : "";
                                return new RegExp("^[0-9" + separators + letters + "]*$");
                            }
                        }
                        onAccepted: expireDateSpinBox.commitTypedDate(text)
                        Component.onCompleted: text = expireDateSpinBox.textFromValue(expireDateSpinBox.value, expireDateSpinBox.locale)

                        CvBusyIndicator {
                            anchors.fill: parent
                            z: 1
                            visible: root.waitingForExpireDateChange || root.waitingForExpireDateEnabledChange
                            running: visible
                        }
                    }
                }
            }

            ErrorBox {
                id: expireDateErrorBox
                objectName: "expireDateErrorBox"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: Style.smallSpacing
                Layout.bottomMargin: Style.smallSpacing
                visible: text !== "" && root.expireDateAndNoteSupported && root.expireDateEnabled
            }

            CheckBox {
                id: noteEnabledCheckBox
                objectName: "noteCheckBox"
                visible: root.expireDateAndNoteSupported
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                palette.window: root.palette.dark
                spacing: root.indicatorSpacing
                padding: root.itemPadding
                indicator.width: root.indicatorWidth
                indicator.height: root.indicatorWidth
                text: qsTr("Note to recipient")
                checked: root.noteEnabled
                enabled: !root.waitingForNoteEnabledChange
                onClicked: {
                    // Before the toggle: without a note to clear, the model answers at once.
                    root.waitingForNoteEnabledChange = true;
                    root.toggleNoteToRecipient(checked);
                }

                CvBusyIndicator {
                    anchors.fill: parent
                    z: 1
                    visible: root.waitingForNoteEnabledChange
                    running: visible
                }
            }

            RowLayout {
                objectName: "noteRow"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: root.itemPadding
                Layout.bottomMargin: root.itemPadding
                spacing: root.indicatorSpacing
                visible: root.expireDateAndNoteSupported && root.noteEnabled

                Image {
                    Layout.preferredWidth: root.indicatorWidth
                    Layout.alignment: Qt.AlignTop
                    horizontalAlignment: Image.AlignHCenter
                    fillMode: Image.Pad
                    source: "image://svgimage-custom-color/edit.svg/" + root.palette.dark
                    sourceSize.width: root.iconSize
                    sourceSize.height: root.iconSize
                }

                CvInputTextEdit {
                    id: noteTextEdit
                    objectName: "noteField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(Style.parleyReplyTextFieldPreferredHeight, contentHeight + topPadding + bottomPadding)
                    submitButton.height: Math.min(Style.parleyReplyTextFieldPreferredHeight, height - 2)
                    text: root.note
                    enabled: root.noteEnabled && !root.waitingForNoteChange && !root.waitingForNoteEnabledChange
                    onEditingFinished: {
                        // The submit button finishes editing, and so does the focus the field then loses.
                        if (text === root.note || root.waitingForNoteChange)
                            return;
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }

                    CvBusyIndicator {
                        anchors.fill: parent
                        z: 1
                        visible: root.waitingForNoteChange || root.waitingForNoteEnabledChange
                        running: visible
                    }
                }
            }

            CustomButton {
                objectName: "unshareButton"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: root.itemPadding
                Layout.preferredHeight: Style.standardPrimaryButtonHeight
                text: qsTr("Unshare")
                contentsFont.bold: true
                icon.source: "image://svgimage-custom-color/close.svg/" + Style.errorBoxBackgroundColor
                imageSourceHover: "image://svgimage-custom-color/close.svg/" + palette.brightText
                textColor: Style.errorBoxBackgroundColor
                textColorHovered: "white"
                bgNormalColor: palette.button
                bgHoverColor: Style.errorBoxBackgroundColor
                bgNormalOpacity: 1
                bgHoverOpacity: 1
                // A click takes no focus: the note field keeps it, so no edit is finished and
                // sent on the way out.
                focusPolicy: Qt.TabFocus
                onClicked: root.deleteShare()
            }

            CustomButton {
                objectName: "addAnotherLinkButton"
                Layout.fillWidth: true
                Layout.leftMargin: root.intendedPadding
                Layout.rightMargin: root.intendedPadding
                Layout.topMargin: root.itemPadding
                Layout.preferredHeight: Style.standardPrimaryButtonHeight
                visible: root.isLinkShare && root.canCreateLinkShares
                enabled: visible
                text: qsTr("Add another link")
                contentsFont.bold: true
                icon.source: "image://svgimage-custom-color/add.svg/" + Style.cvBlue
                imageSourceHover: "image://svgimage-custom-color/add.svg/" + palette.brightText
                textColor: Style.cvBlue
                textColorHovered: palette.brightText
                bgNormalColor: palette.button
                bgHoverColor: Style.cvBlue
                bgNormalOpacity: 1
                bgHoverOpacity: 1
                onClicked: root.createNewLinkShare()
            }
        }
    }

    footer: DialogButtonBox {
        visible: root.isLinkShare
        alignment: Qt.AlignRight
        topPadding: 0
        bottomPadding: root.intendedPadding
        leftPadding: root.intendedPadding
        rightPadding: root.intendedPadding
        background: null

        CustomButton {
            id: copyShareLinkButton
            objectName: "copyShareLinkButton"

            property bool copied: false
            readonly property alias copiedTimer: footerCopiedTimer
            property color animatedBgColor: copied ? Style.positiveColor : Style.cvBlue
            property real animatedHoverOpacity: copied ? 1 : Style.hoverOpacity

            Behavior on animatedBgColor { ColorAnimation { duration: Style.shortAnimationDuration } }
            Behavior on animatedHoverOpacity { NumberAnimation { duration: Style.shortAnimationDuration } }

            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            height: Style.standardPrimaryButtonHeight
            implicitHeight: Style.standardPrimaryButtonHeight
            text: copied ? qsTr("Share link copied!") : qsTr("Copy share link")
            contentsFont.bold: true
            textColor: palette.brightText
            icon.source: "image://svgimage-custom-color/copy.svg/" + palette.brightText
            bgColor: animatedBgColor
            bgNormalOpacity: 1
            bgHoverOpacity: animatedHoverOpacity
            onClicked: {
                clipboardHelper.copyText(root.link);
                copied = true;
                footerCopiedTimer.restart();
            }

            Timer {
                id: footerCopiedTimer
                objectName: "copiedTimer"
                interval: Style.veryLongAnimationDuration
                onTriggered: copyShareLinkButton.copied = false
            }
        }
    }

    // The clipboard is reached through a text edit: QML has no clipboard of its own.
    TextEdit {
        id: clipboardHelper
        visible: false

        function copyText(text) {
            clipboardHelper.text = text;
            clipboardHelper.selectAll();
            clipboardHelper.copy();
            clipboardHelper.clear();
        }
    }
}
