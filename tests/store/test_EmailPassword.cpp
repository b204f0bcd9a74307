// The SMTP password of alert mail: the scramble, and that neither the database nor the secret
// store's files ever hold the typed text while the mail sender still gets it back.
#include "StoreFixture.h"

#include "foundation/LogZul.h"
#include "platform/SecretStore.h"
#include "store/PasswordScramble.h"
#include "store/SessionDM.h"

#include <QDirIterator>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

using namespace quorvex::store;
namespace platform = quorvex::platform;
using storetest::RawDb;
using storetest::s;

namespace {

TEST(PasswordScramble, IsSelfInverseAndChangesWithTheKey)
{
    const QString key = QString::fromLatin1(kDefaultScrambleKey);
    EXPECT_EQ(key.size(), 38);
    EXPECT_TRUE(key.startsWith(u'{') && key.endsWith(u'}'));
    const QString other = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    // Longer than one block of the key stream, non-ASCII, one byte, nothing.
    for (const QString &text : {QStringLiteral("Sommer2026!"), QStringLiteral("pässwörd € ✓"),
                                QString(100, u'x'), QStringLiteral("a"), QString()}) {
        const QByteArray bytes = text.toUtf8();
        const QByteArray scrambled = ScramblePassword(bytes, key);
        EXPECT_EQ(scrambled.size(), bytes.size());
        EXPECT_EQ(ScramblePassword(scrambled, key), bytes) << s(text);
        if (bytes.isEmpty())
            continue;
        EXPECT_NE(scrambled, bytes) << s(text);
        EXPECT_NE(ScramblePassword(bytes, other), scrambled) << s(text);
        EXPECT_NE(ScramblePassword(scrambled, other), bytes) << s(text);
    }
    // Equal bytes at different places scramble differently (the stream is not one repeated byte).
    const QByteArray same = ScramblePassword(QByteArray(64, 'x'), key);
    EXPECT_NE(same.left(32), same.mid(32));
    EXPECT_GT(QSet<char>(same.cbegin(), same.cend()).size(), 8);
}

class EmailPassword : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The scramble key is a per-user setting: keep this test's settings in its own folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.path() + QStringLiteral("/config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           m_dir.path() + QStringLiteral("/config"));
        m_file = m_dir.path() + QStringLiteral("/Data/Quorvex.db");
        m_secrets = m_dir.path() + QStringLiteral("/secrets");
        m_ui = open(TSessionDM::Instance::UserInterface);
    }

    std::unique_ptr<TSessionDM> open(TSessionDM::Instance instance)
    {
        auto dm = std::make_unique<TSessionDM>(instance, m_file);
        dm->setSecretStore(platform::openSecretStore({m_secrets, false}));
        dm->OpenDatabase();
        dm->OpenTables();
        return dm;
    }

    // The files below the temporary folder (database, its journal, key and secrets files,
    // settings) that hold the bytes.
    QStringList filesHolding(const QByteArray &bytes)
    {
        QStringList found;
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(bytes))
                found << f.fileName();
        }
        return found;
    }

    QString storedField()
    {
        RawDb raw(m_file);
        return raw.value(QStringLiteral("SELECT IFNULL(EmailNewAlertsAuthPassword, '<null>') FROM Options"));
    }

    QTemporaryDir m_dir;
    QString m_file;
    QString m_secrets;
    std::unique_ptr<TSessionDM> m_ui;
};

} // namespace

