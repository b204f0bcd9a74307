// TWizardform: what each page shows and allows, the pages' commands, and the scan they choose.
#include "ui/wizard/Wizardform.h"

#include "discovery/SocketZul.h"
#include "discovery/gui/RefreshViaIPRangeForm.h"
#include "foundation/LogZul.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/InputQuery.h"
#include "foundation/gui/MessageDlg.h"
#include "store/Options.h"
#include "store/SessionDM.h"
#include "ui/EventLogsPage.h"
#include "ui/MainForm.h"
#include "ui/OptionsInspector.h"
#include "ui/ScanControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSqlQuery>

namespace quorvex::ui {

namespace {

// The three standard logs head the list and cannot be removed.
constexpr int kFixedLogs = 3;

// Pairs a page with the header and detail text that pageChanged sets when that page is shown;
// Welcome and Finished have no entry and get no setHeader call from it.
struct PageHeader
{
    TWizardform::Page page;
    const char *header;
    const char *detail;
};

// Searched one by one on every page change, so the order of the entries does not matter; the texts
// pass through tr() only at lookup.
const PageHeader kHeaders[] = {
    {TWizardform::tsNetwork, "Populate Network", "Populate the Machine data before going on..."},
    {TWizardform::tsRemoteOrService, "Remote or Service", "Use Remote access or install a service stub..."},
    {TWizardform::tsEventLogs, "Eventlogs", "Select or add Eventlogs to retrieve..."},
    {TWizardform::tsEnumeration, "Enumeration", "Select the type of Enumeration..."},
    {TWizardform::tsRefreshOptions, "Refresh Options", "Select the type of Refresh Enumeration..."},
    {TWizardform::tsFetchOptions, "Fetch Options", "Select the type of Fetch Enumeration..."},
    {TWizardform::tsUpdateOptions, "Update Options", "Select the type of Update Enumeration..."},
    {TWizardform::tsDomainSelection, "Domain Selection", "Select the Domain you would like to include"},
    {TWizardform::tsMachineSelection, "Machine Selection", "Select the Machine(s) you would like to include"},
    {TWizardform::tsIPRange, "IP-Range", "Enter the IP-Range to use..."},
    {TWizardform::tsUpdateCustom, "Update Custom", "Custom entry for Update..."},
    {TWizardform::tsTargetDomain, "Target Domain", "Select Target domain to hold new Machines..."},
};

// Formats the four fields as a dotted address with each value ANDed with mask: with 0xFF a field
// holding 300 gives 44 (300 & 255), with ~0 the 300 stays as typed.
QString addressOf(const TWizardform::Segments &segments, int mask)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(segments[0]->value() & mask)
        .arg(segments[1]->value() & mask)
        .arg(segments[2]->value() & mask)
        .arg(segments[3]->value() & mask);
}

// The address the four fields stand for, each taken as a byte.
QString byteAddress(const TWizardform::Segments &segments)
{
    // IPRangeValid tests the range with these byte values, while FromAddress and ToAddress hand on
    // the unmasked text.
    return addressOf(segments, 0xFF);
}

// The item is appended to list by its constructor and owned by it. The tooltip repeats the text so
// that names cut short by the half-width columns can still be read. Callers that must not react to
// the new item's check state raise m_filling around this call.
QListWidgetItem *checkItem(const QString &text, QListWidget *list, bool checked = false)
{
    auto *item = new QListWidgetItem(text, list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(text);
    return item;
}

} // namespace

// pageChanged runs inside run, which reports a failure. "Next >" is switched off before the
// rethrow, so a page whose list could not be read cannot be left forward.
void TWizardform::WizardPageChanged(int previous, int current)
{
    // A page whose lists cannot be read says why and stays shown, without "Next >".
    run([this, previous, current] {
        try {
            pageChanged(previous, current);
        } catch (...) {
            EnableNext(false);
            throw;
        }
    });
}

// Sets the page's header, fills its list on first show only, sets the fixed next page where there
// is one and the focus, and then lets evaluate decide "Next >".
void TWizardform::pageChanged(int previous, int current)
{
    for (const PageHeader &h : kHeaders)
        if (h.page == current)
            setHeader(tr(h.header), tr(h.detail));
    switch (current) {
    case tsNetwork:
        // A successful Enumerate leaves the button disabled, so this needs a network scan that was
        // started and has ended.
        EnableNext(!m_enumerating && !btnEnumerate->isEnabled());
        SetNextPage(tsRemoteOrService);
        btnEnumerate->setFocus();
        break;
    case tsRemoteOrService:
        // The network page has done its work: "< Back" returns to Welcome.
        if (previous == tsNetwork)
            DropLastHistoryEntry();
        SetNextPage(tsEventLogs);
        (rbDCOMService->isChecked() ? rbDCOMService : rbRemoteAccess)->setFocus();
        break;
    case tsEventLogs:
        // Fills only an empty list, so checks made while going back and forth are kept. Enumerate
        // empties the list so that it is read again with the logs switched off.
        if (clbEventLogs->count() == 0)
            fillEventLogs();
        SetNextPage(tsEnumeration);
        clbEventLogs->setFocus();
        break;
    case tsDomainSelection:
        if (clbDomains->count() == 0)
            fillDomains();
        clbDomains->setFocus();
        break;
    case tsMachineSelection:
        // fillDomainChoice also fills the machine list for the domain it preselects.
        if (cbDomain->count() == 0)
            fillDomainChoice();
        cbDomain->setFocus();
        break;
    case tsIPRange:
        edFrom[0]->setFocus();
        break;
    case tsTargetDomain:
        if (lbTargetDomains->count() == 0)
            fillTargets();
        lbTargetDomains->setFocus();
        break;
    case tsEnumeration:
        (rbUpdate->isChecked() ? rbUpdate : rbFetchNew->isChecked() ? rbFetchNew : rbRefresh)->setFocus();
        break;
    default:
        break;
    }
    // Runs last so that "Next >" reflects the lists filled above.
    evaluate();
}

// Enables "Next >" and chooses where it goes for the page now shown.
void TWizardform::evaluate()
{
    // Sets the next page for each checked button and enables "Next >" only if one is checked.
    // Example: rbUpdate checked gives tsUpdateOptions with "Next >" on. None checked leaves the
    // next page as it was, with "Next >" off.
    auto route = [this](std::initializer_list<std::pair<QRadioButton *, Page>> choices) {
        bool chosen = false;
        for (const auto &[button, target] : choices) {
            if (button->isChecked()) {
                SetNextPage(target);
                chosen = true;
            }
        }
        EnableNext(chosen);
    };
    // The date editor follows its radio button on every evaluation, whatever page is shown.
    deScanDate->setEnabled(rbScanDatesEarlier->isChecked());
    switch (currentPage()) {
    case tsRemoteOrService:
        // No SetNextPage here: pageChanged has already set tsEventLogs.
        EnableNext(rbRemoteAccess->isChecked() || rbDCOMService->isChecked());
        break;
    case tsEventLogs:
        evaluateEventLogs();
        break;
    case tsEnumeration:
        route({{rbRefresh, tsRefreshOptions}, {rbUpdate, tsUpdateOptions}, {rbFetchNew, tsFetchOptions}});
        break;
    case tsRefreshOptions:
        route({{rbEntireNetwork, tsFinished},
               {rbRefreshSelectedDomain, tsTargetDomain},
               {rbRefreshIPRange, tsIPRange}});
        break;
    case tsFetchOptions:
        route({{rbFetchAllNew, tsTargetDomain}, {rbFetchIPRange, tsIPRange}});
        break;
    case tsUpdateOptions:
        route({{rbUpdateSelectedMachines, tsMachineSelection},
               {rbUpdateSelectedDomain, tsDomainSelection},
               {rbUpdateCustom, tsUpdateCustom}});
        break;
    case tsDomainSelection:
        evaluateDomains();
        break;
    case tsMachineSelection:
        evaluateMachines();
        break;
    case tsIPRange:
        evaluateIPRange();
        break;
    case tsUpdateCustom:
        evaluateUpdateCustom();
        break;
    case tsTargetDomain:
        evaluateTarget();
        break;
    default:
        break;
    }
}

// Counts only Qt::Checked items; a partially checked item is not counted.
int TWizardform::checkedCount(const QListWidget *list) const
{
    int checked = 0;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            ++checked;
    return checked;
}

// Reads the first column of every row QueryDomains returns for m_provider, in the query's order.
// With no rows the list is empty, and the pages filled from it stay empty.
QStringList TWizardform::domains() const
{
    QStringList names;
    QSqlQuery query = m_session.QueryDomains(m_provider);
    while (query.next())
        names << query.value(0).toString();
    return names;
}

// Network.

void TWizardform::Enumerate()
{
    // A busy main window stops the command with an error before anything is changed.
    if (m_mainForm.IsBusy())
        RaiseError(tr("A scan is running: press \"Enumerate\" again when it has ended."));
    btnEnumerate->setEnabled(false);
    // Re-enables the button if the update or the scan start below throws. It is dismissed once the
    // scan has started, so the button stays disabled as the network page's "Next >" test needs.
    auto enableAgain = qScopeGuard([this] { btnEnumerate->setEnabled(true); });
    // The scan only builds the computer list: every log is switched off first.
    m_session.ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 0"));
    clbEventLogs->clear(); // read again with the logs switched off
    acquisition::ScanRequest request;
    request.kind = acquisition::ScanKind::RefreshAll;
    // Kept only to compare with the main window's active run in enumerationEnded.
    m_enumeration = m_mainForm.Scans()->StartComputerListScan(request);
    m_enumerating = true;
    enableAgain.dismiss();
    laEnumerateState->setText(tr("Reading the network... \"Next >\" is enabled when the scan has ended."));
}

// The enumeration counts as ended once the main window's active run is no longer the pointer
// Enumerate stored. Calls made while none is pending, or while that run is still active, change
// nothing.
void TWizardform::enumerationEnded()
{
    if (!m_enumerating || m_mainForm.activeRun() == m_enumeration)
        return;
    m_enumerating = false;
    m_enumeration = nullptr;
    const QString end = m_mainForm.Scans()->restingMessage();
    laEnumerateState->setText(end.isEmpty() ? tr("The network scan has ended.")
                                            : tr("The network scan has ended: %1").arg(end));
    // On another page, pageChanged works out "Next >" when the network page is shown again.
    if (currentPage() == tsNetwork)
        EnableNext(true);
}

// Remote or Service.

void TWizardform::remoteChosen(bool viaService)
{
    // A pending edit of the options row is continued rather than begun anew. On failure the edit
    // is cancelled so the table does not stay in edit state, and the error is passed on to run.
    store::Table &options = m_session.tbOptions();
    if (options.state() == store::Table::State::Browse)
        options.edit();
    try {
        options.setValue(QStringLiteral("UseDCOMSvc"), viaService);
        store::applyDependentOptions(options, QStringLiteral("UseDCOMSvc"), viaService);
        options.post();
    } catch (...) {
        options.cancel();
        throw;
    }
    // Refreshes "Next >" on the Remote or Service page with the choice just made.
    evaluate();
}

// Event Logs.

void TWizardform::fillEventLogs()
{
    // The scope guard clears the flag even if the query throws. While it is set, eventLogChecked
    // ignores the check states the new items get.
    m_filling = true;
    auto filled = qScopeGuard([this] { m_filling = false; });
    clbEventLogs->clear();
    QSqlQuery query = m_session.QueryEventLogs(); // ID, SortOrder, LogName, isActive
    while (query.next())
        checkItem(query.value(2).toString(), clbEventLogs, query.value(3).toBool());
    // Selects the first row, a fixed log, so the delete button starts disabled.
    if (clbEventLogs->count() > 0)
        clbEventLogs->setCurrentRow(0);
}

void TWizardform::evaluateEventLogs()
{
    // Rows 0 to 2 are the fixed logs. No current row (-1) or row 2 disables delete, row 3 enables
    // it.
    btnDeleteEventlog->setEnabled(clbEventLogs->currentRow() >= kFixedLogs);
    if (currentPage() == tsEventLogs)
        EnableNext(checkedCount(clbEventLogs) > 0);
}

// Writes the item's check state to the EventLogs row with the same LogName. When no row matches,
// nothing is written and the list is kept as shown.
void TWizardform::eventLogChecked(QListWidgetItem *item)
{
    if (m_filling)
        return;
    // What the list shows must be what is stored: a failed write reads the list again.
    auto showStored = qScopeGuard([this] { fillEventLogs(); });
    store::Table &logs = m_session.tbEventLogs();
    if (logs.locate(QStringLiteral("LogName"), item->text(), true)) {
        logs.edit();
        try {
            logs.setValue(QStringLiteral("isActive"), item->checkState() == Qt::Checked);
            logs.post();
        } catch (...) {
            logs.cancel();
            throw;
        }
    }
    showStored.dismiss();
    evaluateEventLogs();
}

// Asks again until the name is usable or the dialog is cancelled. name carries the last entry into
// the next prompt, so the user can correct it.
void TWizardform::NewEventlog()
{
    QString name;
    for (;;) {
        if (!gui::InputQuery(this, tr("New Eventlog"), tr("Please enter a new Eventlog name"), name))
            return;
        name = name.trimmed();
        QString problem;
        if (name.isEmpty())
            problem = tr("The Eventlog name cannot be empty.");
        else if (m_session.EventLogNameExists(name))
            problem = tr("This Eventlog already exists, please enter a unique Eventlog name.");
        else
            problem = eventLogNameProblem(name); // a name that could reach outside its computer's logs
        if (problem.isEmpty())
            break;
        gui::ZulErrorDlg(problem);
    }
    // The new log is stored active and added to the list checked. m_filling keeps eventLogChecked
    // from writing it a second time.
    store::Table &logs = m_session.tbEventLogs();
    logs.append();
    try {
        logs.setValue(QStringLiteral("LogName"), name);
        logs.setValue(QStringLiteral("isActive"), true);
        logs.post();
    } catch (...) {
        logs.cancel();
        throw;
    }
    m_filling = true;
    QListWidgetItem *item = checkItem(name, clbEventLogs, true);
    m_filling = false;
    clbEventLogs->setCurrentItem(item);
    evaluateEventLogs();
}

// A current row below kFixedLogs, including none (-1), is never deleted. The stored row is removed
// only when its SortOrder is above 3, yet the list item goes in every case once the user confirms.
void TWizardform::DeleteEventlog()
{
    const int row = clbEventLogs->currentRow();
    if (row < kFixedLogs)
        return;
    const QString name = clbEventLogs->item(row)->text();
    if (!gui::ZulConfirmDlg(QStringLiteral("Continue deleting Eventlog: \"%1\" ?").arg(name)))
        return;
    store::Table &logs = m_session.tbEventLogs();
    if (logs.locate(QStringLiteral("LogName"), name, true) &&
        logs.value(QStringLiteral("SortOrder")).toInt() > kFixedLogs)
        logs.remove();
    delete clbEventLogs->takeItem(row);
    evaluateEventLogs();
}

// Update options, domain and machine selection.

void TWizardform::AddMachines()
{
    // The main window's add action runs only if an action of that object name exists. The lists
    // are emptied either way.
    if (QAction *add = m_mainForm.action(QStringLiteral("aiMachineTreeAddMachines")))
        add->trigger();
    // Read again from the table when next shown.
    m_filling = true;
    cbDomain->clear();
    clbMachines->clear();
    m_filling = false;
    clbDomains->clear();
    lbTargetDomains->clear();
}

// Every domain starts unchecked. The flag keeps evaluateDomains from reacting to each new item.
void TWizardform::fillDomains()
{
    m_filling = true;
    clbDomains->clear();
    for (const QString &domain : domains())
        checkItem(domain, clbDomains);
    m_filling = false;
}

// Check All is enabled while some domain is unchecked, Uncheck All while any is checked. Example:
// 3 domains with 1 checked enables both actions and "Next >"; with 0 checked only Check All is
// enabled and "Next >" is off.
void TWizardform::evaluateDomains()
{
    if (m_filling || currentPage() != tsDomainSelection)
        return;
    const int checked = checkedCount(clbDomains);
    aiCheckAll->setEnabled(checked < clbDomains->count());
    aiUncheckAll->setEnabled(checked > 0);
    EnableNext(checked > 0);
    SetNextPage(tsFinished);
}

// The flag holds back an evaluation per item; a single evaluation follows at the end.
void TWizardform::SetAllDomainsChecked(bool checked)
{
    m_filling = true;
    for (int i = 0; i < clbDomains->count(); ++i)
        clbDomains->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    m_filling = false;
    evaluateDomains();
}

void TWizardform::fillDomainChoice()
{
    m_filling = true;
    cbDomain->clear();
    cbDomain->addItems(domains());
    // A single domain is preselected; with more, none is, so the machine list stays empty and
    // "Next >" off until one is chosen.
    cbDomain->setCurrentIndex(cbDomain->count() == 1 ? 0 : -1);
    m_filling = false;
    // Called after the flag is cleared, since fillMachines returns early while it is set.
    fillMachines();
}

void TWizardform::fillMachines()
{
    // Returns while fillDomainChoice or AddMachines is changing the combo box.
    if (m_filling)
        return;
    // One domain's machines at a time: choosing another domain drops the checks.
    {
        m_filling = true;
        const auto filled = qScopeGuard([this] { m_filling = false; });
        clbMachines->clear();
        if (cbDomain->currentIndex() >= 0) {
            QSqlQuery query = m_session.QueryMachines(m_provider, cbDomain->currentText());
            while (query.next())
                checkItem(query.value(1).toString(), clbMachines)->setData(Qt::UserRole, query.value(0));
        }
    }
    // Outside the block, so the flag is already cleared and evaluateMachines does not return
    // early.
    evaluateMachines();
}

void TWizardform::evaluateMachines()
{
    if (m_filling || currentPage() != tsMachineSelection)
        return;
    EnableNext(checkedCount(clbMachines) > 0);
    SetNextPage(tsFinished);
}

// IP range.

bool TWizardform::IPRangeValid() const
{
    const QString broadcast = QStringLiteral("255.255.255.255");
    const QString from = byteAddress(edFrom);
    const QString to = byteAddress(edTo);
    return from != broadcast && to != broadcast && discovery::IsValidIPRange(from, to);
}

void TWizardform::evaluateIPRange()
{
    bool anyIgnore = false;
    for (const gui::IpNumberBox *box : edIgnore)
        anyIgnore = anyIgnore || box->value() != 0;
    btnAddIgnoreIP->setEnabled(anyIgnore);
    btnDeleteIgnoredIP->setEnabled(!lbIgnoreIPs->selectedItems().isEmpty());
    // The button states above are updated on every page; "Next >" only on the IP range page, whose
    // next page is always the target domain.
    if (currentPage() != tsIPRange)
        return;
    EnableNext(IPRangeValid());
    SetNextPage(tsTargetDomain);
}

void TWizardform::AddIgnoreAddress()
{
    // The skip address is kept as typed and compared as exact text. The fields are then reset to
    // 0, which disables Add until a new address is typed.
    const QString address = addressOf(edIgnore, ~0);
    if (!lbIgnoreIPs->findItems(address, Qt::MatchExactly).isEmpty())
        RaiseError(QStringLiteral("Dulicate IP Addresses not allowed"));
    lbIgnoreIPs->addItem(address);
    for (gui::IpNumberBox *box : edIgnore)
        box->setValue(0);
    edIgnore[0]->setFocus();
    edIgnore[0]->selectAll();
    evaluateIPRange();
}

void TWizardform::DeleteIgnoredAddress()
{
    // Deleting an item takes it out of the list widget.
    qDeleteAll(lbIgnoreIPs->selectedItems());
    lbIgnoreIPs->clearSelection();
    evaluateIPRange();
}

QString TWizardform::FromAddress() const
{
    return addressOf(edFrom, ~0);
}

QString TWizardform::ToAddress() const
{
    return addressOf(edTo, ~0);
}

QStringList TWizardform::IgnoreAddresses() const
{
    QStringList addresses;
    for (int i = 0; i < lbIgnoreIPs->count(); ++i)
        addresses << lbIgnoreIPs->item(i)->text();
    return addresses;
}

// Update custom.

void TWizardform::evaluateUpdateCustom()
{
    if (currentPage() != tsUpdateCustom)
        return;
    EnableNext(rbScanAge30->isChecked() || rbScanDatesEarlier->isChecked());
    SetNextPage(tsMachineSelection);
}

int TWizardform::UpdateAgeDays() const
{
    if (rbScanAge30->isChecked())
        return 30;
    // Days from the chosen date to today: a date 10 days back gives 10, a future date a negative
    // count.
    return static_cast<int>(deScanDate->date().daysTo(QDate::currentDate()));
}

// Target domain.

void TWizardform::fillTargets()
{
    // A single domain is preselected so that "Next >" is enabled at once.
    lbTargetDomains->clear();
    lbTargetDomains->addItems(domains());
    if (lbTargetDomains->count() == 1)
        lbTargetDomains->item(0)->setSelected(true);
}

void TWizardform::evaluateTarget()
{
    if (currentPage() != tsTargetDomain)
        return;
    // Only a refresh replaces the computers of the domain it stores into.
    const bool refresh = HistoryContains(tsRefreshOptions);
    laTargetWarning->setVisible(refresh);
    btnAddDomain->setVisible(refresh);
    EnableNext(!lbTargetDomains->selectedItems().isEmpty());
    SetNextPage(tsFinished);
}

// The name is trimmed and upper-cased. Duplicates are found with Qt::MatchFixedString, which
// ignores case. The new name is only added to the list, and nothing is written to the session
// here. It is selected so that "Next >" comes on and TargetDomain returns it.
void TWizardform::AddTargetDomain()
{
    QString name;
    for (;;) {
        if (!gui::InputQuery(this, tr("New Domain/Workgroup"), tr("Please enter a new Domain/Workgroup name"),
                             name))
            return;
        name = name.trimmed().toUpper();
        QString problem;
        if (name.isEmpty())
            problem = tr("The Domain/Workgroup name cannot be empty.");
        else if (!lbTargetDomains->findItems(name, Qt::MatchFixedString).isEmpty())
            problem = tr("This Domain/Workgroup name already exists, please enter a unique name.");
        if (problem.isEmpty())
            break;
        gui::ZulErrorDlg(problem);
    }
    auto *item = new QListWidgetItem(name, lbTargetDomains);
    lbTargetDomains->clearSelection();
    item->setSelected(true);
    lbTargetDomains->setCurrentItem(item);
    evaluateTarget();
}

QString TWizardform::TargetDomain() const
{
    const QList<QListWidgetItem *> selected = lbTargetDomains->selectedItems();
    // The first selected item, or an empty string when nothing is selected.
    return selected.isEmpty() ? QString() : selected.first()->text();
}

// The scan chosen.

QList<int> TWizardform::CheckedMachineIDs() const
{
    QList<int> ids;
    for (int i = 0; i < clbMachines->count(); ++i)
        if (clbMachines->item(i)->checkState() == Qt::Checked)
            ids << clbMachines->item(i)->data(Qt::UserRole).toInt();
    return ids;
}

// Queries the machines of each checked domain and appends their IDs without removing repeats.
QList<int> TWizardform::CheckedDomainMachineIDs()
{
    QList<int> ids;
    for (int i = 0; i < clbDomains->count(); ++i) {
        if (clbDomains->item(i)->checkState() != Qt::Checked)
            continue;
        QSqlQuery query = m_session.QueryMachines(m_provider, clbDomains->item(i)->text());
        while (query.next())
            ids << query.value(0).toInt();
    }
    return ids;
}

void TWizardform::StartChosenScan()
{
    // An empty ID list stops with an error before StartUpdate. Plain updates pass age -1; the
    // custom update passes UpdateAgeDays, e.g. 30 for the first radio button.
    auto update = [this](const QList<int> &ids, int age) {
        if (ids.isEmpty())
            RaiseError(QStringLiteral("No Valid Machines in List"));
        m_mainForm.StartUpdate(ids, age);
    };
    // Only the branch of the checked kind and its checked option starts a scan.
    if (rbRefresh->isChecked()) {
        if (rbEntireNetwork->isChecked())
            m_mainForm.StartRefreshAll();
        else if (rbRefreshSelectedDomain->isChecked())
            m_mainForm.StartRefreshSelected(m_provider, TargetDomain());
        else if (rbRefreshIPRange->isChecked())
            m_mainForm.StartRefreshIPRange(m_provider, TargetDomain(), IgnoreAddresses(), FromAddress(),
                                           ToAddress());
    } else if (rbUpdate->isChecked()) {
        if (rbUpdateSelectedMachines->isChecked())
            update(CheckedMachineIDs(), -1);
        else if (rbUpdateSelectedDomain->isChecked())
            update(CheckedDomainMachineIDs(), -1);
        else if (rbUpdateCustom->isChecked())
            update(CheckedMachineIDs(), UpdateAgeDays());
    } else if (rbFetchNew->isChecked()) {
        if (rbFetchAllNew->isChecked())
            m_mainForm.StartFetchNew(m_provider, TargetDomain());
        else if (rbFetchIPRange->isChecked())
            m_mainForm.StartFetchNewIPRange(m_provider, TargetDomain(), IgnoreAddresses(), FromAddress(),
                                            ToAddress());
    }
}

void RunCaptureWizard(TMainForm &mainForm, store::TSessionDM &session)
{
    // A pending options edit is ended first (invalid options keep the wizard closed), and no
    // timer starts a scan while the wizard changes what scans read.
    mainForm.SaveOptions();
    mainForm.PauseAutoTimers();
    // Runs whether the wizard is accepted, cancelled or StartChosenScan throws, since the wizard
    // writes options and event logs directly while it is open.
    const auto resume = qScopeGuard([&mainForm] {
        mainForm.ArmAutoUpdateTimer();
        mainForm.ArmAutoFetchTimer();
        // What the wizard wrote, shown on the settings pages.
        mainForm.OptionInspector()->reload();
        mainForm.OptionInspector()->ApplyOptionRowStates();
        mainForm.EventLogsPage()->reload();
    });
    // Declared after the guard, so the wizard is destroyed before the timers are armed again and
    // the settings pages reload.
    TWizardform wizard(&mainForm, mainForm, session);
    if (wizard.exec() == QDialog::Accepted)
        wizard.StartChosenScan();
}

void OfferCaptureWizard(TMainForm &mainForm, store::TSessionDM &session)
{
    // The wizard is offered only when the machines table is open and empty.
    store::Table &machines = session.tbMachines();
    if (!machines.isOpen() || !machines.isEmpty())
        return;
    // The user's preferences are passed so the answer can be remembered and offered again as the
    // user chose.
    const int answer = gui::ZulMessageDlg(
        QObject::tr("The computer list is empty. The capture wizard leads you from here to a first scan: it "
                    "builds the computer list and asks which event logs to read and which computers to "
                    "scan.\n\nOpen the capture wizard now?"),
        gui::TMsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo, 1,
        QObject::tr("Capture EventLogs via Wizard"), -1, &mainForm.UserPrefs(), gui::kDlgFlagForeground);
    if (answer == gui::mrYes)
        RunCaptureWizard(mainForm, session);
}

} // namespace quorvex::ui
