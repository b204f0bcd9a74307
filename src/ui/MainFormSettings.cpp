// TMainForm: the "Settings" pages and the two automatic timers that start scans on their own.
#include "ui/MainForm.h"

#include "foundation/LogZul.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"
#include "platform/Platform.h"
#include "store/Options.h"
#include "ui/EventLogsPage.h"
#include "ui/OptionsInspector.h"
#include "ui/ScanControl.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvex::ui {

TAutoTimer *TMainForm::AutoUpdateTimer() const
{
    return m_scans->autoUpdateTimer();
}

TAutoTimer *TMainForm::AutoFetchTimer() const
{
    return m_scans->autoFetchTimer();
}

// Both timers get the same clock: the first receives a copy and the second the moved original, so
// swapping the two lines would hand the second a moved-from clock.
void TMainForm::setClock(Clock clock)
{
    m_scans->autoUpdateTimer()->setClock(clock);
    m_scans->autoFetchTimer()->setClock(std::move(clock));
}

void TMainForm::ArmAutoUpdateTimer()
{
    m_scans->ArmAutoUpdateTimer();
}

void TMainForm::ArmAutoFetchTimer()
{
    m_scans->ArmAutoFetchTimer();
}

void TMainForm::PauseAutoTimers()
{
    m_scans->PauseAutoTimers();
}

// Switches the left pages to the settings tab first, then the settings tabs to the event logs
// page.
void TMainForm::showEventLogsPage()
{
    m_leftPages->setCurrentIndex(m_leftPages->indexOf(m_settingsPages));
    m_settingsPages->setCurrentWidget(m_eventLogsPage);
}

// Connects to m_leftPages, so that widget must exist before this runs. Both tab changes lead to
// settingsPageEntered, which decides whether the options page was entered or left.
QWidget *TMainForm::buildSettingsPages()
{
    m_settingsPages = new QTabWidget;
    m_settingsPages->setObjectName(QStringLiteral("tsSettings"));
    m_eventLogsPage = new TEventLogsPage(m_session);
    m_settingsPages->addTab(m_eventLogsPage, tr("Event Logs"));
    m_optionsPage = new QWidget;
    m_optionsPage->setObjectName(QStringLiteral("tsOptions"));
    m_optionsInspector = new TOptionsInspector(m_session, m_optionsPage);
    auto *optionsLayout = new QVBoxLayout(m_optionsPage);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    optionsLayout->addWidget(m_optionsInspector);
    m_settingsPages->addTab(m_optionsPage, tr("Options"));
    // The visibility check skips saving while the inspector is hidden.
    connect(m_optionsInspector, &TOptionsInspector::focusLeft, this, [this] {
        // Changing tabs saves through the tab change itself (once, with one message at most).
        if (m_optionsInspector->isVisible() && !qobject_cast<QTabBar *>(QApplication::focusWidget()))
            runCommand([this] { SaveOptions(); });
    });
    connect(m_settingsPages, &QTabWidget::currentChanged, this, [this] { settingsPageEntered(); });
    connect(m_leftPages, &QTabWidget::currentChanged, this, [this] { settingsPageEntered(); });
    return m_settingsPages;
}

// m_optionsShown remembers whether the options page was current, so saving and pausing happen only
// on a change. Moving from Options to Event Logs gives optionsNow false against true and saves; a
// further tab change with Options still hidden returns early.
void TMainForm::settingsPageEntered()
{
    const bool optionsNow =
        m_leftPages->currentWidget() == m_settingsPages && m_settingsPages->currentWidget() == m_optionsPage;
    if (m_leftPages->currentWidget() == m_settingsPages &&
        m_settingsPages->currentWidget() == m_eventLogsPage)
        m_eventLogsPage->UpdateEventLogActions(IsBusy());
    if (optionsNow == m_optionsShown)
        return;
    m_optionsShown = optionsNow;
    if (!optionsNow) {
        optionsPageLeft();
        return;
    }
    // With the window hidden the state is recorded, but no lists are loaded and no message is
    // shown.
    if (!isVisible())
        return;
    // Fills the provider choices from the session when the computers table is open and empties the
    // domain choices until a provider is picked.
    runCommand([this] {
        QStringList providers;
        if (m_session.tbMachines().isOpen()) {
            QSqlQuery query = m_session.QueryProviders();
            while (query.next())
                providers << query.value(0).toString();
        }
        m_optionsInspector->setProviderList(providers);
        m_optionsInspector->setDomainList({});
    });
    // SaveOptions re-arms both timers when the page is left.
    PauseAutoTimers();
    gui::ZulInfoDlg(tr("Auto Fetch/Update timers will be paused during options editing. Changing to "
                       "another tab will reset the pause state..."),
                    tr("Pausing Timers during Editing..."), &UserPrefs());
    m_optionsInspector->setFocus();
}

void TMainForm::optionsPageLeft()
{
    runCommand([this] { SaveOptions(); });
}

// Posts only when the options row is being edited. A missing required value selects its row and
// raises an error; should RaiseError or post throw, the timers are not re-armed and stay paused.
void TMainForm::SaveOptions()
{
    store::Table &options = m_session.tbOptions();
    if (options.isOpen() && options.state() != store::Table::State::Browse) {
        // A failing check or post leaves the row in edit and the inspector with the focus.
        const QString missing = store::missingRequiredOption(options);
        if (!missing.isEmpty()) {
            if (QTreeWidgetItem *row = m_optionsInspector->itemOf(missing))
                m_optionsInspector->setCurrentItem(row);
            m_optionsInspector->setFocus();
            RaiseError(store::requiredValueMessage(missing));
        }
        // Gives the focus back to the inspector if post throws; dismissed once the post succeeds.
        auto keepFocus = qScopeGuard([this] { m_optionsInspector->setFocus(); });
        options.post();
        keepFocus.dismiss();
        m_optionsInspector->reload();
    }
    ArmAutoUpdateTimer();
    ArmAutoFetchTimer();
}

} // namespace quorvex::ui
