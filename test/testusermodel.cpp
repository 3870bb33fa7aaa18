// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's user model: current user, account removal, row updates, the avatar provider and
// the apps model.
#include "accountmanager.h"
#include "imageprovider.h"
#include "scriptedprompt.h"
#include "urlrecorder.h"
#include "user.h"
#include "userappsmodel.h"
#include "usermodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
const QString removalPrompt = QStringLiteral("ConfirmAccountRemoval");

// Registers an account with the manager, from which the user model picks up its row. Nothing is
// fetched here, so the host need not exist. The returned pointer must not be used after the
// account is deleted.
AccountState *addAccount(const QString &user, const QString &url = QStringLiteral("https://u.example"))
{
    AccountPtr account = AccountManager::createAccount();
    account->setUrl(QUrl(url));
    account->setDavUser(user);
    return AccountManager::instance()->addAccount(account);
}

// Reads the names in row order through data(), the way a view does, so a wrong row count or order
// shows up in the comparison.
QStringList userNames()
{
    QStringList names;
    UserModel *model = UserModel::instance();
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->data(model->index(row), UserModel::NameRole).toString());
    return names;
}

// Gives an empty string when there is no current user, which lets a data row expect that case with
// a plain QString().
QString currentName()
{
    const User *user = UserModel::instance()->currentUser();
    return user ? user->name() : QString();
}
} // namespace

