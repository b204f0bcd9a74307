// TWizardform: the pages and their controls.
#include "ui/wizard/Wizardform.h"

#include "discovery/EnumNet.h"
#include "discovery/gui/RefreshViaIPRangeForm.h"
#include "foundation/gui/BaseForms.h"
#include "ui/MainForm.h"
#include "ui/ScanControl.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

// The label is parented to the given widget, so Qt deletes it with that widget. It wraps long text
// and sits at the top left of its cell.
QLabel *wrappedText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Installing the layout on page in its constructor makes it the page's layout; each page builder
// then adds its controls to it.
QVBoxLayout *pageLayout(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(8);
    return layout;
}

} // namespace

// Items run top to bottom and wrap into further columns. With the vertical scroll bar off,
// overflow scrolls sideways, one column pair at a time.
TwoColumnList::TwoColumnList(QWidget *parent)
    : QListWidget(parent)
{
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TwoColumnList::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first, so the viewport has its new width before fitColumns reads it.
    QListWidget::resizeEvent(event);
    fitColumns();
}

void TwoColumnList::fitColumns()
{
    // Two columns fill the width; the items keep their natural height.
    const int height = fontMetrics().height() + 6;
    // A 500-pixel viewport gives cells 249 wide, so two fit side by side; a 60-pixel viewport
    // would give 29, which is raised to the 40 minimum.
    setGridSize(QSize(std::max(40, viewport()->width() / 2 - 1), height));
}

// The pages are built before connectControls runs, because the connections use the widget pointers
// that the builders fill in.
TWizardform::TWizardform(QWidget *owner, TMainForm &mainForm, store::TSessionDM &session)
    : gui::TZulBaseWizardForm(owner)
    , m_mainForm(mainForm)
    , m_session(session)
    , m_provider(discovery::LanManProviderName())
{
    setObjectName(QStringLiteral("Wizardform"));
    buildPages();
    connectControls();
}

QWidget *TWizardform::page(Page index, const QString &name)
{
    // The page has no parent here; addPage takes it into the wizard.
    auto *p = new QWidget;
    p->setObjectName(name);
    [[maybe_unused]] const int added = addPage(p);
    // The assert ties each Page value to the position addPage reports, so pages must be built in
    // the order of their Page values.
    Q_ASSERT(added == index);
    return p;
}

