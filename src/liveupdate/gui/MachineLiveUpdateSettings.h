// TMachineLiveUpdateSettings: the "Live Update" window of the connection settings, made once at
// start and reused. It reads the six values when it is made (the per-user key stays open for its
// lifetime), copies its values into the updater with ApplySettings, stores them on OK and puts the
// values back on Cancel; Esc closes it leaving the typed values unstored and unapplied.
//
// Ownership: a child of the main window, which owns the updater it applies to; the updater must
// outlive it. Thread safety: GUI thread only. Reading and writing the HTTP password go through the
// secret store, which may block briefly while a keyring answers.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "liveupdate/AutoUpgrader.h"
#include "liveupdate/LiveUpdateSettings.h"

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSettings;

namespace quorvex::platform {
class SecretStore;
}

namespace quorvex::liveupdate::gui {

class TMachineLiveUpdateSettings : public quorvex::gui::TZulBaseDialogForm
{
    Q_OBJECT
public:
    TMachineLiveUpdateSettings(TAutoUpgrader &upgrader, QWidget *owner = nullptr);
    ~TMachineLiveUpdateSettings() override;

    // Where the HTTP password is kept (tests); empty restores the user's secret store.
    static void setSecretStoreFactory(std::function<std::unique_ptr<platform::SecretStore>()> factory);

    // Copies the six values into the updater; raises after the user name, password, access type
    // and bypass list when the port is not a number, leaving the proxy server as it was.
    void ApplySettings();
    // Whether the settings were read when the window was made (a failure was shown then).
    bool settingsRead() const { return m_read; }

    TLiveUpdateSettingsValues values() const;
    void setValues(const TLiveUpdateSettingsValues &values);

    QLineEdit *edHttpUsername;
    QLineEdit *edHttpPassword;
    QComboBox *cbProxyAccessType;
    QLineEdit *edProxyByPass;
    QLineEdit *edProxyPort;
    QLineEdit *edProxyServer;
    QPushButton *btnDefault;

public Q_SLOTS:
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readSettings();
    void cancelClicked();

    TAutoUpgrader &m_upgrader;
    std::unique_ptr<QSettings> m_key;
    std::unique_ptr<platform::SecretStore> m_secrets;
    TLiveUpdateSettingsValues m_remembered;
    bool m_read = false;
};

} // namespace quorvex::liveupdate::gui
