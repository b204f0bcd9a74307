// The settings row declared once: the declarations against the schema, the values of a new row,
// typed access, the parsing of values given as text, the dependent switches and the required
// values in the order the Options page checks them.
#include "StoreFixture.h"

#include "store/Options.h"
#include "store/Schema.h"
#include "store/SessionDM.h"

#include <QSet>
#include <QTemporaryDir>

using namespace quorvex::store;
using storetest::s;

namespace {

// Opens a fresh database in a temporary folder for each test, so the Options table holds a new
// row's values.
class Options : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_session = std::make_unique<TSessionDM>(TSessionDM::Instance::UserInterface,
                                                 m_dir.path() + QStringLiteral("/Data/Quorvex.db"));
        m_session->OpenDatabase();
        m_session->OpenTables();
    }
    // The session's Options table; tests change it between edit() and post() or cancel().
    Table &options() { return m_session->tbOptions(); }

    QTemporaryDir m_dir;
    std::unique_ptr<TSessionDM> m_session;
};

TEST(OptionDefs, DeclareEveryColumnOfOptionsOnceWithItsType)
{
    // Each option must name one distinct column, with a Boolean option on a Boolean field and a
    // Text or Password option on a String field.
    const TableDef &table = *findTable(u"Options");
    QSet<QString> declared;
    for (const OptionDef &option : optionDefs()) {
        SCOPED_TRACE(option.key);
        EXPECT_FALSE(declared.contains(option.name()));
        declared << option.name();
        const FieldDef *field = findField(table, option.name());
        ASSERT_NE(field, nullptr);
        const bool boolean = option.kind == OptionDef::Kind::Boolean;
        const bool text = option.kind == OptionDef::Kind::Text || option.kind == OptionDef::Kind::Password;
        EXPECT_EQ(field->type == FieldType::Boolean, boolean);
        EXPECT_EQ(field->type == FieldType::String, text);
        // Looking an option up by its name in lower case returns the same declaration, so
        // findOption ignores case.
        EXPECT_EQ(findOption(option.name().toLower()), &option);
    }
    // With no name declared twice, equal counts mean every column of Options has exactly one
    // option.
    EXPECT_EQ(declared.size(), table.fields.size());
    EXPECT_EQ(findOption(u"NoSuchOption"), nullptr);
}

TEST_F(Options, ANewRowHasTheDeclaredValuesAndReadsBackTyped)
{
    for (const OptionDef &option : optionDefs()) {
        const QVariant value = options().value(option.name());
        // An option declared without a new-row value leaves its column null; the others compare as
        // booleans or as text.
        if (option.newRow.isNull())
            EXPECT_TRUE(value.isNull()) << option.key;
        else if (option.kind == OptionDef::Kind::Boolean)
            EXPECT_EQ(value.toBool(), option.newRow.toBool()) << option.key;
        else
            EXPECT_EQ(s(value.toString()), s(option.newRow.toString())) << option.key;
    }
    const OptionValues values = readOptions(options());
    EXPECT_EQ(values.pingTimeOut, 1500);
    EXPECT_TRUE(values.displayNewAlerts);
    EXPECT_EQ(values.emailNewAlertsFrom, QString::fromLatin1(kPlaceholderSender));
    EXPECT_EQ(values.emailNewAlertsPort, 25);
    // A new row stores no password, so the flag reads false.
    EXPECT_FALSE(values.emailNewAlertsAuthPasswordSet);
    EXPECT_EQ(newRowOptions().pingTimeOut, 1500);
    EXPECT_EQ(newRowOptions().autoUpdateFetchFrequency, 1);

    OptionValues changed = values;
    changed.pingTimeOut = 700;
    changed.backupFolder = QStringLiteral("/var/backups");
    changed.emailNewAlertsAttachmentType = 7;
    // writeOptions writes into the row being edited, so it sits between edit() and post().
    options().edit();
    writeOptions(options(), changed);
    options().post();
    const OptionValues read = readOptions(options());
    EXPECT_EQ(read.pingTimeOut, 700);
    EXPECT_EQ(read.backupFolder, QStringLiteral("/var/backups"));
    EXPECT_EQ(read.emailNewAlertsAttachmentType, 7);
    // Writing the values leaves the password column null.
    EXPECT_TRUE(options().value(QStringLiteral("EmailNewAlertsAuthPassword")).isNull());
}