void TWizardform::buildPages()
{
    // The title goes on the base form's welcome page, above a stretch that keeps it at the top.
    auto *title = new QLabel(tr("Capture EventLogs via Wizard"), TZulBaseWizardForm::tsWelcome());
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    title->setFont(bold);
    title->setWordWrap(true);
    welcomeLayout()->addWidget(title);
    welcomeLayout()->addStretch(1);

    buildNetworkPage();
    buildRemotePage();
    buildEventLogsPage();
    // buildChoicePage writes the created radio buttons back through these field addresses, and the
    // captions are matched to the buttons by position.
    buildChoicePage(tsEnumeration, QStringLiteral("tsEnumeration"), tr("Select your Enumeration"),
                    {&rbRefresh, &rbUpdate, &rbFetchNew}, {tr("Refresh"), tr("Update"), tr("Fetch New")});
    buildChoicePage(tsRefreshOptions, QStringLiteral("tsRefreshOptions"), tr("Select your Refresh Option"),
                    {&rbEntireNetwork, &rbRefreshSelectedDomain, &rbRefreshIPRange},
                    {tr("Entire Network"), tr("Selected Domain"), tr("IP-Range")});
    buildChoicePage(tsFetchOptions, QStringLiteral("tsFetchOptions"), tr("Select your Fetch Option"),
                    {&rbFetchAllNew, &rbFetchIPRange}, {tr("All New"), tr("IP-Range")});
    buildChoicePage(tsUpdateOptions, QStringLiteral("tsUpdateOptions"), tr("Select your Update Option"),
                    {&rbUpdateSelectedMachines, &rbUpdateSelectedDomain, &rbUpdateCustom},
                    {tr("Selected Machine(s)"), tr("Selected Domain"), tr("Custom")}, &btnAddMachines,
                    tr("Add Machine(s)"));
    buildDomainPage();
    buildMachinePage();
    buildIPRangePage();
    buildUpdateCustomPage();
    buildTargetPage();

    // The radio buttons of the choice pages by their own names.
    const std::pair<QRadioButton *, const char *> choices[] = {
        {rbRefresh, "rbRefresh"},
        {rbUpdate, "rbUpdate"},
        {rbFetchNew, "rbFetchNew"},
        {rbEntireNetwork, "rbEntireNetwork"},
        {rbRefreshSelectedDomain, "rbRefreshSelectedDomain"},
        {rbRefreshIPRange, "rbRefreshIPRange"},
        {rbFetchAllNew, "rbFetchAllNew"},
        {rbFetchIPRange, "rbFetchIPRange"},
        {rbUpdateSelectedMachines, "rbUpdateSelectedMachines"},
        {rbUpdateSelectedDomain, "rbUpdateSelectedDomain"},
        {rbUpdateCustom, "rbUpdateCustom"},
    };
    // Names are set here, after every choice page is built, because buildChoicePage only stores
    // the button pointers and gives them no name.
    for (const auto &[button, name] : choices)
        button->setObjectName(QLatin1String(name));
    // btnAddMachines exists only because the update-options page was given an extra button.
    btnAddMachines->setObjectName(QStringLiteral("btnAddMachines"));

    auto *done = wrappedText(tr("Congratulations, you have successfully completed this process.") +
                                 QStringLiteral("\n\n\n") + tr("Click ''Execute\" to execute the task."),
                             TZulBaseWizardForm::tsFinished());
    done->setObjectName(QStringLiteral("laFinished"));
    finishedLayout()->addWidget(done);
    finishedLayout()->addStretch(1);
}

QWidget *TWizardform::buildNetworkPage()
{
    QWidget *p = page(tsNetwork, QStringLiteral("tsNetwork"));
    QVBoxLayout *layout = pageLayout(p);
    layout->addWidget(wrappedText(tr("No Network data has been detected, to allow you to use the all the "
                                     "enumeration features you should now load your network data."),
                                  p));
    // With autoDefault off, Enter does not press this button when it has focus.
    btnEnumerate = new QPushButton(tr("Enumerate"), p);
    btnEnumerate->setObjectName(QStringLiteral("btnEnumerate"));
    btnEnumerate->setAutoDefault(false);
    auto *row = new QHBoxLayout;
    row->addWidget(btnEnumerate);
    row->addStretch(1);
    layout->addLayout(row);
    // How the scan goes: the window's status bar may be hidden behind the wizard.
    laEnumerateState = wrappedText(QString(), p);
    laEnumerateState->setObjectName(QStringLiteral("laEnumerateState"));
    layout->addWidget(laEnumerateState);
    layout->addStretch(1);
    return p;
}

QWidget *TWizardform::buildRemotePage()
{
    QWidget *p = page(tsRemoteOrService, QStringLiteral("tsRemoteOrService"));
    QVBoxLayout *layout = pageLayout(p);
    layout->addWidget(wrappedText(
        tr("Remote access can collect the events much faster then the installed service can. However in "
           "complex Event messages some data is not available this way. Also any formatting of the "
           "retrieved message will be skipped with remote access.") +
            QStringLiteral("\n") +
            tr("In short, if you require full and complete message details your best bet is to collect "
               "events via the service. If however a short description of the event is all you are after "
               "then remote speeds things up considerably."),
        p));
    auto *group = new QGroupBox(tr("Select your preference"), p);
    group->setObjectName(QStringLiteral("rgRemoteOrService"));
    auto *buttons = new QVBoxLayout(group);
    // Both radio buttons share the group box as their parent, so Qt's auto-exclusive behaviour
    // already lets only one be checked.
    rbRemoteAccess = new QRadioButton(tr("Remote access"), group);
    rbRemoteAccess->setObjectName(QStringLiteral("rbRemoteAccess"));
    rbDCOMService = new QRadioButton(tr("Via DCOM Service"), group);
    rbDCOMService->setObjectName(QStringLiteral("rbDCOMService"));
    buttons->addWidget(rbRemoteAccess);
    buttons->addWidget(rbDCOMService);
    layout->addWidget(group);
    layout->addStretch(1);
    return p;
}

