// SPDX-License-Identifier: GPL-2.0-or-later
// The exclusion rules of one sync folder: list files, manual patterns, built-in rules and the
// compiled matchers that answer "is this path excluded?". Each sync engine owns one; it is used
// from its owner's thread only, and the directory walk changes it while querying.
#pragma once

#include "fswalkenums.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <tuple>

class QFile;

// Why an item is left out of the sync. Values are shared with discovery, which produces the
// name checks (4, 5, 7, 11 to 14) itself.
enum ExclusionResult {
    NotExcluded = 0,
    ExcludedSilently = 1,
    ExcludedRemovable = 2,
    ExcludedByList = 3,
    ExcludedInvalidName = 4,
    ExcludedTrailingSpace = 5,
    ExcludedNameTooLong = 6,
    ExcludedHidden = 7,
    ExcludedStatFailed = 8,
    ExcludedConflictCopy = 9,
    ExcludedCaseClashCopy = 10,
    ExcludedCannotEncode = 11,
    ExcludedServerBlacklist = 12,
    ExcludedLeadingSpace = 13,
    ExcludedLeadingTrailingSpace = 14,
};

// Expands the backslash escapes of one list-file line in place.
void fswalk_exclude_expand_escapes(QByteArray &line);

// True for names that Windows reserves (drive specifiers, device names).
bool fswalk_is_windows_reserved_word(QStringView name);

class ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    // The absolute directory (ending with "/") below which a set of patterns applies.
    class BasePathString : public QString
    {
    public:
        BasePathString(QString &&other)
            : QString(std::move(other))
        {
        }
        BasePathString(const QString &other)
            : QString(other)
        {
        }
    };

    using Version = std::tuple<int, int, int>;

    explicit ExcludedFiles(const QString &localPath = QString());
    ~ExcludedFiles() override;

    void addExcludeFilePath(const QString &path);
    void setExcludeConflictFiles(bool onoff);
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();
    // Leaves out one folder (relative to the sync folder, "/" separated) with all it holds, as
    // the ignore list would; unlike a pattern it names that path only.
    void addExcludedFolder(const QString &relativePath);
    void setWildcardsMatchSlash(bool onoff);
    void setClientVersion(Version version);

    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    // True for paths outside the folder, hidden items (when asked) and excluded paths.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    // Verdict of one item during the directory walk; registers the directory's own list file.
    ExclusionResult traversalPatternMatch(const QString &path, ItemType filetype);

    // Verdict of a whole path relative to the folder, against every list that covers it.
    ExclusionResult fullPatternMatch(const QString &path, ItemType filetype) const;

    static QString convertToRegexpSyntax(QString exp, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

public Q_SLOTS:
    bool reloadExcludeFiles();
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    friend class TestExcludedFiles;

    // One compiled expression, shared by all folders with the same patterns, with the numbers
    // of its named groups looked up once.
    struct Matcher
    {
        QRegularExpression regex;
        int excludeGroup = -1;
        int removeGroup = -1;
        int triggerGroup = -1;

        void set(const QString &pattern, QRegularExpression::PatternOptions options);
        enum Hit { None, Exclude, Remove, Trigger };
        Hit match(const QStringRef &subject) const;
        static ExclusionResult toResult(Hit hit);
    };

    // The six expressions of one base path.
    struct BaseMatchers
    {
        Matcher nameWalkFile;
        Matcher nameWalkDir;
        Matcher pathWalkFile;
        Matcher pathWalkDir;
        Matcher pathFile;
        Matcher pathDir;
        bool hasFullPatterns = false;
    };

    // One pattern line in expression syntax; an empty regex for a line that adds nothing.
    struct Translated
    {
        QString regex;
        QString trigger; // full patterns only
        bool dirOnly = false;
        bool removable = false;
        bool isFull = false;
    };
    Translated translate(QString exclude) const;
    // Why a pattern cannot be used; empty when it can.
    QString patternError(const QString &pattern) const;

    ExclusionResult excludedByBuiltins(const QString &path, bool excludeConflictFiles) const;
    bool isInExcludedFolder(const QString &path) const;
    void prepare();
    void prepare(const BasePathString &basePath);
    void registerDirectoryList(const QString &path);
    ExclusionResult walkMatch(const BaseMatchers &m, const QStringRef &tail, const QStringRef &name,
                              bool isDir) const;

    // Visits the base paths covering a relative path, deepest first; stops when f returns a verdict.
    template <typename F>
    ExclusionResult forEachBasePath(const QString &path, F f) const;

    QString _localPath;
    QMap<BasePathString, QStringList> _listFiles;
    QMap<BasePathString, QStringList> _manualPatterns;
    QStringList _excludedFolders;
    QMap<BasePathString, QStringList> _allPatterns;
    QMap<BasePathString, BaseMatchers> _matchers;
    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = false;
    Version _clientVersion;
};

namespace SKV {
using ::ExcludedFiles;
using ::ExclusionResult;
} // namespace SKV
