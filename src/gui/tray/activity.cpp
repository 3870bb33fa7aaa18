// SPDX-License-Identifier: GPL-2.0-or-later
#include "activity.h"

#include "account.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <limits>

namespace SKV {

namespace {
// Builds an Activity from one JSON object of the server. fromActivityJson copies the plain fields,
// then passes the partly filled activity to readRichSubject, which relies on its object type and
// link; previews and action links are appended last. The activity's link goes through stringToUrl
// and its numeric ids through readInt, so an unusable value ends as an empty URL or 0 instead of
// an error. relativeServerFileTypeIconPath picks the server icon for a MIME type, which
// readPreview uses for text and PDF files.
const QString fileTypeIconFolder = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
// The bordered icons come from the program's own resources, so unlike the folder above they need
// no account URL in front.
const QString addBorderedIcon = QStringLiteral("qrc:///client/theme/colored/add-bordered.svg");
const QString deleteBorderedIcon = QStringLiteral("qrc:///client/theme/colored/delete-bordered.svg");
const QString changeBorderedIcon = QStringLiteral("qrc:///client/theme/colored/change-bordered.svg");

// Inherited MIME types and the icon they give, tried after the text/image/audio/video rules.
struct FileTypeRule
{
    QStringList mimeTypes;
    // A bare file name; relativeServerFileTypeIconPath puts fileTypeIconFolder before it.
    QString icon;
};

const QVector<FileTypeRule> &officeRules()
{
    // Built on the first call and kept until exit, so the returned reference stays valid for
    // callers.
    static const QVector<FileTypeRule> rules = {
        {{QStringLiteral("application/vnd.oasis.opendocument.text"), QStringLiteral("application/msword"),
          QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
          QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.template"),
          QStringLiteral("application/vnd.ms-word.document.macroEnabled.12"),
          QStringLiteral("application/vnd.ms-word.template.macroEnabled.12"), QStringLiteral("application/vnd.apple.pages")},
         QStringLiteral("x-office-document.svg")},
        {{QStringLiteral("application/vnd.oasis.opendocument.graphics")}, QStringLiteral("x-office-drawing.svg")},
        {{QStringLiteral("application/vnd.oasis.opendocument.presentation"), QStringLiteral("application/vnd.ms-powerpoint"),
          QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
          QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.template"),
          QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.slideshow"),
          QStringLiteral("application/vnd.ms-powerpoint.addin.macroEnabled.12"),
          QStringLiteral("application/vnd.ms-powerpoint.presentation.macroEnabled.12"),
          QStringLiteral("application/vnd.ms-powerpoint.template.macroEnabled.12"),
          QStringLiteral("application/vnd.ms-powerpoint.slideshow.macroEnabled.12"), QStringLiteral("application/vnd.apple.keynote")},
         QStringLiteral("x-office-presentation.svg")},
        // The server has no spreadsheet icon of its own.
        {{QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"), QStringLiteral("application/vnd.ms-excel"),
          QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
          QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.template"),
          QStringLiteral("application/vnd.ms-excel.sheet.macroEnabled.12"), QStringLiteral("application/vnd.ms-excel.template.macroEnabled.12"),
          QStringLiteral("application/vnd.ms-excel.addin.macroEnabled.12"),
          QStringLiteral("application/vnd.ms-excel.sheet.binary.macroEnabled.12"), QStringLiteral("application/vnd.apple.numbers")},
         QStringLiteral("x-office-document.svg")},
        {{QStringLiteral("application/pdf")}, QStringLiteral("application-pdf.svg")},
    };
    return rules;
}

// A 32-bit integer, or 0 for anything else (texts, fractions, numbers out of range).
int readInt(const QJsonValue &value)
{
    // A number sent as text, such as "12", is not converted and gives 0 as well.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit into an
    // int is undefined behaviour; 3000000000 therefore returns 0 here.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    const int integer = static_cast<int>(number);
    // The cast drops the fraction, so 3.5 becomes 3, differs from the original and yields 0, while
    // 3.0 passes as 3.
    return integer == number ? integer : 0;
}

// A link text of the server as an absolute URL; a bare path is on the account's server (its
// own path is not added). A link to another host keeps its own port, or none.
QUrl stringToUrl(const QUrl &accountUrl, const QString &text)
{
    QUrl url = QUrl::fromUserInput(text);
    // Empty text gives an invalid URL and leaves here, so a missing link stays empty instead of
    // turning into the server's address.
    if (!url.isValid())
        return {};
    // For /f/12 and an account on port 8443 the result has the account's scheme and host, port
    // 8443 and the path /f/12. The scheme is replaced too, since fromUserInput can read an
    // absolute path as a local file.
    if (url.host().isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host());
        url.setPort(accountUrl.port());
    }
    return url;
}

QString displaySubject(const QString &subjectRich, const QVariantMap &parameters)
{
    // Only letters and digits may stand between the braces; a placeholder such as {file-1} does
    // not match and stays in the text as it is.
    static const QRegularExpression placeholder(QStringLiteral("({[a-zA-Z0-9]*})"));
    static const QRegularExpression braces(QStringLiteral("[{}]"));
    QString display = subjectRich;
    // The matches are taken from the untouched subject, so edits to the display text cannot shift
    // them.
    QRegularExpressionMatchIterator matches = placeholder.globalMatch(subjectRich);
    while (matches.hasNext()) {
        const QString match = matches.next().captured(1);
        const QString key = QString(match).remove(braces);
        // With file1 named a.txt, "Changed {file1}" becomes "Changed a.txt". A key without a
        // parameter yields a default one, whose name replaces the placeholder. All occurrences are
        // replaced at once, so a later match of the same placeholder finds nothing left to do.
        display.replace(match, parameters.value(key).value<RichSubjectParameter>().name);
    }
    return display;
}

void readRichSubject(Activity &activity, const QJsonValue &richValue, const QUrl &accountUrl)
{
    const QJsonArray rich = richValue.toArray();
    // The text and its parameters come as a pair. With fewer than two entries, or a value that is
    // no array, the rich fields and the display subject stay untouched.
    if (rich.size() < 2)
        return;
    activity.subjectRich = rich.at(0).toString();
    const QJsonObject parameters = rich.at(1).toObject();
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        const QJsonObject json = it.value().toObject();
        RichSubjectParameter parameter;
        parameter.type = json.value(QLatin1String("type")).toString();
        parameter.id = json.value(QLatin1String("id")).toString();
        parameter.name = json.value(QLatin1String("name")).toString();
        parameter.path = json.value(QLatin1String("path")).toString();
        parameter.link = stringToUrl(accountUrl, json.value(QLatin1String("link")).toString());
        activity.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
        // A calendar activity without a link of its own takes the first non-empty one among its
        // parameters. This is why objectType and link must be set before this function runs.
        if (activity.objectType == QLatin1String("calendar") && activity.link.isEmpty())
            activity.link = parameter.link;
    }
    activity.subjectDisplay = displaySubject(activity.subjectRich, activity.subjectRichParameters);
}

