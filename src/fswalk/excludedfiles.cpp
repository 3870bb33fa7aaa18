// SPDX-License-Identifier: GPL-2.0-or-later
#include "excludedfiles.h"

#include "utility.h"
#include "vantoraversion.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPair>

#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcExcludedFiles, "corvane.sync.fswalk.exclude", QtInfoMsg)

namespace {

const QLatin1String versionDirective("#!version");
const QLatin1String defaultListName("sync-exclude.lst");
const QLatin1String folderListName(".sync-exclude.lst");
// An alternative that never matches, for an empty pattern list.
const QLatin1String neverMatches("a^");

// Names shorter than this cannot be journal or sync-log files.
constexpr int minJournalNameLength = 9;
// Longer names are refused by most file systems and by the server.
constexpr int maxNameLength = 254;

// Journal files and their companions (-wal, -shm, -journal).
const QLatin1String journalPrefixes[] = {QLatin1String("._sync_"), QLatin1String(".sync_"),
                                         QLatin1String(".fswalk_journal.db")};
const QLatin1String journalMarker(".db");
const QLatin1String syncLogPrefixes[] = {QLatin1String(".skarvelsync.log"),
                                         QLatin1String(".corvanesync.log")};
const QLatin1String desktopIni("desktop.ini");

QStringRef lastComponent(const QString &path)
{
    return path.midRef(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool startsWithAny(const QStringRef &name, const QLatin1String *prefixes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (name.startsWith(prefixes[i], Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The path up to and including the last "/" before its final character.
QString cutAfterLastSlash(const QString &path)
{
    if (path.size() < 2)
        return QString();
    return path.left(path.lastIndexOf(QLatin1Char('/'), path.size() - 2) + 1);
}

char unescaped(char c)
{
    switch (c) {
    case '\'':
    case '"':
    case '?':
    case '#':
        return c;
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    default:
        return 0;
    }
}

void appendAlternative(QString &alternatives, const QString &regex)
{
    if (!alternatives.isEmpty())
        alternatives += QLatin1Char('|');
    alternatives += regex;
}

const QString &orNever(const QString &alternatives)
{
    static const QString never(neverMatches);
    return alternatives.isEmpty() ? never : alternatives;
}

// Results shared by every ExcludedFiles of the process: all sync folders read the same lists,
// and compiling their expressions again for each folder and each run was half of loading one.
// Lists edited over a long session would grow it without end, so it starts afresh when full.
template <typename Key, typename Value>
class SharedCache
{
public:
    template <typename Make>
    Value get(const Key &key, Make make)
    {
        {
            QMutexLocker lock(&_mutex);
            const auto it = _entries.constFind(key);
            if (it != _entries.cend())
                return it.value();
        }
        // Built unlocked so that a long compilation holds up no other thread; two threads
        // missing the same key at once both build it, with the same result.
        const Value value = make();
        QMutexLocker lock(&_mutex);
        if (_entries.size() >= maxEntries)
            _entries.clear();
        _entries.insert(key, value);
        return value;
    }

private:
    // Six expressions per base path, one entry per pattern line: room for many lists.
    static constexpr int maxEntries = 256;
    QMutex _mutex;
    QHash<Key, Value> _entries;
};

} // namespace

void fswalk_exclude_expand_escapes(QByteArray &line)
{
    char *data = line.data();
    const int size = line.size();
    int out = 0;
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        // A lone backslash at the end stays a literal backslash.
        if (c != '\\' || i + 1 == size) {
            data[out++] = c;
            continue;
        }
        const char next = data[++i];
        if (const char replacement = unescaped(next)) {
            data[out++] = replacement;
            continue;
        }
        data[out++] = c;
        data[out++] = next;
    }
    line.truncate(out);
}

bool fswalk_is_windows_reserved_word(QStringView name)
{
    const int len = name.size();
    if (len == 2 && name.at(1) == QLatin1Char(':')) {
        const char16_t c = name.at(0).unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            return true;
    }
    if (len == 3 || (len > 3 && name.at(3) == QLatin1Char('.'))) {
        for (const char *word : {"CON", "PRN", "AUX", "NUL"}) {
            if (name.left(3).compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    if (len == 4 || (len > 4 && name.at(4) == QLatin1Char('.'))) {
        const QStringView device = name.left(3);
        const char16_t digit = name.at(3).unicode();
        if ((device.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
             || device.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)
            && digit >= u'1' && digit <= u'9')
            return true;
    }
    for (const char *word : {"CLOCK$", "$Recycle.Bin"}) {
        if (name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void ExcludedFiles::Matcher::set(const QString &pattern, QRegularExpression::PatternOptions options)
{
    // Copies of a QRegularExpression share its compiled and JIT-compiled pattern and may be
    // used from different threads, so every folder can match with the same one. Qt locks the
    // shared pattern for each match: folders matching at the same moment on many threads would
    // slow each other down, but all sync runs and their walks take turns on the main thread.
    static SharedCache<QPair<QString, int>, Matcher> compiled;
    *this = compiled.get(qMakePair(pattern, int(options)), [&] {
        Matcher m;
        m.regex = QRegularExpression(pattern, options);
        m.regex.optimize();
        const QStringList names = m.regex.namedCaptureGroups();
        m.excludeGroup = names.indexOf(QStringLiteral("exclude"));
        m.removeGroup = names.indexOf(QStringLiteral("excluderemove"));
        m.triggerGroup = names.indexOf(QStringLiteral("trigger"));
        return m;
    });
}

ExclusionResult ExcludedFiles::Matcher::toResult(Hit hit)
{
    switch (hit) {
    case Exclude:
        return ExcludedByList;
    case Remove:
        return ExcludedRemovable;
    default:
        return NotExcluded;
    }
}

ExcludedFiles::Matcher::Hit ExcludedFiles::Matcher::match(const QStringRef &subject) const
{
    // An invalid expression would warn on every match; it simply matches nothing.
    if (!regex.isValid())
        return None;
    const QRegularExpressionMatch m = regex.match(subject);
    if (!m.hasMatch())
        return None;
    if (excludeGroup > 0 && m.capturedStart(excludeGroup) >= 0)
        return Exclude;
    if (removeGroup > 0 && m.capturedStart(removeGroup) >= 0)
        return Remove;
    if (triggerGroup > 0 && m.capturedStart(triggerGroup) >= 0)
        return Trigger;
    return None;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
    , _clientVersion(SKV::Version::major, SKV::Version::minor, SKV::Version::patch)
{
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    // The user's and the system's lists live outside the folder and apply from its root,
    // whatever their name; a list inside the tree applies from its own directory down.
    const bool insideFolder = !_localPath.isEmpty() && path.startsWith(_localPath);
    const bool rootList = !insideFolder
        || lastComponent(path).compare(defaultListName, Qt::CaseInsensitive) == 0;
    const BasePathString basePath(rootList ? _localPath : cutAfterLastSlash(path));
    QStringList &files = _listFiles[basePath];
    if (!files.contains(path))
        files.append(path);
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    const QString error = patternError(expr);
    if (!error.isEmpty()) {
        qCWarning(lcExcludedFiles).noquote() << "Ignoring invalid manual exclusion pattern" << expr << ":" << error;
        return;
    }
    const BasePathString key(basePath);
    _manualPatterns[key].append(expr);
    _allPatterns[key].append(expr);
    prepare(key);
}

void ExcludedFiles::addExcludedFolder(const QString &relativePath)
{
    if (!relativePath.isEmpty() && !_excludedFolders.contains(relativePath))
        _excludedFolders.append(relativePath);
}

bool ExcludedFiles::isInExcludedFolder(const QString &path) const
{
    for (const QString &folder : _excludedFolders) {
        if (path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/')))
            return true;
    }
    return false;
}

void ExcludedFiles::clearManualExcludes()
{
    _manualPatterns.clear();
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    prepare();
}

void ExcludedFiles::setClientVersion(Version version)
{
    _clientVersion = version;
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith(versionDirective.latin1()))
        return true;
    const QList<QByteArray> args = directive.split(' ');
    if (args.size() != 3)
        return true;
    const QList<QByteArray> numbers = args.at(2).split('.');
    if (numbers.size() != 3)
        return true;
    // A part that is not a number reads as 0.
    const Version version(numbers.at(0).toInt(), numbers.at(1).toInt(), numbers.at(2).toInt());
    const QByteArray &op = args.at(1);
    if (op == "<=")
        return _clientVersion <= version;
    if (op == "<")
        return _clientVersion < version;
    if (op == ">")
        return _clientVersion > version;
    if (op == ">=")
        return _clientVersion >= version;
    if (op == "==")
        return _clientVersion == version;
    return true;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QStringList patterns;
    int lineNumber = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        // A failed gate swallows the next line unexamined, whatever it holds.
        if (line.startsWith(versionDirective.latin1()) && !versionDirectiveKeepNextLine(line)) {
            file.readLine();
            ++lineNumber;
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        fswalk_exclude_expand_escapes(line);
        const QString pattern = QString::fromUtf8(line);
        const QString error = patternError(pattern);
        if (!error.isEmpty()) {
            qCWarning(lcExcludedFiles).noquote() << "Ignoring invalid exclusion pattern" << pattern << "in"
                                                 << file.fileName() << "line" << lineNumber << ":" << error;
            continue;
        }
        patterns.append(pattern);
    }
    const BasePathString key(basePath);
    QStringList &all = _allPatterns[key];
    all.append(patterns);
    if (!all.isEmpty())
        prepare(key);
}

bool ExcludedFiles::reloadExcludeFiles()
{
    _allPatterns.clear();
    _matchers.clear();
    bool success = true;
    for (auto it = _listFiles.begin(); it != _listFiles.end();) {
        QStringList &files = it.value();
        for (auto file = files.begin(); file != files.end();) {
            if (!QFile::exists(*file)) {
                file = files.erase(file);
                continue;
            }
            QFile f(*file);
            if (f.open(QIODevice::ReadOnly)) {
                loadExcludeFilePatterns(it.key(), f);
            } else {
                success = false;
                qCWarning(lcExcludedFiles) << "System exclude list file could not be opened:" << *file;
            }
            ++file;
        }
        it = files.isEmpty() ? _listFiles.erase(it) : std::next(it);
    }
    for (auto it = _manualPatterns.cbegin(); it != _manualPatterns.cend(); ++it) {
        _allPatterns[it.key()].append(it.value());
        prepare(it.key());
    }
    return success;
}

ExclusionResult ExcludedFiles::excludedByBuiltins(const QString &path, bool excludeConflictFiles) const
{
    const QStringRef name = lastComponent(path);
    if (name.size() >= minJournalNameLength && name.startsWith(QLatin1Char('.'))) {
        if (name.contains(journalMarker)
            && startsWithAny(name, journalPrefixes, std::size(journalPrefixes)))
            return ExcludedSilently;
        if (startsWithAny(name, syncLogPrefixes, std::size(syncLogPrefixes)))
            return ExcludedSilently;
    }
    // File systems count the bytes of the encoded name, not its characters.
    if (name.size() > maxNameLength || (name.size() * 3 > maxNameLength && name.toUtf8().size() > maxNameLength))
        return ExcludedNameTooLong;
    if (name.compare(desktopIni, Qt::CaseInsensitive) == 0)
        return ExcludedSilently;
    if (excludeConflictFiles) {
        if (SKV::Utility::isCaseClashConflictFile(path))
            return ExcludedCaseClashCopy;
        if (SKV::Utility::isConflictFile(path))
            return ExcludedConflictCopy;
    }
    return NotExcluded;
}

QString ExcludedFiles::convertToRegexpSyntax(QString exp, bool wildcardsMatchSlash)
{
    const int len = exp.size();
    QString regex;
    int literalStart = 0;
    auto flushLiteral = [&](int end) {
        regex += QRegularExpression::escape(exp.mid(literalStart, end - literalStart));
    };
    for (int i = 0; i < len; ++i) {
        const char16_t c = exp.at(i).unicode();
        if (c != u'*' && c != u'?' && c != u'[' && c != u'\\')
            continue;
        flushLiteral(i);
        if (c == u'*') {
            regex += wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*");
        } else if (c == u'?') {
            regex += wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");
        } else if (c == u'[') {
            int close = i + 1;
            for (; close < len; ++close) {
                if (exp.at(close) == QLatin1Char('\\') && close + 1 < len && exp.at(close + 1) == QLatin1Char(']')) {
                    ++close;
                    continue;
                }
                if (exp.at(close) == QLatin1Char(']'))
                    break;
            }
            if (close >= len) {
                regex += QLatin1String("\\[");
            } else {
                QString bracket = exp.mid(i, close - i + 1);
                if (bracket.startsWith(QLatin1String("[!")))
                    bracket[1] = QLatin1Char('^');
                regex += bracket;
                i = close;
            }
        } else if (i + 1 == len) {
            regex += QLatin1String("\\\\");
        } else {
            const QChar next = exp.at(i + 1);
            const bool escapedSpecial = next == QLatin1Char('*') || next == QLatin1Char('?')
                || next == QLatin1Char('[') || next == QLatin1Char('\\');
            regex += QRegularExpression::escape(escapedSpecial ? QString(next) : exp.mid(i, 2));
            ++i;
        }
        literalStart = i + 1;
    }
    flushLiteral(len);
    return regex;
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    QString trigger = exclude.mid(exclude.lastIndexOf(QLatin1Char('/')) + 1);
    if (!wildcardsMatchSlash)
        return trigger;
    auto isWildcard = [&](int i) {
        return trigger.at(i) == QLatin1Char('*') || trigger.at(i) == QLatin1Char('?');
    };
    int i = trigger.size() - 1;
    while (i >= 0 && isWildcard(i))
        --i;
    while (i >= 0 && !isWildcard(i))
        --i;
    if (i < 0)
        return trigger;
    return QLatin1Char('*') + trigger.mid(i + 1);
}

ExcludedFiles::Translated ExcludedFiles::translate(QString exclude) const
{
    Translated t;
    if (exclude.startsWith(QLatin1Char('\n')) || exclude.startsWith(QLatin1Char('\r')))
        return t;
    t.dirOnly = exclude.endsWith(QLatin1Char('/'));
    if (t.dirOnly)
        exclude.chop(1);
    t.removable = exclude.startsWith(QLatin1Char(']'));
    if (t.removable)
        exclude.remove(0, 1);
    // An empty pattern would match every empty name; there is none on disk.
    if (exclude.isEmpty())
        return t;
    t.regex = convertToRegexpSyntax(exclude, _wildcardsMatchSlash);
    t.isFull = exclude.contains(QLatin1Char('/'));
    if (t.isFull)
        t.trigger = convertToRegexpSyntax(extractBnameTrigger(exclude, _wildcardsMatchSlash), true);
    return t;
}

QString ExcludedFiles::patternError(const QString &pattern) const
{
    // Patterns of a base path are joined into one expression, so one that does not compile on
    // its own would switch off all the others. The translation depends on the wildcard setting.
    static SharedCache<QPair<QString, int>, QString> checked;
    return checked.get(qMakePair(pattern, int(_wildcardsMatchSlash)), [&] {
        const Translated t = translate(pattern);
        for (const QString &regex : {t.regex, t.trigger}) {
            const QRegularExpression expression(QLatin1String("(?:") + regex + QLatin1Char(')'));
            if (!expression.isValid())
                return expression.errorString();
        }
        return QString();
    });
}

void ExcludedFiles::prepare()
{
    _matchers.clear();
    for (auto it = _allPatterns.cbegin(); it != _allPatterns.cend(); ++it)
        prepare(it.key());
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    QString fullAnyKeep, fullAnyRemove, fullDirKeep, fullDirRemove;
    QString nameAnyKeep, nameAnyRemove, nameDirKeep, nameDirRemove;
    QString triggerAny, triggerDir;

    const QStringList patterns = _allPatterns.value(basePath);
    for (const QString &line : patterns) {
        const Translated t = translate(line);
        if (t.regex.isEmpty())
            continue;
        // Full patterns are matched against the part of the path below their base path,
        // so the names of directories above it never count as pattern text.
        if (t.isFull) {
            QString &full = t.dirOnly ? (t.removable ? fullDirRemove : fullDirKeep)
                                      : (t.removable ? fullAnyRemove : fullAnyKeep);
            appendAlternative(full, t.regex);
            appendAlternative(t.dirOnly ? triggerDir : triggerAny, t.trigger);
        } else {
            QString &name = t.dirOnly ? (t.removable ? nameDirRemove : nameDirKeep)
                                      : (t.removable ? nameAnyRemove : nameAnyKeep);
            appendAlternative(name, t.regex);
        }
    }

    const QRegularExpression::PatternOptions options = SKV::Utility::fsCasePreserving()
        ? QRegularExpression::CaseInsensitiveOption
        : QRegularExpression::NoPatternOption;
    BaseMatchers &m = _matchers[basePath];
    m.hasFullPatterns = !(fullAnyKeep.isEmpty() && fullAnyRemove.isEmpty() && fullDirKeep.isEmpty()
                          && fullDirRemove.isEmpty());
    m.nameWalkFile.set(QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
                           .arg(orNever(nameAnyKeep), orNever(nameAnyRemove), orNever(triggerAny)),
                       options);
    m.nameWalkDir.set(QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
                          .arg(orNever(nameAnyKeep), orNever(nameDirKeep), orNever(nameAnyRemove),
                               orNever(nameDirRemove), orNever(triggerAny), orNever(triggerDir)),
                      options);
    m.pathWalkFile.set(QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)")
                           .arg(orNever(fullAnyKeep), orNever(fullAnyRemove)),
                       options);
    m.pathWalkDir.set(QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
                          .arg(orNever(fullAnyKeep), orNever(fullDirKeep), orNever(fullAnyRemove),
                               orNever(fullDirRemove)),
                      options);
    m.pathFile.set(QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                                  "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)")
                       .arg(orNever(fullAnyKeep), orNever(nameAnyKeep), orNever(nameDirKeep),
                            orNever(fullAnyRemove), orNever(nameAnyRemove), orNever(nameDirRemove)),
                   options);
    m.pathDir.set(QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                                 "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
                      .arg(orNever(fullAnyKeep), orNever(fullDirKeep), orNever(nameAnyKeep),
                           orNever(nameDirKeep), orNever(fullAnyRemove), orNever(fullDirRemove),
                           orNever(nameAnyRemove), orNever(nameDirRemove)),
                  options);

    for (const Matcher *matcher : {&m.nameWalkFile, &m.nameWalkDir, &m.pathWalkFile, &m.pathWalkDir, &m.pathFile, &m.pathDir}) {
        if (!matcher->regex.isValid()) {
            qCWarning(lcExcludedFiles) << "Exclusion patterns for" << basePath
                                       << "form an invalid expression, they match nothing:" << matcher->regex.errorString();
            break;
        }
    }
}

template <typename F>
ExclusionResult ExcludedFiles::forEachBasePath(const QString &path, F f) const
{
    int len = path.size();
    QString key;
    while (len > 0) {
        // Cut after the last "/" before the final character: the next shallower directory.
        len = len >= 2 ? path.lastIndexOf(QLatin1Char('/'), len - 2) + 1 : 0;
        key.resize(0);
        key.append(_localPath).append(path.constData(), len);
        const auto it = _matchers.constFind(BasePathString(key));
        if (it == _matchers.cend())
            continue;
        const ExclusionResult result = f(it.value(), path.midRef(len));
        if (result != NotExcluded)
            return result;
    }
    return NotExcluded;
}

void ExcludedFiles::registerDirectoryList(const QString &path)
{
    // A detached object has no tree; relative paths would be looked up in the working directory.
    if (_localPath.isEmpty())
        return;
    const QString listPath = _localPath + path + QLatin1Char('/') + folderListName;
    // Called for every directory of the walk: plain system calls keep it cheap.
    const QByteArray encoded = QFile::encodeName(listPath);
    struct stat info;
    if (::stat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(encoded.constData(), R_OK) != 0)
        return;
    addExcludeFilePath(listPath);
    reloadExcludeFiles();
}

ExclusionResult ExcludedFiles::walkMatch(const BaseMatchers &m, const QStringRef &tail,
                                         const QStringRef &name, bool isDir) const
{
    const Matcher::Hit nameHit = (isDir ? m.nameWalkDir : m.nameWalkFile).match(name);
    if (nameHit == Matcher::None)
        return NotExcluded;
    const ExclusionResult byName = Matcher::toResult(nameHit);
    const bool nested = tail.contains(QLatin1Char('/'));
    // A full pattern is tried when its trigger fired, and also when the name already matched,
    // so that the verdict is the one the whole-path query gives.
    if (nameHit != Matcher::Trigger && !(nested && m.hasFullPatterns))
        return byName;
    const ExclusionResult byPath = Matcher::toResult((isDir ? m.pathWalkDir : m.pathWalkFile).match(tail));
    if (byPath == NotExcluded)
        return byName;
    // A full pattern matches from the start of the path, before the last component.
    if (byName == NotExcluded || nested)
        return byPath;
    return (byPath == ExcludedByList || byName == ExcludedByList) ? ExcludedByList : ExcludedRemovable;
}

ExclusionResult ExcludedFiles::traversalPatternMatch(const QString &path, ItemType filetype)
{
    const ExclusionResult builtin = excludedByBuiltins(path, _excludeConflictFiles);
    if (builtin != NotExcluded)
        return builtin;
    if (isInExcludedFolder(path))
        return ExcludedByList;
    if (filetype != ItemType::ItemTypeFile && filetype != ItemType::ItemTypeDirectory)
        return NotExcluded;

    const bool isDir = filetype == ItemType::ItemTypeDirectory;
    // Directories are walked before their contents, so their own list is in force below them;
    // it counts even when no other list is loaded.
    if (isDir)
        registerDirectoryList(path);
    if (_allPatterns.isEmpty())
        return NotExcluded;

    const QStringRef name = lastComponent(path);
    // A deeper list adds to the ones above it: a base path without a match passes on.
    return forEachBasePath(path, [&](const BaseMatchers &m, const QStringRef &tail) {
        return walkMatch(m, tail, name, isDir);
    });
}

ExclusionResult ExcludedFiles::fullPatternMatch(const QString &p, ItemType filetype) const
{
    const ExclusionResult builtin = excludedByBuiltins(p, _excludeConflictFiles);
    if (builtin != NotExcluded)
        return builtin;
    const QString path = !_localPath.isEmpty() && p.startsWith(_localPath) ? p.mid(_localPath.size()) : p;
    if (isInExcludedFolder(path))
        return ExcludedByList;
    if (_allPatterns.isEmpty())
        return NotExcluded;

    const bool isDir = filetype == ItemType::ItemTypeDirectory;
    return forEachBasePath(path, [&](const BaseMatchers &m, const QStringRef &tail) {
        return Matcher::toResult((isDir ? m.pathDir : m.pathFile).match(tail));
    });
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    const Qt::CaseSensitivity cs = SKV::Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, cs))
        return true;

    if (excludeHidden) {
        QString path = filePath;
        while (path.size() > basePath.size()) {
            const QFileInfo info(path);
            const QString name = info.fileName();
            if (name != folderListName && (info.isHidden() || name.startsWith(QLatin1Char('.'))))
                return true;
            path = info.absolutePath();
        }
    }

    const ItemType type = QFileInfo(filePath).isDir() ? ItemType::ItemTypeDirectory : ItemType::ItemTypeFile;
    QString relative = filePath.mid(basePath.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    return fullPatternMatch(relative, type) != NotExcluded;
}
