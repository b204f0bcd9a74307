/*
 * Implements the connection settings dialog. The dialog builds six labelled fields, reads their
 * stored values once when it is created, and keeps the per-user settings key and the secret store
 * open for later writes. showEvent remembers the values shown so that Cancel can restore them. OK
 * writes the values through writeLiveUpdateSettings and copies them into the updater with
 * ApplySettings. Default fills in a default-constructed TLiveUpdateSettingsValues but stores
 * nothing. A settable factory chooses where the HTTP password lives. When no factory is set, the
 * platform secret store is used.
 */
#include "liveupdate/gui/MachineLiveUpdateSettings.h"

#include "foundation/Exception.h"
#include "foundation/gui/CustomDialogMsg.h"
#include "platform/SecretStore.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

namespace quorvex::liveupdate::gui {

namespace {

// This is a function-local static, so it is constructed on first use and shared by every instance
// of the dialog.
std::function<std::unique_ptr<platform::SecretStore>()> &secretStoreFactory()
{
    static std::function<std::unique_ptr<platform::SecretStore>()> factory;
    return factory;
}

void showRegistryError(QWidget *parent, const QString &first, const QString &caption, bool emptyLine,
                       int lines)
{
    quorvex::gui::TFrmCustomDialogMsg box(parent);
    const QString path = QLatin1String(kSettingsRegistryPath);
    // The message has the first line, an optional blank line, then the settings path. The true
    // argument is passed to Execute unchanged.
    box.Execute(first + u'\n' + (emptyLine ? QStringLiteral("\n") : QString()) + path + u'\n', caption, true,
                lines, quorvex::gui::TFrmCustomDialogMsg::IconError);
}

} // namespace

void TMachineLiveUpdateSettings::setSecretStoreFactory(
    std::function<std::unique_ptr<platform::SecretStore>()> factory)
{
    secretStoreFactory() = std::move(factory);
}

TMachineLiveUpdateSettings::TMachineLiveUpdateSettings(TAutoUpgrader &upgrader, QWidget *owner)
    : TZulBaseDialogForm(owner)
    , m_upgrader(upgrader)
{
    setObjectName(QStringLiteral("MachineLiveUpdateSettings"));
    setHeader(tr("Live Update"), tr("Live update - settings"), tr("Assign your live update settings."));
    setFixedSize(318, 323);

    edHttpUsername = new QLineEdit(this);
    edHttpPassword = new QLineEdit(this);
    // Shown as dots: the password is a secret even on the screen.
    edHttpPassword->setEchoMode(QLineEdit::Password);
    cbProxyAccessType = new QComboBox(this);
    // The combo index is the ProxyAccessType value. values and setValues convert directly between
    // the two, so the items must stay in enum order, 0 to 2.
    for (int i = 0; i < 3; ++i)
        cbProxyAccessType->addItem(proxyAccessTypeName(ProxyAccessType(i)));
    edProxyByPass = new QLineEdit(this);
    edProxyPort = new QLineEdit(this);
    edProxyServer = new QLineEdit(this);
    const struct
    {
        QWidget *control;
        const char *name;
        const char *label;
    } rows[] = {
        {edHttpUsername, "edHttpUsername", "HTTP Username"},
        {edHttpPassword, "edHttpPassword", "HTTP Password"},
        {cbProxyAccessType, "cbProxyAccessType", "Proxy Access Type"},
        {edProxyByPass, "edProxyByPass", "Proxy By Pass"},
        {edProxyPort, "edProxyPort", "Proxy Port"},
        {edProxyServer, "edProxyServer", "Proxy Server"},
    };
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setVerticalSpacing(6);
    for (const auto &row : rows) {
        row.control->setObjectName(QLatin1String(row.name));
        form->addRow(tr(row.label), row.control);
    }
    clientLayout()->addLayout(form);
    clientLayout()->addStretch(1);

    btnDefault = new QPushButton(tr("Default"), this);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    btnDefault->setFixedSize(75, 22);
    // Default is placed at the left of the base form's button row, but only if that panel and its
    // horizontal layout are found. Otherwise the button stays unplaced.
    if (auto *bottom = findChild<QWidget *>(QStringLiteral("pnlBottom")))
        if (auto *buttons = qobject_cast<QHBoxLayout *>(bottom->layout()))
            buttons->insertWidget(0, btnDefault);
    connect(btnDefault, &QPushButton::clicked, this, [this] { setValues(TLiveUpdateSettingsValues()); });
    // Cancel puts the values back; Esc and the close box only close (QDialog::reject).
    disconnect(btCancel(), &QPushButton::clicked, this, &QDialog::reject);
    connect(btCancel(), &QPushButton::clicked, this, &TMachineLiveUpdateSettings::cancelClicked);

    readSettings();
}

TMachineLiveUpdateSettings::~TMachineLiveUpdateSettings() = default;

void TMachineLiveUpdateSettings::readSettings()
{
    // This preset stays in effect if reading fails and setValues is skipped.
    cbProxyAccessType->setCurrentIndex(int(ProxyAccessType::atPreconfig));
    m_key = liveUpdateUserSettings();
    // A factory set for tests takes over from the platform secret store. It has to be set before
    // the dialog is created, because the store is opened only here.
    m_secrets = secretStoreFactory() ? secretStoreFactory()() : platform::openSecretStore();
    TLiveUpdateSettingsValues values;
    QString error;
    // m_read records the outcome. ApplySettings and accept still work from whatever the fields
    // hold.
    m_read = readLiveUpdateSettings(*m_key, m_secrets.get(), values, &error);
    if (!m_read) {
        showRegistryError(this, QStringLiteral("Unable to read settings from Registry"),
                          QStringLiteral("Unable To Read Settings From Registry"), false, 3);
        close();
        return;
    }
    setValues(values);
}

TLiveUpdateSettingsValues TMachineLiveUpdateSettings::values() const
{
    TLiveUpdateSettingsValues v;
    v.HttpUsername = edHttpUsername->text();
    v.HttpPassword = edHttpPassword->text();
    // currentIndex is -1 when nothing is selected, and max turns that into 0.
    v.ProxyAccess = ProxyAccessType(std::max(0, cbProxyAccessType->currentIndex()));
    v.ProxyByPass = edProxyByPass->text();
    v.ProxyPort = edProxyPort->text();
    v.ProxyServer = edProxyServer->text();
    return v;
}

void TMachineLiveUpdateSettings::setValues(const TLiveUpdateSettingsValues &v)
{
    edHttpUsername->setText(v.HttpUsername);
    edHttpPassword->setText(v.HttpPassword);
    cbProxyAccessType->setCurrentIndex(int(v.ProxyAccess));
    edProxyByPass->setText(v.ProxyByPass);
    edProxyPort->setText(v.ProxyPort);
    edProxyServer->setText(v.ProxyServer);
}

void TMachineLiveUpdateSettings::ApplySettings()
{
    m_upgrader.setHttpUsername(edHttpUsername->text());
    m_upgrader.setHttpPassword(edHttpPassword->text());
    m_upgrader.setProxyAccessType(ProxyAccessType(std::max(0, cbProxyAccessType->currentIndex())));
    m_upgrader.setProxyByPass(edProxyByPass->text());
    // proxyPortFromText may throw. The setters before it have then already run, and setProxyServer
    // has not.
    m_upgrader.setProxyPort(proxyPortFromText(edProxyPort->text()));
    m_upgrader.setProxyServer(edProxyServer->text());
}

void TMachineLiveUpdateSettings::showEvent(QShowEvent *event)
{
    // The values are taken at each show, so Cancel goes back to what was on screen when the dialog
    // opened, not to what is stored.
    m_remembered = values();
    if (const QScreen *screen = this->screen()) {
        QRect frame(QPoint(), frameSize());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    TZulBaseDialogForm::showEvent(event);
}

void TMachineLiveUpdateSettings::accept()
{
    try {
        QString error;
        // The write takes the whole form, and the password goes to the secret store that m_secrets
        // opened.
        if (!writeLiveUpdateSettings(*m_key, m_secrets.get(), values(), &error))
            throw quorvex::Exception(error);
        ApplySettings();
    } catch (const std::exception &) {
        showRegistryError(this, QStringLiteral("Error writing to Registry"),
                          QStringLiteral("Error Writing To Registry"), true, 4);
        // A port that is not a number raises here again: the error is shown and the window stays.
        try {
            ApplySettings();
        } catch (const std::exception &error) {
            quorvex::gui::ApplicationHandleException(this, error);
            return;
        }
    }
    TZulBaseDialogForm::accept();
}

void TMachineLiveUpdateSettings::cancelClicked()
{
    // Only the fields are restored. ApplySettings is not called, so the updater keeps the values
    // it last received.
    setValues(m_remembered);
    reject();
}

} // namespace quorvex::liveupdate::gui