PreviewData readPreview(const QJsonObject &json, const QUrl &accountUrl)
{
    PreviewData preview;
    preview.link = json.value(QLatin1String("link")).toString();
    preview.mimeType = json.value(QLatin1String("mimeType")).toString();
    preview.fileId = readInt(json.value(QLatin1String("fileId")));
    preview.view = json.value(QLatin1String("view")).toString();
    preview.filename = json.value(QLatin1String("filename")).toString();
    // Text and PDF previews get a file type icon and the server's source is ignored; every other
    // type keeps the source and flag it was sent with.
    if (preview.mimeType.contains(QLatin1String("text/")) || preview.mimeType.contains(QLatin1String("/pdf"))) {
        const QMimeType mimeType = QMimeDatabase().mimeTypeForName(preview.mimeType);
        // The icon path is appended to the whole account URL, so a path in that URL is kept,
        // unlike in stringToUrl. A MIME name the database does not know still gives file.svg.
        preview.source = accountUrl.toString() + Activity::relativeServerFileTypeIconPath(mimeType);
        preview.isMimeTypeIcon = true;
    } else {
        preview.source = json.value(QLatin1String("source")).toString();
        preview.isMimeTypeIcon = json.value(QLatin1String("isMimeTypeIcon")).toBool();
    }
    return preview;
}

