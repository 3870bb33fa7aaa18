// SPDX-License-Identifier: GPL-2.0-or-later
// The account's key holder against the test server's encryption endpoint, the in-memory
// keychain and a scripted passphrase prompt: every road of the start-up sequence ends once,
// new keys are checked by the openssl command line and the Python peer.
#include "account.h"
#include "clientsideencryption.h"
#include "e2eendpoint.h"
#include "e2epeer.h"
#include "encryptionhelper.h"
#include "keychainreadretry.h"
#include "memorykeychain.h"
#include "messagerecorder.h"
#include "mnemonicdialog.h"
#include "netfixture.h"
#include "passphraseprompt.h"
#include "protocolconstants.h"
#include "testcredentials.h"
#include "testutils.h"
#include "theme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Answers the prompt from a script; a null answer cancels. Records what it was asked.
class ScriptedPrompt : public PassphrasePrompt
{
public:
    // The prompt is installed for as long as the object lives, so a test declares one on its stack
    // before it starts the account. Two at once would not work: the first to be destroyed clears
    // the instance for both.
    ScriptedPrompt() { setInstance(this); }
    ~ScriptedPrompt() override { setInstance(nullptr); }

    // The question is recorded before the answer is chosen, so cancelled questions are counted
    // too. On a cancel *text is left untouched.
    bool ask(const QString &title, const QString &label, const QString &previousText, const QString &errorText, QString *text) override
    {
        asked.append({title, label, previousText, errorText});
        // A script that has run out cancels as well, so an unexpected extra question ends the
        // asking instead of blocking. A null entry is consumed when it cancels; an empty but
        // non-null string would count as an answer.
        if (answers.isEmpty() || answers.first().isNull()) {
            if (!answers.isEmpty())
                answers.removeFirst();
            return false;
        }
        *text = answers.takeFirst();
        return true;
    }

    struct Question
    {
        QString title, label, previousText, errorText;
    };
    QStringList answers;
    QVector<Question> asked;
};

} // namespace

