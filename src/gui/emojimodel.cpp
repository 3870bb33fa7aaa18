// SPDX-License-Identifier: GPL-2.0-or-later
#include "emojimodel.h"

#include <algorithm>

namespace SKV {

namespace {
// Serves the picker's category header and emoji lists from static catalogue data, and the recently
// used list from the settings. The history is not cached: history() reads it on each call, and
// emojiUsed() writes the changed list back before it signals.
const QString historyKey = QStringLiteral("Editor/emojis");
} // namespace

int EmojiCategoriesModel::rowCount(const QModelIndex &) const
{
    return int(categories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(categories.size()))
        return {};
    // The check above has to come first, since at() throws on a row outside the vector.
    const Category &category = categories.at(size_t(index.row()));
    if (role == 0)
        return category.emoji;
    if (role == 1)
        return category.label;
    return {};
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return {{0, "emoji"}, {1, "label"}};
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

QVariantList EmojiModel::history() const
{
    // The settings file may have been edited by hand.
    QVariantList emojis;
    const QVariantList stored = _settings.value(historyKey, QVariantList()).toList();
    for (const QVariant &entry : stored) {
        if (entry.userType() == qMetaTypeId<Emoji>())
            emojis.append(entry);
    }
    return emojis;
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category)
        return;
    _category = category;
    Q_EMIT modelChanged();
}

QVariantList EmojiModel::model() const
{
    // The table is built once and holds pointers to the static lists, not copies of them.
    static const QHash<QString, const QVariantList *> lists{{QStringLiteral("people"), &people},
        {QStringLiteral("nature"), &nature}, {QStringLiteral("food"), &food},
        {QStringLiteral("activity"), &activity}, {QStringLiteral("travel"), &travel},
        {QStringLiteral("objects"), &objects}, {QStringLiteral("symbols"), &symbols},
        {QStringLiteral("flags"), &flags}};
    // An unknown key yields a null pointer, which selects the history; the initial key "history"
    // works this way too.
    const QVariantList *list = lists.value(_category);
    return list ? *list : history();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    const Emoji used = modelData.value<Emoji>();
    QVariantList emojis = history();
    // Older entries with the same text go before the new one is put in front, so using C in the
    // history A, B, C gives C, A, B. As history() has already filtered the list, entries that are
    // no emoji also vanish from the settings here.
    emojis.erase(std::remove_if(emojis.begin(), emojis.end(),
                                [&used](const QVariant &entry) { return entry.value<Emoji>().unicode == used.unicode; }),
                 emojis.end());
    emojis.prepend(QVariant::fromValue(used));
    _settings.setValue(historyKey, emojis);
    Q_EMIT historyChanged();
}

} // namespace SKV