// The user model and the account manager are singletons that outlive a single test. The tests
// count on cleanup() to hand over an empty model, since user ids are row numbers starting at 0.
class TestUserModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Works on a copy of the list, because deleteAccount() changes the manager's own list
        // during the loop.
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->deleteAccount(state.data());
        // Also shows that the model follows the manager down to the last account.
        QCOMPARE(UserModel::instance()->numUsers(), 0);
    }

    // Without users the accessors answer with -1, null or an empty value, so callers can ask
    // before any account exists.
    void emptyModelHasNoCurrentUser()
    {
        UserModel *model = UserModel::instance();
        QCOMPARE(model->numUsers(), 0);
        QCOMPARE(model->currentUserId(), -1);
        QVERIFY(!model->currentUser());
        QVERIFY(model->currentUserServer().isEmpty());
        QVERIFY(model->appList().isEmpty());
        QVERIFY(!model->currentActivityModel());
        QVERIFY(model->data(model->index(0), UserModel::NameRole).isNull());
    }

    // The first user becomes current by itself; a second one joins at row 1 and leaves the current
    // user alone.
    void firstAddedUserBecomesCurrent()
    {
        QSignalSpy changed(UserModel::instance(), &UserModel::currentUserChanged);
        addAccount(QStringLiteral("anna"));
        QCOMPARE(UserModel::instance()->currentUserId(), 0);
        QCOMPARE(currentName(), QStringLiteral("anna"));
        QVERIFY(UserModel::instance()->currentUser()->isCurrentUser());

        // Drops what anna's arrival emitted, so that the count below belongs to bert.
        changed.clear();
        addAccount(QStringLiteral("bert"));
        // currentUserChanged fires for a new user even though the current one stays anna, so a
        // receiver can't take it as proof of a switch.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(currentName(), QStringLiteral("anna"));
        QCOMPARE(UserModel::instance()->data(UserModel::instance()->index(1), UserModel::IdRole).toInt(), 1);
        QCOMPARE(UserModel::instance()->currentUserServer(), QStringLiteral("u.example"));
    }

    // The rows cover how the current id, a row number, must move when a row goes.
    // "expectedCurrent" names the user and "expectedId" the row, since one can change without the
    // other.
    void removeAccount_data()
    {
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("expectedCurrent");
        QTest::addColumn<int>("expectedId");

        const QStringList abc{QStringLiteral("u0"), QStringLiteral("u1"), QStringLiteral("u2")};
        // Removing row 0 shifts u1 from row 1 to row 0, so the id drops to 0 while the user stays.
        // The explicit QStringList keeps the streamed type the same as the column's, which Qt Test
        // insists on.
        QTest::newRow("above current") << 3 << 1 << 0 << "Remove connection" << QStringList(abc.mid(1)) << "u1" << 0;
        QTest::newRow("below current") << 3 << 1 << 2 << "Remove connection" << QStringList(abc.mid(0, 2)) << "u1" << 1;
        // Here the id stays 1 but means another user: u2 has moved up into the free row.
        QTest::newRow("the current one") << 3 << 1 << 1 << "Remove connection"
                                         << QStringList{QStringLiteral("u0"), QStringLiteral("u2")} << "u2" << 1;
        // No row 1 is left to move up, so the choice falls back to row 0.
        QTest::newRow("last of two, current") << 2 << 1 << 1 << "Remove connection" << QStringList(abc.mid(0, 1)) << "u0" << 0;
        QTest::newRow("the only one") << 1 << 0 << 0 << "Remove connection" << QStringList() << QString() << -1;
        // The question is asked here too, but list, user and id stay as they were.
        QTest::newRow("cancelled") << 3 << 1 << 1 << "Cancel" << abc << "u1" << 1;
    }

    void removeAccount()
    {
        QFETCH(int, users);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(QString, answer);
        QFETCH(QStringList, remaining);
        QFETCH(QString, expectedCurrent);
        QFETCH(int, expectedId);

        for (int i = 0; i < users; ++i)
            addAccount(QStringLiteral("u%1").arg(i));
        // Set after all users are there, because the first one added has made itself current with
        // id 0.
        UserModel::instance()->setCurrentUserId(current);
        ScriptedPrompt prompt;
        // The prompt picks the button by its text, so the answers in the data rows must match the
        // button texts of the question.
        prompt.answer(removalPrompt, answer);

        UserModel::instance()->removeAccount(removed);

        // Exactly one question, also when the answer is "Cancel".
        QCOMPARE(prompt.asked(), QStringList{removalPrompt});
        QCOMPARE(userNames(), remaining);
        // The account has to leave the manager as well as the model.
        QCOMPARE(AccountManager::instance()->accounts().size(), remaining.size());
        QCOMPARE(currentName(), expectedCurrent);
        QCOMPARE(UserModel::instance()->currentUserId(), expectedId);
        // Skipped when no user is left. Otherwise the current flag must be set on the current
        // user's row and on no other, which fails if a removal moves the id but not the flag.
        if (User *user = UserModel::instance()->currentUser()) {
            for (int row = 0; row < UserModel::instance()->numUsers(); ++row)
                QCOMPARE(UserModel::instance()->user(row)->isCurrentUser(), UserModel::instance()->user(row) == user);
        }
    }

    // The display name comes from the server and lands in a text with markup of its own, so its
    // angle brackets must arrive as entities inside the italic part.
    void removalQuestionEscapesTheName()
    {
        AccountState *state = addAccount(QStringLiteral("eve"));
        state->account()->setDavDisplayName(QStringLiteral("<img src=x>"));
        ScriptedPrompt prompt;
        // No answer is scripted, so the prompt closes without a choice; the message is kept for
        // the checks below.
        UserModel::instance()->removeAccount(0);
        const UserPrompt::Message question = prompt.lastMessage();
        QCOMPARE(question.title, QStringLiteral("Confirm Account Removal"));
        QVERIFY(question.text.contains(QStringLiteral("<i>&lt;img src=x&gt;</i>")));
        QCOMPARE(question.buttons.size(), 2);
        // The order counts too: the removing button comes first, "Cancel" second.
        QCOMPARE(question.buttons.at(0).text, QStringLiteral("Remove connection"));
        QCOMPARE(question.buttons.at(1).text, QStringLiteral("Cancel"));
        QCOMPARE(UserModel::instance()->numUsers(), 1); // closed unanswered: nothing removed
    }

    // An account deleted through the manager takes its row along without a question. The prompt is
    // there to prove that none is asked.
    void accountRemovedElsewhereLeavesTheModel()
    {
        addAccount(QStringLiteral("u0"));
        AccountState *second = addAccount(QStringLiteral("u1"));
        UserModel::instance()->setCurrentUserId(1);
        ScriptedPrompt prompt;
        AccountManager::instance()->deleteAccount(second);
        QVERIFY(prompt.asked().isEmpty());
        QCOMPARE(userNames(), QStringList{QStringLiteral("u0")});
        // Row 1 was current and is gone, so the current id falls back to 0, as it does after a
        // removal through the model.
        QCOMPARE(UserModel::instance()->currentUserId(), 0);
    }

    // An id past the last row is ignored, while a negative one is taken and means "no current
    // user".
    void outOfRangeAndNegativeIds()
    {
        addAccount(QStringLiteral("u0"));
        addAccount(QStringLiteral("u1"));
        // Made after both users were added, as each arrival emits the signal too.
        QSignalSpy changed(UserModel::instance(), &UserModel::currentUserChanged);
        UserModel::instance()->setCurrentUserId(5);
        QCOMPARE(UserModel::instance()->currentUserId(), 0);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!UserModel::instance()->isUserConnected(5));
        QVERIFY(!UserModel::instance()->userStatusConnector(5));

        // The id is kept as given, -2 and not -1. The signal fires for the change, and setting the
        // same value again stays silent.
        UserModel::instance()->setCurrentUserId(-2);
        QCOMPARE(UserModel::instance()->currentUserId(), -2);
        QVERIFY(!UserModel::instance()->currentUser());
        QCOMPARE(changed.count(), 1);
        UserModel::instance()->setCurrentUserId(-2);
        QCOMPARE(changed.count(), 1);
    }

    // u1 starts at row 1 and moves to row 0 when u0 goes. A row number remembered from its arrival
    // would then update a row that no longer exists.
    void statusChangeUpdatesTheRowTheUserHasNow()
    {
        addAccount(QStringLiteral("u0"));
        AccountState *second = addAccount(QStringLiteral("u1"));
        ScriptedPrompt prompt;
        prompt.answer(removalPrompt, QStringLiteral("Remove connection"));
        UserModel::instance()->removeAccount(0);

        QSignalSpy changed(UserModel::instance(), &QAbstractItemModel::dataChanged);
        // Emitted by hand on the account, in place of a status fetch.
        Q_EMIT second->account()->userStatusChanged();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        // The third argument of dataChanged holds the roles. They are compared as a list, so their
        // order matters as well as their number.
        const auto roles = changed.first().at(2).value<QVector<int>>();
        QCOMPARE(roles, (QVector<int>{UserModel::StatusIconRole, UserModel::StatusEmojiRole, UserModel::StatusMessageRole}));
    }

    void findUserForAccount()
    {
        addAccount(QStringLiteral("u0"));
        AccountState *second = addAccount(QStringLiteral("u1"));
        QCOMPARE(UserModel::instance()->findUserIdForAccount(second), 1);
        // This state was not added to the manager, so it has no row and the lookup gives -1.
        AccountState stranger(AccountManager::createAccount());
        QCOMPARE(UserModel::instance()->findUserIdForAccount(&stranger), -1);
    }

    void serverWithoutSchemeOpensAsHttps()
    {
        addAccount(QStringLiteral("u0"), QStringLiteral("cloud.example/sub"));
        UrlRecorder urls;
        UserModel::instance()->openCurrentAccountServer();
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example/sub"))});
    }

    // The requested 16 x 16 is not honoured: the fallback comes as 128 x 128. A null size pointer
    // must be accepted as well.
    void fallbackAvatarIsTransparent()
    {
        ImageProvider provider;
        const QImage image = provider.requestImage(QStringLiteral("fallbackWhite"), nullptr, QSize(16, 16));
        QCOMPARE(image.size(), QSize(128, 128));
        // The corner lies outside the drawn figure and shows the background, which must be fully
        // transparent.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QVERIFY(image != QImage(128, 128, image.format())); // the picture was drawn
        // No account exists in this test, so the id matches no user and the image is null.
        QVERIFY(provider.requestImage(QStringLiteral("4711"), nullptr, QSize()).isNull());
    }

    void appsModelLeavesTheChatAppOut()
    {
        AccountState *state = addAccount(QStringLiteral("u0"));
        const auto app = [](const char *id, const char *name) {
            return QJsonObject{{QStringLiteral("id"), QLatin1String(id)}, {QStringLiteral("name"), QLatin1String(name)},
                               {QStringLiteral("href"), QStringLiteral("https://u.example/apps/%1").arg(QLatin1String(id))},
                               {QStringLiteral("icon"), QStringLiteral("https://u.example/%1.svg").arg(QLatin1String(id))}};
        };
        const QJsonObject reply{{QStringLiteral("ocs"),
                                 QJsonObject{{QStringLiteral("data"),
                                              QJsonArray{app("files", "Files"), app("confab", "Talk"),
                                                         app("photos", "Photos")}}}}};
        // Hands the reply straight to the slot with HTTP status 200, so no server is needed.
        state->slotNavigationAppsFetched(QJsonDocument(reply), 200);

        UserAppsModel *apps = UserAppsModel::instance();
        // Three apps went in; with "confab" left out, Photos moves up to row 1.
        QCOMPARE(apps->rowCount(), 2);
        QCOMPARE(apps->data(apps->index(0), UserAppsModel::NameRole).toString(), QStringLiteral("Files"));
        QCOMPARE(apps->data(apps->index(1), UserAppsModel::NameRole).toString(), QStringLiteral("Photos"));
        QCOMPARE(apps->data(apps->index(1), UserAppsModel::IconUrlRole).toString(),
                 QStringLiteral("https://u.example/photos.svg"));
        // The chat app is missing from the list, but its presence in the reply still shows here.
        QVERIFY(UserModel::instance()->currentUser()->serverHasParley());
    }
};

QTEST_MAIN(TestUserModel)
#include "testusermodel.moc"
