// SPDX-License-Identifier: GPL-2.0-or-later
// The emoji picker's model: the emojis of the chosen category and the user's recently used ones,
// kept in the settings under "Editor/emojis". The lists of the categories are the built-in
// catalogue's (emojicatalogue.cpp): filled before main, never changed, shared by every model.
// Each picker owns one.
#pragma once

#include "emoji.h"
#include "emojicategoriesmodel.h"

#include <QObject>
#include <QSettings>
#include <QVariantList>

namespace SKV {

class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ peopleList CONSTANT)
    Q_PROPERTY(QVariantList nature READ natureList CONSTANT)
    Q_PROPERTY(QVariantList food READ foodList CONSTANT)
    Q_PROPERTY(QVariantList activity READ activityList CONSTANT)
    Q_PROPERTY(QVariantList travel READ travelList CONSTANT)
    Q_PROPERTY(QVariantList objects READ objectsList CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbolsList CONSTANT)
    Q_PROPERTY(QVariantList flags READ flagsList CONSTANT)

public:
    static QVariantList people;
    static QVariantList nature;
    static QVariantList food;
    static QVariantList activity;
    static QVariantList travel;
    static QVariantList objects;
    static QVariantList symbols;
    static QVariantList flags;

    explicit EmojiModel(QObject *parent = nullptr);

    // The stored history, latest first; entries that are no emoji are left out.
    Q_INVOKABLE QVariantList history() const;
    // Any other key than a catalogue list's shows the history.
    Q_INVOKABLE void setCategory(const QString &category);
    // Moves the emoji to the front of the history.
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    QVariantList model() const;
    QAbstractListModel *emojiCategoriesModel() { return &_emojiCategoriesModel; }

    QVariantList peopleList() const { return people; }
    QVariantList natureList() const { return nature; }
    QVariantList foodList() const { return food; }
    QVariantList activityList() const { return activity; }
    QVariantList travelList() const { return travel; }
    QVariantList objectsList() const { return objects; }
    QVariantList symbolsList() const { return symbols; }
    QVariantList flagsList() const { return flags; }

Q_SIGNALS:
    void historyChanged();
    void modelChanged();

private:
    QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace SKV