TEST_F(EmailPassword, IsKeptScrambledInTheSecretStoreAndNeverInTheDatabase)
{
    const QString typed = QStringLiteral("Kennwort-ÄÖÜ-4711");
    ASSERT_TRUE(m_ui->SetEmailAuthPassword(typed)) << s(platform::lastErrorDetail());
    EXPECT_EQ(storedField(), QString::fromLatin1(kPasswordInSecretStore));
    EXPECT_EQ(m_ui->tbOptions().value(QStringLiteral("EmailNewAlertsAuthPassword")).toString(),
              QString::fromLatin1(kPasswordInSecretStore));

    // The mail sender, on a scan thread's instance, unscrambles what it reads with the same key.
    auto other = open(TSessionDM::Instance::ScanThread);
    QByteArray scrambled;
    ASSERT_TRUE(other->EmailAuthPassword(scrambled)) << s(platform::lastErrorDetail());
    EXPECT_NE(scrambled, typed.toUtf8());
    EXPECT_EQ(QString::fromUtf8(ScramblePassword(scrambled, scramblePasswordKey())), typed);

    // Neither the typed text nor the scrambled value is in any file, in any of their encodings.
    other.reset();
    m_ui.reset(); // checkpoints the journal into the database file
    const QByteArray utf16(reinterpret_cast<const char *>(typed.utf16()), typed.size() * 2);
    for (const QByteArray &bytes : {typed.toUtf8(), utf16, scrambled, scrambled.toBase64()})
        EXPECT_EQ(filesHolding(bytes), QStringList()) << bytes.toHex().constData();
    EXPECT_TRUE(QFileInfo::exists(m_secrets + QStringLiteral("/secrets.json")));
}

TEST_F(EmailPassword, FollowsTheKeySettingAndIsClearedWithItsSecret)
{
    QSettings(QStringLiteral("Quorvane"), QStringLiteral("Quorvex"))
        .setValue(QLatin1String(kScrambleKeySetting),
                  QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    ASSERT_EQ(scramblePasswordKey(), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    ASSERT_TRUE(m_ui->SetEmailAuthPassword(QStringLiteral("secret")));
    QByteArray scrambled;
    ASSERT_TRUE(m_ui->EmailAuthPassword(scrambled));
    EXPECT_EQ(ScramblePassword(scrambled, scramblePasswordKey()), QByteArray("secret"));
    EXPECT_NE(ScramblePassword(scrambled, QString::fromLatin1(kDefaultScrambleKey)), QByteArray("secret"));

    // Nothing else than the marker is ever posted into the field, whoever writes the row.
    Table &options = m_ui->tbOptions();
    options.edit();
    options.setValue(QStringLiteral("EmailNewAlertsAuthPassword"), QStringLiteral("secret"));
    EXPECT_THROW(options.post(), quorvex::EErrorMessageException);
    options.cancel();
    EXPECT_EQ(storedField(), QString::fromLatin1(kPasswordInSecretStore));

    // Set during an edit of the settings page: the marker waits in the buffer for the post.
    options.edit();
    options.setValue(QStringLiteral("PingTimeOut"), 900);
    ASSERT_TRUE(m_ui->SetEmailAuthPassword(QString()));
    EXPECT_EQ(options.state(), Table::State::Edit);
    options.post();
    EXPECT_EQ(storedField(), QStringLiteral("<null>"));
    QString secret;
    EXPECT_EQ(platform::FileSecretStore(m_secrets).lookup(m_ui->emailPasswordSecretName(), secret),
              platform::ERROR_NOT_FOUND);
    scrambled = "left over";
    EXPECT_TRUE(m_ui->EmailAuthPassword(scrambled));
    EXPECT_TRUE(scrambled.isEmpty());
    // Clearing twice is no error.
    EXPECT_TRUE(m_ui->SetEmailAuthPassword(QString()));

    // A marker whose secret is gone (another user's keyring, a lost key file) says so.
    ASSERT_TRUE(m_ui->SetEmailAuthPassword(QStringLiteral("again")));
    ASSERT_EQ(platform::FileSecretStore(m_secrets).remove(m_ui->emailPasswordSecretName()),
              platform::ERROR_SUCCESS);
    EXPECT_FALSE(m_ui->EmailAuthPassword(scrambled));
    EXPECT_EQ(platform::lastError(), platform::ERROR_NOT_FOUND);
    EXPECT_TRUE(platform::lastErrorDetail().contains(m_ui->emailPasswordSecretName()));
}