QString borderedIcon(const QString &icon)
{
    // The test looks for the name anywhere in the icon address, whatever host or folder precedes
    // it. An icon that matches none of the three is returned unchanged.
    if (icon.contains(QLatin1String("add-color.svg")))
        return addBorderedIcon;
    if (icon.contains(QLatin1String("delete-color.svg")))
        return deleteBorderedIcon;
    if (icon.contains(QLatin1String("change.svg")))
        return changeBorderedIcon;
    return icon;
}
} // namespace

// Absent or wrongly typed fields read as empty text, 0 or false, so a partial object still gives
// an activity. The account is used without a null test and must exist.
Activity Activity::fromActivityJson(const QJsonObject &json, const AccountPtr &account)
{
    const QUrl accountUrl = account->url();
    const QString user = json.value(QLatin1String("user")).toString();

    Activity activity;
    activity.type = ActivityType;
    activity.objectType = json.value(QLatin1String("object_type")).toString();
    activity.objectId = readInt(json.value(QLatin1String("object_id")));
    activity.objectName = json.value(QLatin1String("object_name")).toString();
    activity.id = readInt(json.value(QLatin1String("activity_id")));
    activity.fileAction = json.value(QLatin1String("type")).toString();
    activity.accName = account->displayName();
    activity.subject = json.value(QLatin1String("subject")).toString();
    activity.message = json.value(QLatin1String("message")).toString();
    activity.file = activity.objectName;
    activity.link = stringToUrl(accountUrl, json.value(QLatin1String("link")).toString());
    activity.dateTime = QDateTime::fromString(json.value(QLatin1String("datetime")).toString(), Qt::ISODate);
    activity.icon = json.value(QLatin1String("icon")).toString();
    // Both must hold: the object is a file and the acting user is the account's own user.
    activity.isCurrentUserFileActivity = activity.objectType == QLatin1String("files") && user == account->davUser();
    // Counts the entries of a JSON object; one entry, or a value of another kind such as an array,
    // gives false.
    activity.isMultiObjectActivity = json.value(QLatin1String("objects")).toObject().size() > 1;

    readRichSubject(activity, json.value(QLatin1String("subject_rich")), accountUrl);

    const QJsonArray previews = json.value(QLatin1String("previews")).toArray();
    for (const QJsonValue &preview : previews)
        activity.previews.append(readPreview(preview.toObject(), accountUrl));
    // Runs after the previews are read, since only an activity with at least one of them gets a
    // bordered icon.
    if (!activity.previews.isEmpty())
        activity.icon = borderedIcon(activity.icon);

    const QJsonArray actions = json.value(QLatin1String("actions")).toArray();
    for (const QJsonValue &action : actions)
        activity.links.append(ActivityLink::createFomJsonObject(action.toObject()));
    return activity;
}

QString Activity::relativeServerFileTypeIconPath(const QMimeType &mimeType)
{
    const auto iconPath = [](const QString &icon) { return fileTypeIconFolder + icon; };
    if (!mimeType.isValid())
        return iconPath(QStringLiteral("file.svg"));
    // Comes before the image, audio and video test, so a type that the MIME database derives from
    // plain text gets the text icon even if its name starts with "image".
    if (mimeType.inherits(QStringLiteral("text/plain")))
        return iconPath(QStringLiteral("text.svg"));
    for (const QString &kind : {QStringLiteral("image"), QStringLiteral("audio"), QStringLiteral("video")}) {
        // Here the name decides, not inheritance: image/png gives image.svg and video/mp4 gives
        // video.svg.
        if (mimeType.name().startsWith(kind))
            return iconPath(kind + QLatin1String(".svg"));
    }
    for (const FileTypeRule &rule : officeRules()) {
        for (const QString &parent : rule.mimeTypes) {
            // inherits also accepts the type itself, so application/pdf finds its own rule. The
            // first match in table order wins.
            if (mimeType.inherits(parent))
                return iconPath(rule.icon);
        }
    }
    return iconPath(QStringLiteral("file.svg"));
}

} // namespace SKV