TEST(OptionDefs, TextsAreParsedByTheOptionsKind)
{
    struct Case
    {
        const char *key;
        QString text;
        QVariant value;      // null with `refused` set: refused
        const char *refused; // part of the message
    };
    // One character over the BackupFolder limit of 144.
    const QString longText(145, u'x');
    // Booleans accept yes, no, true, false, on, off, 1 and 0 in any case, and numbers must be
    // whole and in range. The fetch frequency takes a name or its number, the attachment type its
    // name. Empty text clears a text option, and CR, LF and escape characters are refused. The
    // password never comes from text.
    const Case cases[] = {
        {"UseDCOMSvc", QStringLiteral("yes"), true, nullptr},
        {"UseDCOMSvc", QStringLiteral("OFF"), false, nullptr},
        {"UseDCOMSvc", QStringLiteral("1"), true, nullptr},
        {"UseDCOMSvc", QStringLiteral("maybe"), {}, "yes, no, true, false, on, off, 1 or 0"},
        {"PingTimeOut", QStringLiteral("2000"), 2000, nullptr},
        {"PingTimeOut", QStringLiteral("99"), {}, "from 100 to 30000, not '99'"},
        {"PingTimeOut", QStringLiteral("1e3"), {}, "whole number"},
        {"AutoUpdateUpdateInterval", QStringLiteral("361"), {}, "from 1 to 360"},
        {"EmailNewAlertsPort", QStringLiteral("0"), {}, "from 1 to 65535"},
        {"AutoUpdateFetchFrequency", QStringLiteral("hours"), 2, nullptr},
        {"AutoUpdateFetchFrequency", QStringLiteral("Minutes"), 1, nullptr},
        {"AutoUpdateFetchFrequency", QStringLiteral("0"), 0, nullptr},
        {"AutoUpdateFetchFrequency", QStringLiteral("days"), {}, "0 (seconds), 1 (minutes), 2 (hours)"},
        {"EmailNewAlertsAttachmentType", QStringLiteral("excel"), 7, nullptr},
        {"EmailNewAlertsAttachmentType", QStringLiteral("8"), {}, "7 (Excel)"},
        {"BackupFolder", QStringLiteral("D:\\Backups"), QStringLiteral("D:\\Backups"), nullptr},
        {"BackupFolder", QString(), {}, nullptr}, // clears it
        {"BackupFolder", longText, {}, "at most 144 characters, not 145"},
        {"EmailNewAlertsRecipient", QStringLiteral("a@b\r\nBcc: c@d"), {}, "without control characters"},
        {"EmailNewAlertsSMTPServer", QStringLiteral("mail\x1b[2J"), {}, "without control characters"},
        {"EmailNewAlertsAuthPassword", QStringLiteral("secret"), {}, "not set from a text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + s(c.text));
        QString error;
        const std::optional<QVariant> value =
            parseOptionValue(*findOption(QString::fromLatin1(c.key)), c.text, &error);
        // A refusal gives no value and a message that starts with the option's key and contains
        // the expected part.
        if (c.refused) {
            EXPECT_FALSE(value);
            EXPECT_TRUE(error.contains(QLatin1String(c.refused))) << s(error);
            EXPECT_TRUE(error.startsWith(QLatin1String(c.key))) << s(error);
        } else {
            ASSERT_TRUE(value) << s(error);
            // For the empty BackupFolder the value is present but null, which clears the column; a
            // refusal leaves no value at all.
            EXPECT_EQ(*value, c.value);
        }
    }
}

TEST(OptionDefs, ValuesAreShownAsTheOptionsPageShowsThem)
{
    // A boolean shows as yes, a null as empty text, the frequency as its number with the unit in
    // brackets, and a number as its digits.
    EXPECT_EQ(optionValueText(*findOption(u"UseDCOMSvc"), true), QStringLiteral("yes"));
    EXPECT_EQ(optionValueText(*findOption(u"ClearEventLogAfterRead"), QVariant()), QString());
    EXPECT_EQ(optionValueText(*findOption(u"AutoUpdateUpdateFreqency"), 2), QStringLiteral("2 (hours)"));
    EXPECT_EQ(optionValueText(*findOption(u"PingTimeOut"), 1500), QStringLiteral("1500"));
    const OptionDef &password = *findOption(u"EmailNewAlertsAuthPassword");
    // A password never shows its text: null reads '(not set)', and kPasswordInSecretStore is shown
    // unchanged.
    EXPECT_EQ(optionValueText(password, QVariant()), QStringLiteral("(not set)"));
    EXPECT_EQ(optionValueText(password, QString::fromLatin1(kPasswordInSecretStore)),
              QString::fromLatin1(kPasswordInSecretStore));
}

TEST_F(Options, SwitchingTheAgentOffSwitchesOffWhatDependsOnIt)
{
    options().edit();
    // All three switches start on, so each change below has something to switch off.
    for (const char *key : {"UseDCOMSvc", "UninstallDCOMSvcOnDisconnect", "RemoveDCOMSvcOnUninstall"})
        options().setValue(QLatin1String(key), true);
    // Switching UninstallDCOMSvcOnDisconnect off turns RemoveDCOMSvcOnUninstall off but leaves
    // UseDCOMSvc as it was.
    applyDependentOptions(options(), QStringLiteral("UninstallDCOMSvcOnDisconnect"), false);
    EXPECT_TRUE(options().value(QStringLiteral("UseDCOMSvc")).toBool());
    EXPECT_FALSE(options().value(QStringLiteral("RemoveDCOMSvcOnUninstall")).toBool());
    options().setValue(QStringLiteral("RemoveDCOMSvcOnUninstall"), true);
    // The key is matched without regard to case. Switching UseDCOMSvc off turns both switches that
    // depend on it off.
    applyDependentOptions(options(), QStringLiteral("useDCOMsvc"), false);
    EXPECT_FALSE(options().value(QStringLiteral("UninstallDCOMSvcOnDisconnect")).toBool());
    EXPECT_FALSE(options().value(QStringLiteral("RemoveDCOMSvcOnUninstall")).toBool());
    // Switching one on changes nothing else.
    applyDependentOptions(options(), QStringLiteral("UseDCOMSvc"), true);
    EXPECT_FALSE(options().value(QStringLiteral("UninstallDCOMSvcOnDisconnect")).toBool());
    // cancel() drops every change made since edit().
    options().cancel();
}

TEST_F(Options, RequiredValuesAreCheckedInThePagesOrder)
{
    struct Case
    {
        QVariantMap values; // set on top of a new row
        QString missing;
    };
    // An empty name means nothing required is missing.
    const QString none;
    // The cases walk the groups in order: backup folder, update frequency, fetch provider then
    // domain, mail recipient, SMTP server, then user name and password. An empty text counts as
    // missing, as does a null.
    const Case cases[] = {
        {{}, none},
        {{{"BackupEventLogBeforeClear", true}}, QStringLiteral("BackupFolder")},
        {{{"BackupEventLogBeforeClear", true}, {"BackupFolder", QStringLiteral("")}},
         QStringLiteral("BackupFolder")},
        {{{"BackupEventLogBeforeClear", true}, {"BackupFolder", QStringLiteral("/b")}}, none},
        {{{"AutoUpdateUpdateActive", true}, {"AutoUpdateUpdateFreqency", QVariant()}},
         QStringLiteral("AutoUpdateUpdateFreqency")},
        {{{"AutoUpdateFetchActive", true}}, QStringLiteral("AutoUpdateFetchProvider")},
        {{{"AutoUpdateFetchActive", true}, {"AutoUpdateFetchProvider", QStringLiteral("P")}},
         QStringLiteral("AutoUpdateFetchDomain")},
        // The first group missing wins: the backup folder before the fetch's provider.
        {{{"AutoUpdateFetchActive", true}, {"BackupEventLogBeforeClear", true}},
         QStringLiteral("BackupFolder")},
        {{{"EmailNewAlerts", true}}, QStringLiteral("EmailNewAlertsRecipient")},
        {{{"EmailNewAlerts", true}, {"EmailNewAlertsRecipient", QStringLiteral("r@x")}},
         QStringLiteral("EmailNewAlertsSMTPServer")},
        {{{"EmailNewAlerts", true},
          {"EmailNewAlertsRecipient", QStringLiteral("r@x")},
          {"EmailNewAlertsSMTPServer", QStringLiteral("smtp")},
          {"EmailNewAlertsUseAuthentication", true}},
         QStringLiteral("EmailNewAlertsAuthUserName")},
        {{{"EmailNewAlerts", true},
          {"EmailNewAlertsRecipient", QStringLiteral("r@x")},
          {"EmailNewAlertsSMTPServer", QStringLiteral("smtp")},
          {"EmailNewAlertsUseAuthentication", true},
          {"EmailNewAlertsAuthUserName", QStringLiteral("u")}},
         QStringLiteral("EmailNewAlertsAuthPassword")},
        // Authentication alone, without mail, needs nothing.
        {{{"EmailNewAlertsUseAuthentication", true}}, none},
    };
    for (const Case &c : cases) {
        options().edit();
        for (auto it = c.values.begin(); it != c.values.end(); ++it)
            options().setValue(it.key(), it.value());
        // missingRequiredOption answers the name of the first missing column, or empty text when
        // none is missing.
        EXPECT_EQ(s(missingRequiredOption(options())), s(c.missing)) << s(c.values.keys().join(u','));
        // Each case starts again from the new row.
        options().cancel();
    }
    // The message quotes the column name.
    EXPECT_EQ(requiredValueMessage(QStringLiteral("BackupFolder")),
              QStringLiteral("Field 'BackupFolder' must have a value"));
}

} // namespace
