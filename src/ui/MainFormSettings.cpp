// TMainForm: the "Settings" pages and the two automatic timers that start scans on their own.
#include "ui/MainForm.h"

#include "foundation/LogZul.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"
#include "platform/Platform.h"
#include "store/Options.h"
#include "ui/EventLogsPage.h"
#include "ui/OptionsInspector.h"

#include <QApplication>
#include <QLabel>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

const QString kAutoUpdateActive = QStringLiteral("AutoUpdateUpdateActive");
const QString kAutoFetchActive = QStringLiteral("AutoUpdateFetchActive");

} // namespace

void TMainForm::buildAutoTimers(QLabel *fetchGlyph, QLabel *updateGlyph)
{
    // Both disabled until the start work arms them from the settings row.
    m_autoUpdate = new TAutoTimer(tr("Auto Update"), updateGlyph, this);
    m_autoUpdate->setObjectName(QStringLiteral("AutoUpdateTimer"));
    m_autoFetch = new TAutoTimer(tr("Auto Fetch"), fetchGlyph, this);
    m_autoFetch->setObjectName(QStringLiteral("AutoFetchTimer"));
    connect(m_autoUpdate, &TAutoTimer::ticked, this, [this] { startAutoRun(m_autoUpdate); });
    connect(m_autoFetch, &TAutoTimer::ticked, this, [this] { startAutoRun(m_autoFetch); });
}

void TMainForm::setClock(Clock clock)
{
    m_autoUpdate->setClock(clock);
    m_autoFetch->setClock(std::move(clock));
}

void TMainForm::ArmAutoUpdateTimer()
{
    store::Table &options = m_session.tbOptions();
    if (!options.isOpen())
        return;
    m_autoUpdate->Arm(options.value(kAutoUpdateActive).toBool(),
                      options.value(QStringLiteral("AutoUpdateUpdateInterval")),
                      options.value(QStringLiteral("AutoUpdateUpdateFreqency")));
}

void TMainForm::ArmAutoFetchTimer()
{
    store::Table &options = m_session.tbOptions();
    if (!options.isOpen())
        return;
    m_autoFetch->Arm(options.value(kAutoFetchActive).toBool(),
                     options.value(QStringLiteral("AutoUpdateFetchInterval")),
                     options.value(QStringLiteral("AutoUpdateFetchFrequency")));
}

void TMainForm::PauseAutoTimers()
{
    m_autoUpdate->Pause();
    m_autoFetch->Pause();
}

void TMainForm::startAutoRun(TAutoTimer *timer)
{
    // A tick while a scan runs, or before the period has passed, does nothing: the timer stays
    // enabled and tries again at its next tick.
    if (IsBusy() || !timer->due())
        return;
    timer->Disable();
    runCommand([this, timer] {
        const bool update = timer == m_autoUpdate;
        acquisition::ScanRequest request;
        request.kind = update ? acquisition::ScanKind::AutoUpdate : acquisition::ScanKind::FetchNew;
        request.automatic = true;
        if (!update) {
            store::Table &options = m_session.tbOptions();
            request.providerName = options.value(QStringLiteral("AutoUpdateFetchProvider")).toString();
            request.domainName = options.value(QStringLiteral("AutoUpdateFetchDomain")).toString();
        }
        // Another scan of the database (a cron run): no wait, the timer tries again at its next
        // tick. Any other failing start leaves it disabled until the options are saved again.
        try {
            StartScan(request, 0);
        } catch (const acquisition::ScanLockedError &) {
            timer->Resume();
            return;
        }
        m_messagePane->setCaption(update ? tr("Auto Update in Progress...")
                                         : tr("Auto Fetch in Progress..."));
        timer->StartRun();
    });
}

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
    connect(m_optionsInspector, &TOptionsInspector::focusLeft, this, [this] {
        // Changing tabs saves through the tab change itself (once, with one message at most).
        if (m_optionsInspector->isVisible() && !qobject_cast<QTabBar *>(QApplication::focusWidget()))
            runCommand([this] { SaveOptions(); });
    });
    connect(m_settingsPages, &QTabWidget::currentChanged, this, [this] { settingsPageEntered(); });
    connect(m_leftPages, &QTabWidget::currentChanged, this, [this] { settingsPageEntered(); });
    return m_settingsPages;
}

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
    if (!isVisible())
        return;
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
        try {
            options.post();
        } catch (...) {
            m_optionsInspector->setFocus();
            throw;
        }
        m_optionsInspector->reload();
    }
    ArmAutoUpdateTimer();
    ArmAutoFetchTimer();
}

} // namespace quorvex::ui
