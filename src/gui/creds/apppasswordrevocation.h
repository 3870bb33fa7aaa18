// SPDX-License-Identifier: GPL-2.0-or-later
// Takes an app password out of use: the server revokes it with the password itself, then
// whatever the caller has to do afterwards (forget the secrets of a stored account) runs once
// the server answered or the request failed. Used when an account is removed, when the user
// logs out, and when the account wizard or a re-login drops a login it did not keep. A child of the account;
// it deletes itself once the answer is handled.
#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <chrono>
#include <functional>

namespace SKV {

class AbstractCredentials;

class AppPasswordRevocation : public QObject
{
    Q_OBJECT
public:
    // Gets why the app password stays valid on the server, in words for the user.
    using FailureReport = std::function<void(const QString &reason)>;

    enum Start {
        Requested, // the server is asked; the rest follows its answer
        NotAtHand, // the app password is not known here (any more): nothing to send
        NoNetwork, // the account cannot send requests
    };

    // Whether the credentials log in with an app password the server issued.
    static bool holdsAppPassword(const AbstractCredentials *credentials);
    // Whether they log in with an OAuth2 access token (sent as a Bearer token).
    static bool holdsAccessToken(const AbstractCredentials *credentials);

    // Asks the server to revoke the account's login; after runs on its answer, or at once when
    // nothing is sent. A refusal (401) of an app password is no failure: that password opens
    // nothing any more. An access token's refusal is reported all the same, never passed over.
    static Start revoke(const AccountPtr &account, const FailureReport &reportFailure, const std::function<void()> &after);
    // revoke(), then the account forgets its secrets (keychain entries included).
    static Start revokeThenForget(const AccountPtr &account, const FailureReport &reportFailure);
    // Revokes the app password (or OAuth2 access token) the account's credentials hold through a
    // copy of that login, so that the account can go on with other credentials meanwhile; nothing
    // is forgotten. A typed password is the user's own and stays valid.
    static Start revokeCopyOfLogin(const AccountPtr &account, const FailureReport &reportFailure);
    // Revokes a login the program was handed for the account's server but does not keep (the
    // server's answer for another user, say), through a throw-away account that owns login.
    static Start revokeUnkeptLogin(const AccountPtr &account, AbstractCredentials *login, const FailureReport &reportFailure);
    // Revokes an OAuth2 access token of user that is not kept, with the token itself as a Bearer
    // token. The client certificate of the account's login goes along.
    static Start revokeUnkeptAccessToken(const AccountPtr &account, const QString &user, const QString &accessToken,
                                         const FailureReport &reportFailure);
    // Forgets the account's secrets now.
    static void forget(const AccountPtr &account);
    // Runs the event loop until every revocation under way has its answer, for at most bound:
    // the program is about to end. False when some are still waiting.
    static bool waitForPending(std::chrono::milliseconds bound);

private:
    AppPasswordRevocation(const AccountPtr &account, bool reportsFailures, const FailureReport &reportFailure,
                          const std::function<void()> &after);
    static Start start(const AccountPtr &account, bool reportsFailures, const FailureReport &reportFailure,
                       const std::function<void()> &after);
    ~AppPasswordRevocation() override;
    void finish(bool success, int httpStatus);
    // No longer under way.
    void settle();

    bool _reportsFailures;
    bool _revokesAccessToken;
    bool _settled = false;
    FailureReport _reportFailure;
    // A second revocation while one is on its way waits for the same answer.
    QVector<std::function<void()>> _afters;
};

} // namespace SKV