QWidget *TWizardform::buildEventLogsPage()
{
    QWidget *p = page(tsEventLogs, QStringLiteral("tsEventLogs"));
    QVBoxLayout *layout = pageLayout(p);
    layout->addWidget(wrappedText(
        tr("There are three pre-defined Eventlogs on all systems, but custom ones may be added as well."),
        p));
    auto *row = new QHBoxLayout;
    clbEventLogs = new QListWidget(p);
    clbEventLogs->setObjectName(QStringLiteral("clbEventLogs"));
    // The list takes the spare width, and the buttons beside it keep their natural size, pushed to
    // the top by the stretch.
    row->addWidget(clbEventLogs, 1);
    auto *buttons = new QVBoxLayout;
    btnNewEventlog = new QPushButton(tr("New Eventlog"), p);
    btnNewEventlog->setObjectName(QStringLiteral("btnNewEventlog"));
    btnDeleteEventlog = new QPushButton(tr("Delete Eventlog"), p);
    btnDeleteEventlog->setObjectName(QStringLiteral("btnDeleteEventlog"));
    for (QPushButton *button : {btnNewEventlog, btnDeleteEventlog}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    return p;
}

// buttons and captions run in parallel, and captions needs at least as many entries as buttons.
// The group box is named rg plus name without its first two characters, so tsEnumeration gives
// rgEnumeration. An extra button is made only when extra is not null, and it uses extraCaption.
QWidget *TWizardform::buildChoicePage(Page index, const QString &name, const QString &title,
                                      const QList<QRadioButton **> &buttons, const QStringList &captions,
                                      QPushButton **extra, const QString &extraCaption)
{
    QWidget *p = page(index, name);
    QVBoxLayout *layout = pageLayout(p);
    auto *group = new QGroupBox(title, p);
    group->setObjectName(QStringLiteral("rg") + name.mid(2));
    auto *column = new QVBoxLayout(group);
    column->setSpacing(10);
    // One exclusive set per page: the group box alone would join nothing across pages.
    auto *exclusive = new QButtonGroup(p);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        auto *button = new QRadioButton(captions.at(i), group);
        exclusive->addButton(button);
        column->addWidget(button);
        *buttons.at(i) = button;
    }
    layout->addWidget(group);
    if (extra) {
        *extra = new QPushButton(extraCaption, p);
        (*extra)->setAutoDefault(false);
        auto *row = new QHBoxLayout;
        row->addWidget(*extra);
        row->addStretch(1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    return p;
}

QWidget *TWizardform::buildDomainPage()
{
    QWidget *p = page(tsDomainSelection, QStringLiteral("tsDomainSelection"));
    QVBoxLayout *layout = pageLayout(p);
    clbDomains = new TwoColumnList(p);
    clbDomains->setObjectName(QStringLiteral("clbDomains"));
    // With ActionsContextMenu, right-clicking the list shows its two actions. The actions are
    // parented to the list, so they are deleted with it.
    clbDomains->setContextMenuPolicy(Qt::ActionsContextMenu);
    aiCheckAll = new QAction(tr("Check All"), clbDomains);
    aiCheckAll->setObjectName(QStringLiteral("aiCheckAll"));
    aiUncheckAll = new QAction(tr("Uncheck All"), clbDomains);
    aiUncheckAll->setObjectName(QStringLiteral("aiUncheckAll"));
    clbDomains->addActions({aiCheckAll, aiUncheckAll});
    layout->addWidget(clbDomains, 1);
    return p;
}

QWidget *TWizardform::buildMachinePage()
{
    QWidget *p = page(tsMachineSelection, QStringLiteral("tsMachineSelection"));
    QVBoxLayout *layout = pageLayout(p);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(tr("&Domain:"), p);
    cbDomain = new QComboBox(p);
    cbDomain->setObjectName(QStringLiteral("cbDomain"));
    // The buddy makes the label's Alt+D mnemonic move focus to the combo box.
    label->setBuddy(cbDomain);
    row->addWidget(label);
    row->addWidget(cbDomain, 1);
    layout->addLayout(row);
    clbMachines = new TwoColumnList(p);
    clbMachines->setObjectName(QStringLiteral("clbMachines"));
    layout->addWidget(clbMachines, 1);
    return p;
}

// Adds four number boxes to row, with dot labels between them, named from the prefix plus 1 to 4:
// edFrom gives edFrom1 to edFrom4. The row is cast to QHBoxLayout, and every caller here passes
// one.
TWizardform::Segments TWizardform::addressRow(QWidget *parent, QLayout *row, const QString &namePrefix)
{
    Segments segments{};
    auto *line = static_cast<QHBoxLayout *>(row);
    for (int i = 0; i < 4; ++i) {
        segments[i] = new gui::IpNumberBox(parent);
        segments[i]->setObjectName(namePrefix + QString::number(i + 1));
        line->addWidget(segments[i]);
        if (i < 3)
            line->addWidget(new QLabel(QStringLiteral("."), parent));
    }
    return segments;
}

QWidget *TWizardform::buildIPRangePage()
{
    QWidget *p = page(tsIPRange, QStringLiteral("tsIPRange"));
    QVBoxLayout *layout = pageLayout(p);
    auto *range = new QGroupBox(tr("IP Range"), p);
    range->setObjectName(QStringLiteral("grpIPRange"));
    auto *rows = new QGridLayout(range);
    rows->setVerticalSpacing(4);
    const struct
    {
        QString caption;
        Segments *segments;
        const char *prefix;
    } addresses[] = {{tr("From:"), &edFrom, "edFrom"}, {tr("To:"), &edTo, "edTo"}};
    int r = 0;
    for (const auto &a : addresses) {
        rows->addWidget(new QLabel(a.caption, range), r, 0);
        auto *line = new QHBoxLayout;
        line->setSpacing(3);
        *a.segments = addressRow(range, line, QLatin1String(a.prefix));
        line->addStretch(1);
        // r++ moves the To row below the From row; the labels stay in column 0 and the boxes in
        // the stretching column 1.
        rows->addLayout(line, r++, 1);
    }
    rows->setColumnStretch(1, 1);
    layout->addWidget(range);

    auto *ignore = new QGroupBox(tr("IPs to Ignore"), p);
    ignore->setObjectName(QStringLiteral("grpIgnore"));
    auto *column = new QVBoxLayout(ignore);
    auto *line = new QHBoxLayout;
    line->setSpacing(3);
    // The ignore row keeps its own four boxes, followed by the Add and Delete buttons.
    edIgnore = addressRow(ignore, line, QStringLiteral("edIgnore"));
    line->addSpacing(8);
    btnAddIgnoreIP = new QPushButton(tr("&Add"), ignore);
    btnAddIgnoreIP->setObjectName(QStringLiteral("btnAddIgnoreIP"));
    btnDeleteIgnoredIP = new QPushButton(tr("De&lete"), ignore);
    btnDeleteIgnoredIP->setObjectName(QStringLiteral("btnDeleteIgnoredIP"));
    for (QPushButton *button : {btnAddIgnoreIP, btnDeleteIgnoredIP}) {
        button->setAutoDefault(false);
        line->addWidget(button);
    }
    line->addStretch(1);
    column->addLayout(line);
    lbIgnoreIPs = new TwoColumnList(ignore);
    lbIgnoreIPs->setObjectName(QStringLiteral("lbIgnoreIPs"));
    // With sorting on, addresses added to the list are kept in order.
    lbIgnoreIPs->setSortingEnabled(true);
    column->addWidget(lbIgnoreIPs, 1);
    layout->addWidget(ignore, 1);
    return p;
}

QWidget *TWizardform::buildUpdateCustomPage()
{
    QWidget *p = page(tsUpdateCustom, QStringLiteral("tsUpdateCustom"));
    QVBoxLayout *layout = pageLayout(p);
    // Both radio buttons have the page as their parent, so they are mutually exclusive.
    rbScanAge30 = new QRadioButton(tr("&Scan Age > 30 days"), p);
    rbScanAge30->setObjectName(QStringLiteral("rbScanAge30"));
    rbScanDatesEarlier = new QRadioButton(tr("Scan Dates earlier than:"), p);
    rbScanDatesEarlier->setObjectName(QStringLiteral("rbScanDatesEarlier"));
    deScanDate = new QDateEdit(p);
    deScanDate->setObjectName(QStringLiteral("deScanDate"));
    deScanDate->setCalendarPopup(true);
    // The date edit starts disabled, and nothing in this file enables it.
    deScanDate->setEnabled(false);
    layout->addWidget(rbScanAge30);
    auto *row = new QHBoxLayout;
    row->addWidget(rbScanDatesEarlier);
    row->addWidget(deScanDate);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return p;
}

QWidget *TWizardform::buildTargetPage()
{
    QWidget *p = page(tsTargetDomain, QStringLiteral("tsTargetDomain"));
    QVBoxLayout *layout = pageLayout(p);
    layout->addWidget(wrappedText(tr("Select a domain that will act as a deposit target."), p));
    auto *row = new QHBoxLayout;
    lbTargetDomains = new TwoColumnList(p);
    lbTargetDomains->setObjectName(QStringLiteral("lbTargetDomains"));
    lbTargetDomains->setSortingEnabled(true);
    row->addWidget(lbTargetDomains, 1);
    auto *buttons = new QVBoxLayout;
    btnAddDomain = new QPushButton(tr("&Add..."), p);
    btnAddDomain->setObjectName(QStringLiteral("btnAddDomain"));
    btnAddDomain->setAutoDefault(false);
    btnAddDomain->setToolTip(tr("Add a new Domain/Workgroup to hold the computers found"));
    buttons->addWidget(btnAddDomain);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    laTargetWarning =
        wrappedText(tr("NOTE: Any existing Machines in the target Domain will be deleted..."), p);
    laTargetWarning->setObjectName(QStringLiteral("laTargetWarning"));
    // Setting WindowText on the label's own palette colours only this warning dark red.
    QPalette red = laTargetWarning->palette();
    red.setColor(QPalette::WindowText, Qt::darkRed);
    laTargetWarning->setPalette(red);
    layout->addWidget(laTargetWarning);
    return p;
}

// Any exception derived from std::exception that the command throws is passed to
// ApplicationHandleException with this form, so it does not escape the Qt slot that called run.
// Other exception types are not caught.
void TWizardform::run(const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
    }
}

void TWizardform::connectControls()
{
    connect(btnEnumerate, &QPushButton::clicked, this, [this] { run([this] { Enumerate(); }); });
    connect(rbRemoteAccess, &QRadioButton::clicked, this, [this] { run([this] { remoteChosen(false); }); });
    connect(rbDCOMService, &QRadioButton::clicked, this, [this] { run([this] { remoteChosen(true); }); });
    connect(clbEventLogs, &QListWidget::itemChanged, this,
            [this](QListWidgetItem *item) { run([this, item] { eventLogChecked(item); }); });
    // Changing the current row only re-evaluates the event-log controls and is not wrapped in run.
    connect(clbEventLogs, &QListWidget::currentRowChanged, this, [this] { evaluateEventLogs(); });
    connect(btnNewEventlog, &QPushButton::clicked, this, [this] { run([this] { NewEventlog(); }); });
    connect(btnDeleteEventlog, &QPushButton::clicked, this, [this] { run([this] { DeleteEventlog(); }); });
    // toggled fires for the button turned off as well as the one turned on, so one change of
    // choice can call evaluate twice.
    for (QRadioButton *choice : {rbRefresh, rbUpdate, rbFetchNew, rbEntireNetwork, rbRefreshSelectedDomain,
                                 rbRefreshIPRange, rbFetchAllNew, rbFetchIPRange, rbUpdateSelectedMachines,
                                 rbUpdateSelectedDomain, rbUpdateCustom, rbScanAge30, rbScanDatesEarlier})
        connect(choice, &QRadioButton::toggled, this, [this] { evaluate(); });
    connect(btnAddMachines, &QPushButton::clicked, this, [this] { run([this] { AddMachines(); }); });
    connect(clbDomains, &QListWidget::itemChanged, this, [this] { evaluateDomains(); });
    connect(aiCheckAll, &QAction::triggered, this, [this] { SetAllDomainsChecked(true); });
    connect(aiUncheckAll, &QAction::triggered, this, [this] { SetAllDomainsChecked(false); });
    // Each change of domain refills the machine list.
    connect(cbDomain, &QComboBox::currentIndexChanged, this, [this] { run([this] { fillMachines(); }); });
    connect(clbMachines, &QListWidget::itemChanged, this, [this] { evaluateMachines(); });
    // Every box of the From, To and ignore rows re-evaluates the IP range on each edit.
    for (const Segments *row : {&edFrom, &edTo, &edIgnore})
        for (gui::IpNumberBox *box : *row)
            connect(box, &QLineEdit::textChanged, this, [this] { evaluateIPRange(); });
    connect(lbIgnoreIPs, &QListWidget::itemSelectionChanged, this, [this] { evaluateIPRange(); });
    connect(btnAddIgnoreIP, &QPushButton::clicked, this, [this] { run([this] { AddIgnoreAddress(); }); });
    connect(btnDeleteIgnoredIP, &QPushButton::clicked, this, [this] { DeleteIgnoredAddress(); });
    connect(lbTargetDomains, &QListWidget::itemSelectionChanged, this, [this] { evaluateTarget(); });
    connect(btnAddDomain, &QPushButton::clicked, this, [this] { run([this] { AddTargetDomain(); }); });
    // The end of the network scan: its completion handled, or the scan abandoned by a hard stop.
    connect(&m_mainForm, &TMainForm::scanCompleted, this, &TWizardform::enumerationEnded);
    // The run-ended signal of the main form's Scans object is also routed to enumerationEnded.
    connect(m_mainForm.Scans(), &ScanControl::runEnded, this, &TWizardform::enumerationEnded);
}

void TWizardform::showEvent(QShowEvent *event)
{
    gui::TZulBaseWizardForm::showEvent(event);
    // m_started limits this setup to the first time the form is shown; later shows only run the
    // base handler.
    if (m_started)
        return;
    m_started = true;
    // Without computers the list is built first; otherwise that page is never visited.
    run([this] {
        // A closed machines table counts the same as an empty one and leads to the network page.
        SetNextPage(m_session.tbMachines().isOpen() && !m_session.tbMachines().isEmpty() ? tsRemoteOrService
                                                                                         : tsNetwork);
    });
    // The newest date allowed is today, and the date starts 30 days back: if today were the 31st
    // of a month, the start would fall on the 1st.
    const QDate today = QDate::currentDate();
    deScanDate->setMaximumDate(today);
    deScanDate->setDate(today.addDays(-30));
    CancelOnFinish = true;
}

} // namespace quorvex::ui