// One server and one set of keys for alice, made in initTestCase(), serve all the tests. init()
// puts those keys back and gives each test an empty keychain, no faults and no recorded requests,
// so a test may change the server's state without cleaning up after itself.
class TestClientSideEncryption : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Holds a pointer to _server. Members are destroyed in reverse order, so declaring it after
    // the server lets it go first.
    QScopedPointer<E2eEndpoint> _endpoint;
    QTemporaryDir _dir;
    QScopedPointer<MemoryKeychain> _keychain;
    QString _mnemonic; // of alice's keys on the server, made once
    QByteArray _certificate;
    // _certificate and _wrappedKey are copies of what the server held after the first generation.
    // The wrapped key opens with _mnemonic, so the three must stay a matching set.
    QByteArray _wrappedKey;

    // With both flags left false the account may make no new keys and may not prompt. Nothing runs
    // until initialize() is called, so a test can still seed the keychain or change the
    // capabilities after this returns.
    AccountPtr newAccount(bool generationAllowed = false, bool ask = false)
    {
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setCapabilities(_server.capabilities().toVariantMap());
        account->setE2eEncryptionKeysGenerationAllowed(generationAllowed);
        account->setAskUserForMnemonic(ask);
        return account;
    }

    // Builds the name under which the holder keeps a value: for the suffix "_e2e-private" it is
    // "alice_e2e-private:", then the account's URL, then a slash. The tests both seed and check
    // entries with it, so it has to match the holder's own naming.
    static QString entry(const AccountPtr &account, const char *suffix)
    {
        return QStringLiteral("alice") + QLatin1String(suffix) + QLatin1Char(':') + account->url().toString() + QLatin1Char('/');
    }

    // Runs initialize() to its end; the number of initializationFinished signals and the last argument.
    int runToEnd(const AccountPtr &account, bool *newMnemonic = nullptr)
    {
        // The spy is connected before initialize(), because the sequence may end inside that call,
        // as it can when there is nothing to do.
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(account);
        // On a timeout QTRY_VERIFY executes a plain return, which would not compile in a function
        // returning int. The lambda takes that return, so after a timeout the function goes on
        // with an empty spy.
        [&] { QTRY_VERIFY(!finished.isEmpty()); }();
        QTest::qWait(50); // a second end would come from the event loop
        // *newMnemonic is left alone if no signal came, so callers preset it to the opposite of
        // what they expect.
        if (newMnemonic && !finished.isEmpty())
            *newMnemonic = finished.last().first().toBool();
        return finished.count();
    }

    // Shortens each recorded request to its method and last path segment, for example "GET
    // public-key", so that a whole sequence can be compared as one list in order.
    QStringList requestLine() const
    {
        QStringList lines;
        for (const HttpRequest &request : _server.requests())
            lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.section(QLatin1Char('/'), -1);
        return lines;
    }

    // An empty value is not stored at all, so the entry is missing rather than present and empty.
    // Passing the certificate and two empty values leaves a keychain with the certificate alone.
    void seedKeychain(const AccountPtr &account, const QByteArray &certificate, const QByteArray &privateKey, const QString &mnemonic)
    {
        const QString service = Theme::instance()->appName();
        if (!certificate.isEmpty())
            _keychain->setValue(service, entry(account, "_e2e-certificate"), certificate);
        if (!privateKey.isEmpty())
            _keychain->setValue(service, entry(account, "_e2e-private"), privateKey);
        if (!mnemonic.isEmpty())
            _keychain->setValue(service, entry(account, "_e2e-mnemonic"), mnemonic.toUtf8());
    }

    // Makes a valid key that has nothing to do with alice's certificate. It has to be well formed,
    // so that the mismatch is the reason for refusing it and not a parse error.
    QByteArray newPrivateKey()
    {
        const QString file = _dir.filePath(QStringLiteral("other.pem"));
        runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", file});
        return readFile(file);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _endpoint.reset(new E2eEndpoint(&_server));
        QVERIFY(startServer(_server));
        // QTest runs this function before the first init(), so the run below needs a keychain of
        // its own.
        _keychain.reset(new MemoryKeychain);

        // alice's keys: generated once by a holder, as the first device would.
        AccountPtr account = newAccount(true);
        bool isNew = false;
        // The server holds no keys for alice yet and generation is allowed, so this run makes
        // them. Every later test rests on its result.
        QCOMPARE(runToEnd(account, &isNew), 1);
        QVERIFY(isNew);
        _mnemonic = account->e2e()->_mnemonic;
        _certificate = _endpoint->certificate(QStringLiteral("alice"));
        _wrappedKey = _endpoint->privateKey(QStringLiteral("alice"));
        QVERIFY(!_certificate.isEmpty() && !_wrappedKey.isEmpty());
    }

    void init()
    {
        _keychain.reset(new MemoryKeychain);
        _server.clearFaults();
        _server.clearRequests();
        // Some tests empty these two or replace the certificate, and generation overwrites them,
        // so both are put back even if the last test changed only one.
        _endpoint->setCertificate(QStringLiteral("alice"), _certificate);
        _endpoint->setPrivateKey(QStringLiteral("alice"), _wrappedKey);
    }

    void noCapabilityEndsAtOnce()
    {
        AccountPtr account = newAccount();
        // Replaces the capabilities set by newAccount(). The sequence must then end before its
        // first keychain read, not merely before its first request.
        account->setCapabilities({});
        QCOMPARE(runToEnd(account), 1);
        QVERIFY(_keychain->calls().isEmpty());
        QVERIFY(_server.requests().isEmpty());
    }

    void generationMakesStoresAndChecksNewKeys()
    {
        // An empty value stands for no key on the server, which is what sends an account allowed
        // to generate down that road.
        _endpoint->setCertificate(QStringLiteral("alice"), QByteArray());
        _endpoint->setPrivateKey(QStringLiteral("alice"), QByteArray());
        AccountPtr account = newAccount(true);
        bool isNew = false;
        QCOMPARE(runToEnd(account, &isNew), 1);
        QVERIFY(isNew);
        // The order is part of the check: the server's key is fetched after the certificate is
        // signed and before the wrapped private key is uploaded, so the certificate can be
        // verified before anything is stored under it.
        QCOMPARE(requestLine(), (QStringList{"GET public-key", "POST public-key", "GET server-key", "POST private-key"}));
        int writes = 0;
        for (const auto &call : _keychain->calls())
            writes += call.operation == KeychainJob::Write;
        // One write each for the mnemonic, the private key and the certificate; their values are
        // compared below.
        QCOMPARE(writes, 3);

        ClientSideEncryption *e2e = account->e2e();
        // One word followed by eleven more, each after a single blank, makes twelve lower-case
        // words.
        QVERIFY(QRegularExpression(QStringLiteral("^[a-z]+( [a-z]+){11}$")).match(e2e->_mnemonic).hasMatch());
        QVERIFY(!e2e->_certificate.isNull());
        QCOMPARE(e2e->_publicKey, e2e->_certificate.publicKey());
        const QString service = Theme::instance()->appName();
        QCOMPARE(_keychain->value(service, entry(account, "_e2e-mnemonic")), e2e->_mnemonic.toUtf8());
        QCOMPARE(_keychain->value(service, entry(account, "_e2e-private")), e2e->_privateKey);
        QCOMPARE(_keychain->value(service, entry(account, "_e2e-certificate")), e2e->_certificate.toPem());

        // The signing request, as the openssl command line reads it.
        const QByteArray csr = QUrlQuery(QString::fromUtf8(_server.requests("POST").first().body))
                                   .queryItemValue(QStringLiteral("csr"), QUrl::FullyDecoded).toUtf8();
        const QString csrFile = _dir.filePath(QStringLiteral("request.csr"));
        QVERIFY(writeFile(csrFile, csr));
        // -nameopt fixes how the subject is printed, so the literal comparison below does not
        // depend on the tool's default format. -verify checks the request's signature against the
        // public key it carries.
        const PeerResult text = runOpenssl({"req", "-in", csrFile, "-noout", "-verify", "-text", "-nameopt", "sep_comma_plus_space,sname"});
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.output.contains("Subject: C=DE, ST=Berlin, L=Berlin, O=Vantora, CN=alice"), text.output.constData());
        QVERIFY(text.output.contains("Public-Key: (2048 bit)"));
        QVERIFY(text.output.contains("Signature Algorithm: sha256WithRSAEncryption"));

        // The stored wrapped key unwraps in the peer with the mnemonic, to the certificate's key.
        const QString passphrase = QString(e2e->_mnemonic).remove(QLatin1Char(' '));
        // The key is wrapped with the twelve words run together, so the blanks are removed first.
        // remove() changes its string in place, hence the copy of _mnemonic.
        const PeerResult unwrapped = runE2ePeer({"unwrap-key", passphrase, QString::fromLatin1(_endpoint->privateKey(QStringLiteral("alice")))});
        QCOMPARE(unwrapped.exitCode, 0);
        const QString keyFile = _dir.filePath(QStringLiteral("unwrapped.pem")), certFile = _dir.filePath(QStringLiteral("cert.pem"));
        QVERIFY(writeFile(keyFile, unwrapped.raw));
        QVERIFY(writeFile(certFile, _endpoint->certificate(QStringLiteral("alice"))));
        // The peer derives the public half from each file. Equal output shows that the unwrapped
        // private key belongs to the certificate on the server.
        QCOMPARE(runE2ePeer({"public-of", keyFile}).output, runE2ePeer({"public-of", certFile}).output);
    }

    // Only a full set whose key fits its certificate is enough to start without the server. The
    // other rows have an entry missing, unreadable or not fitting, and take the server road from
    // its beginning.
    void keychainStartUp_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<bool>("asksServer");
        QTest::newRow("complete") << "complete" << false;
        QTest::newRow("mnemonic typed loosely") << "loose" << false;
        QTest::newRow("mismatching key") << "mismatch" << true;
        QTest::newRow("certificate alone") << "certificate" << true;
        QTest::newRow("certificate and key") << "certificate+key" << true;
        QTest::newRow("not PEM") << "garbage" << true;
    }

    void keychainStartUp()
    {
        QFETCH(QString, set);
        QFETCH(bool, asksServer);
        // The private key that belongs to alice's certificate.
        const QByteArray key = EncryptionHelper::decryptPrivateKey(
            EncryptionHelper::generatePassword(QString(_mnemonic).remove(QLatin1Char(' ')), EncryptionHelper::extractPrivateKeySalt(_wrappedKey)),
            _wrappedKey);
        // seedKeychain() leaves out empty values, so a failed unwrapping would quietly turn the
        // complete rows into rows with a missing key.
        QVERIFY(!key.isEmpty());
        AccountPtr account = newAccount();
        // The "loose" row stores the words in capitals, with two leading blanks and a blank, a tab
        // and a blank between them. It must still count as a complete set.
        if (set == QLatin1String("complete"))
            seedKeychain(account, _certificate, key, _mnemonic);
        else if (set == QLatin1String("loose"))
            seedKeychain(account, _certificate, key, QStringLiteral("  ") + _mnemonic.toUpper().replace(QLatin1Char(' '), QLatin1String(" \t ")));
        else if (set == QLatin1String("mismatch"))
            seedKeychain(account, _certificate, newPrivateKey(), _mnemonic);
        else if (set == QLatin1String("certificate"))
            seedKeychain(account, _certificate, {}, {});
        else if (set == QLatin1String("certificate+key"))
            seedKeychain(account, _certificate, key, {});
        else
            seedKeychain(account, "not a certificate", key, _mnemonic);

        QCOMPARE(runToEnd(account), 1);
        ClientSideEncryption *e2e = account->e2e();
        QCOMPARE(!_server.requests().isEmpty(), asksServer);
        if (!asksServer) {
            // In the "loose" row this shows that the mnemonic is normalised when read, since the
            // stored text differs from _mnemonic.
            QCOMPARE(e2e->_mnemonic, _mnemonic);
            QCOMPARE(e2e->_privateKey, key);
            QCOMPARE(e2e->_publicKey, e2e->_certificate.publicKey());
        } else {
            // The server road without prompting: certificate known, key locked.
            QCOMPARE(requestLine(), (QStringList{"GET public-key", "GET server-key", "GET private-key"}));
            QVERIFY(!e2e->_certificate.isNull());
            // What the keychain did hold is not kept in part: in the "certificate and key" row the
            // right key was there, yet the holder ends without it.
            QVERIFY(e2e->_privateKey.isEmpty());
            QVERIFY(e2e->_mnemonic.isEmpty());
        }
    }

    void noKeysOnServerWithoutGeneration()
    {
        // Only the certificate is removed and the wrapped key stays. The missing certificate alone
        // decides, so the single request is for public-key and the private key is not fetched.
        _endpoint->setCertificate(QStringLiteral("alice"), QByteArray());
        AccountPtr account = newAccount(false);
        QCOMPARE(runToEnd(account), 1);
        QCOMPARE(requestLine(), QStringList{"GET public-key"});
        QVERIFY(account->e2e()->_privateKey.isEmpty());
    }

    // QTest calls the data functions after initTestCase(), so _mnemonic is already set when the
    // rows are built from it.
    void promptUnlocks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("as shown") << _mnemonic;
        QTest::newRow("capitals") << _mnemonic.toUpper();
        QTest::newRow("extra blanks") << QStringLiteral("  ") + QString(_mnemonic).replace(QLatin1Char(' '), QLatin1String("   ")) + QStringLiteral(" ");
        QTest::newRow("no blanks") << QString(_mnemonic).remove(QLatin1Char(' '));
        // Only the first blank becomes a tab and the rest stay blanks, so the two kinds of
        // separator are mixed in one input.
        QTest::newRow("a tab") << QString(_mnemonic).replace(_mnemonic.indexOf(QLatin1Char(' ')), 1, QLatin1Char('\t'));
    }

    void promptUnlocks()
    {
        QFETCH(QString, typed);
        ScriptedPrompt prompt;
        // There is one answer, so a second question would be cancelled and would also show in the
        // count of questions.
        prompt.answers = QStringList{typed};
        AccountPtr account = newAccount(false, true);
        account->setDavDisplayName(QStringLiteral("Alice <b>&</b>"));
        QCOMPARE(runToEnd(account), 1);
        QCOMPARE(prompt.asked.size(), 1);
        // The twelve words are called the mnemonic in every window that shows or asks for them.
        QCOMPARE(prompt.asked.first().title, QStringLiteral("Enter your mnemonic"));
        QVERIFY(prompt.asked.first().label.contains(QStringLiteral("mnemonic")));
        QVERIFY(!prompt.asked.first().label.contains(QStringLiteral("passphrase"), Qt::CaseInsensitive));
        QVERIFY(prompt.asked.first().label.contains(QStringLiteral("Username: alice<br>")));
        ClientSideEncryption *e2e = account->e2e();
        QVERIFY(!e2e->_privateKey.isEmpty());
        // Normalised once: lower case, single blanks (typed without blanks it stays one word).
        const QString normalized = typed.contains(QLatin1Char(' ')) || typed.contains(QLatin1Char('\t')) ? _mnemonic : typed.toLower();
        QCOMPARE(e2e->_mnemonic, normalized);
        QCOMPARE(ClientSideEncryption::normalizedMnemonic(typed), normalized);
        // The keychain receives the normalised text rather than the typed one, so the next
        // start-up reads the same words that unlocked the key.
        QCOMPARE(_keychain->value(Theme::instance()->appName(), entry(account, "_e2e-mnemonic")), normalized.toUtf8());
    }

    // A typo is named; words that are all in the list but wrong get the plain reason.
    void wrongMnemonicAsksAgainWithTheReasonAndCancelClears()
    {
        QStringList words = _mnemonic.split(QLatin1Char(' '));
        // The replacement must differ from the real first word, or the phrase would be right and
        // would unlock the key. If that word is already "zoo", "zebra" is used.
        const QString known = words.first() == QLatin1String("zoo") ? QStringLiteral("zebra") : QStringLiteral("zoo");
        const QString typo = words.at(3) + QStringLiteral("x");
        words[3] = typo;
        const QString withTypo = words.join(QLatin1Char(' '));
        // The fourth word is put right again, so that the second phrase is wrong in its first word
        // alone and has no typo to name.
        words[3] = _mnemonic.split(QLatin1Char(' ')).at(3);
        words[0] = known;
        const QString wrongWord = words.join(QLatin1Char(' '));
        ScriptedPrompt prompt;
        prompt.answers = QStringList{withTypo, wrongWord, QString()};
        AccountPtr account = newAccount(false, true);
        // Three questions still make one run: the end is signalled after the cancel, not after
        // each refused answer.
        QCOMPARE(runToEnd(account), 1);

        QCOMPARE(prompt.asked.size(), 3);
        QCOMPARE(prompt.asked.at(0).previousText, QString());
        QCOMPARE(prompt.asked.at(0).errorText, QString());
        // Each further question hands back the text exactly as it was typed, so the user can
        // correct it instead of starting over.
        QCOMPARE(prompt.asked.at(1).previousText, withTypo);
        QCOMPARE(prompt.asked.at(1).errorText,
                 QStringLiteral("These words did not unlock your key. Not in the word list: %1.").arg(typo));
        QCOMPARE(prompt.asked.at(2).previousText, wrongWord);
        QCOMPARE(prompt.asked.at(2).errorText, QStringLiteral("These words did not unlock your key."));
        ClientSideEncryption *e2e = account->e2e();
        QVERIFY(e2e->_privateKey.isEmpty());
        QVERIFY(e2e->_mnemonic.isEmpty());
        QVERIFY(!e2e->_certificate.isNull()); // keys exist on the server, locked
        for (const auto &call : _keychain->calls())
            QVERIFY(call.operation != KeychainJob::Write);
    }

    void mnemonicErrorNamesUnknownWords_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("named"); // empty: no word named
        QTest::newRow("all known, any case and spacing") << "  Abandon\tZOO   ability " << "";
        QTest::newRow("one typo, as typed") << "abandon Abilty zoo" << "Abilty";
        // Repeats are found without regard to case and the first spelling is kept: "foo", "FOO"
        // and "foo" give one "foo", followed by "qux" in the order typed.
        QTest::newRow("each unknown word once") << "foo abandon FOO qux foo" << "foo, qux";
        // Words are split at blanks before the lookup, so two known words run together count as
        // one unknown word.
        QTest::newRow("run together") << "abandonability" << "abandonability";
    }
    void mnemonicErrorNamesUnknownWords()
    {
        QFETCH(QString, typed);
        QFETCH(QString, named);
        const QString expected = QStringLiteral("These words did not unlock your key.")
            + (named.isEmpty() ? QString() : QStringLiteral(" Not in the word list: %1.").arg(named));
        QCOMPARE(ClientSideEncryption::mnemonicErrorText(typed), expected);
    }

    void noPromptWhenNotAllowed()
    {
        // It has no answers and is here just to record whether it is asked.
        ScriptedPrompt prompt;
        AccountPtr account = newAccount(false, false);
        QCOMPARE(runToEnd(account), 1);
        QVERIFY(prompt.asked.isEmpty());
        QVERIFY(!account->e2e()->_certificate.isNull());
    }

    void everyRoadEndsOnce_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("500 on public-key") << "public-key 500";
        QTest::newRow("500 on server-key") << "server-key 500";
        QTest::newRow("500 on private-key") << "private-key 500";
        QTest::newRow("bad signing reply") << "bad signing";
        QTest::newRow("failed store") << "failed store";
        QTest::newRow("certificate never verifies") << "never verifies";
    }

    void everyRoadEndsOnce()
    {
        QFETCH(QString, road);
        const QString base = QLatin1String(E2eEndpoint::basePath);
        ServerFault fault;
        // Four of the rows keep 500. "bad signing" sets 200, because there the request succeeds
        // and the body is what is wrong. 0 is this test's own mark for a row that needs no fault.
        fault.status = 500;
        bool generate = false;
        if (road == QLatin1String("public-key 500")) {
            fault.method = "GET";
            fault.path = base + QStringLiteral("public-key");
        } else if (road == QLatin1String("server-key 500")) {
            fault.method = "GET";
            fault.path = base + QStringLiteral("server-key");
        } else if (road == QLatin1String("private-key 500")) {
            fault.method = "GET";
            fault.path = base + QStringLiteral("private-key");
        } else if (road == QLatin1String("bad signing")) {
            generate = true;
            fault.method = "POST";
            fault.path = base + QStringLiteral("public-key");
            fault.status = 200;
            fault.body = R"({"ocs":{"meta":{"statuscode":200},"data":{"public-key":"not a certificate"}}})";
        } else if (road == QLatin1String("failed store")) {
            generate = true;
            fault.method = "POST";
            fault.path = base + QStringLiteral("private-key");
        } else {
            // A certificate for alice's key from a CA the server does not use.
            fault.status = 0;
            _endpoint->setCertificate(QStringLiteral("alice"), readFile(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/data/e2e/othercert.pem")));
        }
        // The signing and storing requests are sent only when alice has no keys yet, so these rows
        // clear them. The other rows need her existing keys to get as far as the failing request.
        if (generate) {
            _endpoint->setCertificate(QStringLiteral("alice"), QByteArray());
            _endpoint->setPrivateKey(QStringLiteral("alice"), QByteArray());
        }
        if (fault.status != 0)
            _server.addFault(fault);

        AccountPtr account = newAccount(generate, false);
        // Starts as true, so the check below shows that the signal really carried false.
        bool isNew = true;
        QCOMPARE(runToEnd(account, &isNew), 1);
        QVERIFY(!isNew);
        // This holds for "failed store" too: when the server refuses the wrapped key, nothing
        // reaches the keychain, although a key and a certificate exist in memory.
        for (const auto &call : _keychain->calls())
            QVERIFY(call.operation != KeychainJob::Write);
        // A certificate that does not verify restarts the sequence with a new request for
        // public-key. The first try is not a restart, so a limit of 3 would give 4 requests.
        if (road == QLatin1String("never verifies"))
            QCOMPARE(_server.requests("GET", base + QStringLiteral("public-key")).size(), 1 + ClientSideEncryption::maxCertificateRestarts);
        if (road == QLatin1String("failed store")) {
            // The new key and certificate stay; the next start-up stores them under a fresh mnemonic.
            ClientSideEncryption *e2e = account->e2e();
            QVERIFY(!e2e->_privateKey.isEmpty() && !e2e->_certificate.isNull());
            QVERIFY(e2e->_mnemonic.isEmpty());
            // Without this the second upload would fail like the first. Clearing the requests as
            // well lets the list below show the second run alone.
            _server.clearFaults();
            _server.clearRequests();
            QCOMPARE(runToEnd(account, &isNew), 1);
            QVERIFY(isNew);
            // There is no POST public-key this time: the certificate signed in the first run is on
            // the server and fits the key still held by this account object, so just the upload is
            // made up for.
            QCOMPARE(requestLine(), (QStringList{"GET public-key", "GET server-key", "POST private-key"}));
            QVERIFY(!e2e->_mnemonic.isEmpty());
        }
    }

    void secondInitializeJoinsTheRunningSequence()
    {
        AccountPtr account = newAccount();
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(account);
        // The event loop has not run since the first call, so that sequence is still under way
        // when the second call arrives.
        account->e2e()->initialize(account);
        QTRY_COMPARE(finished.count(), 1);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        // One signal could also hide two sequences merged at the end; the single request shows
        // that just one ran.
        QCOMPARE(_server.requests("GET", QLatin1String(E2eEndpoint::basePath) + QStringLiteral("public-key")).size(), 1);
    }

    void unansweredKeychainIsReadAgain_data()
    {
        QTest::addColumn<int>("answeredReads"); // reads answered before the one left unanswered
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("unansweredTimes");
        // The entries are read in the order certificate, private key, mnemonic, so 0, 1 and 2
        // answered reads place the failure on each of them in turn.
        QTest::newRow("certificate read timed out") << 0 << int(KeychainJob::OtherError) << 1;
        QTest::newRow("private key read timed out") << 1 << int(KeychainJob::OtherError) << 1;
        QTest::newRow("mnemonic read timed out") << 2 << int(KeychainJob::OtherError) << 1;
        // A locked keyring reports a different error but must be treated like a timeout, not like
        // a missing entry.
        QTest::newRow("keyring locked") << 0 << int(KeychainJob::AccessDenied) << 1;
        QTest::newRow("timed out three times") << 0 << int(KeychainJob::OtherError) << 3;
    }

    // A read the keychain left unanswered decides nothing: the server is not asked, the user is
    // not asked for the mnemonic, and the keys are read again after a growing pause.
    void unansweredKeychainIsReadAgain()
    {
        QFETCH(int, answeredReads);
        QFETCH(int, error);
        QFETCH(int, unansweredTimes);
        const QByteArray key = EncryptionHelper::decryptPrivateKey(
            EncryptionHelper::generatePassword(QString(_mnemonic).remove(QLatin1Char(' ')), EncryptionHelper::extractPrivateKeySalt(_wrappedKey)),
            _wrappedKey);
        ScriptedPrompt prompt;
        // The right answer is ready, so an unwanted question would unlock the key and be noticed
        // through prompt.asked.
        prompt.answers = QStringList{_mnemonic};
        AccountPtr account = newAccount(false, true);
        seedKeychain(account, _certificate, key, _mnemonic);
        // The pause is static and outlives this test. The guard restores it even when a failing
        // check returns early.
        const auto restorePause = qScopeGuard([] { KeychainReadRetry::setFirstPause(std::chrono::milliseconds(Protocol::keychainUnansweredFirstRetryMsec)); });
        KeychainReadRetry::setFirstPause(std::chrono::milliseconds(100));
        _keychain->setDelay(20); // it answers late
        for (int attempt = 0; attempt < unansweredTimes; ++attempt) {
            // The script is used up in order. With answeredReads at 2, two reads pass and the
            // third fails. A retry starts again from the first entry, so later attempts fail at
            // their first read.
            _keychain->scriptError(KeychainJob::Read, KeychainJob::NoError, {}, attempt == 0 ? answeredReads : 0);
            _keychain->scriptError(KeychainJob::Read, KeychainJob::Error(error), QStringLiteral("Timeout was reached"));
        }

        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(account);
        QTRY_COMPARE(finished.count(), 1);
        ClientSideEncryption *e2e = account->e2e();
        // A try left unanswered ends with the same signal as any other, so keychainUnanswered() is
        // what tells the two apart.
        QVERIFY(e2e->keychainUnanswered());
        // Nothing is kept in part: in the row where the mnemonic times out, the certificate and
        // the key had already been read and are still not held.
        QVERIFY(e2e->_privateKey.isEmpty() && e2e->_mnemonic.isEmpty() && e2e->_publicKey.isNull());
        QVERIFY(_server.requests().isEmpty());
        QVERIFY(prompt.asked.isEmpty());

        // The pauses double, so n tries wait 100 * (2^n - 1) ms in all: 700 ms for three. The
        // clock starts a little after the first pause began, so 100 ms are allowed for that,
        // giving bounds of 600 ms for three tries and 0 for one.
        QElapsedTimer waited;
        waited.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1 + unansweredTimes, 5000);
        // 100, 200 and 400 ms between the tries.
        QVERIFY2(waited.elapsed() >= 100 * ((1 << unansweredTimes) - 1) - 100, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(!e2e->keychainUnanswered());
        QCOMPARE(e2e->_privateKey, key);
        QCOMPARE(e2e->_mnemonic, _mnemonic);
        QVERIFY(_server.requests().isEmpty());
        QVERIFY(prompt.asked.isEmpty());
        // A retry still pending after the successful read would end the sequence once more and
        // raise the count.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 1 + unansweredTimes);
    }

    // A value that is not there is an answer: the server road as before.
    void missingEntryIsAnAnswer()
    {
        AccountPtr account = newAccount();
        _keychain->scriptError(KeychainJob::Read, KeychainJob::EntryNotFound);
        QCOMPARE(runToEnd(account), 1);
        QVERIFY(!account->e2e()->keychainUnanswered());
        QCOMPARE(requestLine(), (QStringList{"GET public-key", "GET server-key", "GET private-key"}));
    }

    // A keychain that has not answered yet (locked, or gone) keeps neither the account nor the
    // job alive; the account's end takes the job with it.
    void unansweredKeychainReadLetsTheAccountGo()
    {
        // One hour, so the read cannot be answered while the test runs.
        _keychain->setDelay(60 * 60 * 1000);
        AccountPtr account = newAccount();
        account->e2e()->initialize(account);
        // The reads are made one after another, so just the first is outstanding here.
        QCOMPARE(_keychain->calls().size(), 1);
        // The job is found as a child of the holder. That parentage is what destroys it together
        // with the account.
        QPointer<KeychainJob> job = account->e2e()->findChild<KeychainJob *>();
        QVERIFY(job);
        // A weak pointer does not keep the account alive. If the pending job's callback held a
        // strong one, toStrongRef() would still succeed after the reset.
        QWeakPointer<Account> weak = account;
        account.reset();
        QVERIFY(!weak.toStrongRef());
        QVERIFY(!job);
    }

    void forgettingSignalsOnce()
    {
        ScriptedPrompt prompt;
        prompt.answers = QStringList{_mnemonic};
        AccountPtr account = newAccount(false, true);
        // Unlocking through the prompt fills both the holder and the keychain, so there is
        // something to forget.
        QCOMPARE(runToEnd(account), 1);
        QVERIFY(account->e2e()->sensitiveDataRemaining());
        QSignalSpy forgotten(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        account->e2e()->forgetSensitiveData(account);
        // The entries are removed from the keychain asynchronously, so the signal has to be waited
        // for; the pause after it would catch a second one.
        QTRY_COMPARE(forgotten.count(), 1);
        QTest::qWait(50);
        QCOMPARE(forgotten.count(), 1);
        QVERIFY(!account->e2e()->sensitiveDataRemaining());
        QVERIFY(account->e2e()->_publicKey.isNull());
        const QString service = Theme::instance()->appName();
        QVERIFY(!_keychain->contains(service, entry(account, "_e2e-mnemonic")));
        QVERIFY(!_keychain->contains(service, entry(account, "_e2e-private")));

        // Nothing held: the signal comes at once, the keychain untouched.
        const int calls = _keychain->calls().size();
        account->e2e()->forgetSensitiveData(account);
        // Compared without waiting, because the signal must come within the call. The spy still
        // counts the first signal, hence 2.
        QCOMPARE(forgotten.count(), 2);
        QCOMPARE(_keychain->calls().size(), calls);
    }

    void mnemonicDialogScreenshot_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("show");
        QTest::newRow("first attempt") << QString() << false;
        // The typed words contain markup and appear in the error text, so this row also shows
        // whether the dialog would interpret it.
        QTest::newRow("retry, words shown") << ClientSideEncryption::mnemonicErrorText(QStringLiteral("typed <b>wrods</b>")) << true;
    }
    void mnemonicDialogScreenshot()
    {
        QFETCH(QString, error);
        QFETCH(bool, show);
        const QString label = ClientSideEncryption::passphraseLabel(QStringLiteral("alice"), QStringLiteral("Alice & Co <b>"));
        const QString typed = QStringLiteral("typed <b>wrods</b>");
        QScopedPointer<MnemonicDialog> dialog(
            DialogPassphrasePrompt::createDialog(QStringLiteral("Enter your mnemonic"), label, error.isEmpty() ? QString() : typed, error));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Enter your mnemonic"));
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        // The display name arrives with its ampersand doubled and escaped and its angle brackets
        // escaped, so it cannot act as markup in the rich text around it.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) { return l->text().contains(QStringLiteral("Account: Alice &amp;&amp; Co &lt;b&gt;<br>")); }));
        auto buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons && buttons->button(QDialogButtonBox::Ok) && buttons->button(QDialogButtonBox::Cancel));

        auto *errorLabel = dialog->findChild<QLabel *>(QStringLiteral("errorLabel"));
        // isVisible() is true only if the parent window is shown too, so this check depends on the
        // show() above.
        QCOMPARE(errorLabel->isVisible(), !error.isEmpty());
        QCOMPARE(errorLabel->text(), error);
        // The error quotes what the user typed. As plain text it is displayed literally, tags
        // included.
        QCOMPARE(errorLabel->textFormat(), Qt::PlainText);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("mnemonicEdit"));
        auto *toggle = dialog->findChild<QCheckBox *>(QStringLiteral("showMnemonic"));
        QVERIFY(edit && toggle);
        // Masked until shown; a retry's words are not selected, so typing does not replace them.
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(!edit->hasSelectedText());
        // The first attempt opens with an empty field, so some text is put in for the picture. A
        // retry opens with the earlier words and the cursor behind them.
        if (error.isEmpty())
            edit->setText(QStringLiteral("typed words"));
        else
            QCOMPARE(edit->cursorPosition(), typed.size());
        // In the first row the box is already unchecked, so this changes nothing and the field
        // must still be masked.
        toggle->setChecked(show);
        QCOMPARE(edit->echoMode(), show ? QLineEdit::Normal : QLineEdit::Password);
        QCOMPARE(dialog->text(), edit->text());

        const QImage image = dialog->grab().toImage();
        QVERIFY(QDir().mkpath(QStringLiteral(VANTORA_BINARY_DIR "/screenshots")));
        const QString name = error.isEmpty() ? QStringLiteral("e2e-mnemonic") : QStringLiteral("e2e-mnemonic-retry");
        QVERIFY(image.save(QStringLiteral(VANTORA_BINARY_DIR "/screenshots/%1.png").arg(name)));
        // Compares every third pixel in both directions with the top left one and stops after the
        // first row that differs. A picture in a single colour would mean the dialog was not
        // painted.
        int colours = 0;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height() && colours == 0; y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours += image.pixel(x, y) != first;
        QVERIFY(colours > 0);
    }
};

// The dialog test needs widgets and therefore a QApplication, which this macro creates.
QTEST_MAIN(TestClientSideEncryption)
#include "testclientsideencryption.moc"
