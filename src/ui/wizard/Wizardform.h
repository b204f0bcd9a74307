// TWizardform: the capture wizard, the guided path from an empty computer list to a scan. It asks,
// page by page, whether the computer list must be built first (a network scan that lists the
// computers only), whether logs are read directly or through the agent, which event logs to
// read, which kind of scan (refresh, update, fetch new) and for which computers, domains or IP
// range. Options and event logs are written as they are chosen and stay written when the wizard
// is cancelled; only the scan at the end depends on "Finish" (StartChosenScan, through the main
// window's start operations).
//
// Domains are those of the Microsoft Windows Network provider as stored in Machines, in name
// order. The pages are filled when first shown and keep what the user checked while going back
// and forth; "Add Machine(s)" empties the domain lists so that they are read again.
//
// Ownership and thread safety: made and released by RunCaptureWizard (or a test's stack); borrows
// the main window and the session, which outlive it. GUI thread only.
#pragma once

#include "foundation/gui/BaseWizardForm.h"

#include <QListWidget>
#include <QStringList>
#include <array>
#include <functional>

class QAction;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace quorvex::acquisition {
class ScanRun;
}
namespace quorvex::gui {
class IpNumberBox;
}
namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::ui {

class TMainForm;

// A list whose items flow down two columns of half its width each.
class TwoColumnList : public QListWidget
{
public:
    explicit TwoColumnList(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitColumns();
};

class TWizardform : public gui::TZulBaseWizardForm
{
    Q_OBJECT
public:
    enum Page {
        tsWelcome,
        tsNetwork,
        tsRemoteOrService,
        tsEventLogs,
        tsEnumeration,
        tsRefreshOptions,
        tsFetchOptions,
        tsUpdateOptions,
        tsDomainSelection,
        tsMachineSelection,
        tsIPRange,
        tsUpdateCustom,
        tsTargetDomain,
        tsFinished,
    };
    using Segments = std::array<gui::IpNumberBox *, 4>;

    TWizardform(QWidget *owner, TMainForm &mainForm, store::TSessionDM &session);

    // Starts the scan the pages describe through the main window's start operations; raises what
    // they raise.
    void StartChosenScan();

    // Network.
    QPushButton *btnEnumerate;
    QLabel *laEnumerateState;
    // Remote or Service.
    QRadioButton *rbRemoteAccess;
    QRadioButton *rbDCOMService;
    // Event Logs.
    QListWidget *clbEventLogs;
    QPushButton *btnNewEventlog;
    QPushButton *btnDeleteEventlog;
    // Enumeration kind and the option pages.
    QRadioButton *rbRefresh;
    QRadioButton *rbUpdate;
    QRadioButton *rbFetchNew;
    QRadioButton *rbEntireNetwork;
    QRadioButton *rbRefreshSelectedDomain;
    QRadioButton *rbRefreshIPRange;
    QRadioButton *rbFetchAllNew;
    QRadioButton *rbFetchIPRange;
    QRadioButton *rbUpdateSelectedMachines;
    QRadioButton *rbUpdateSelectedDomain;
    QRadioButton *rbUpdateCustom;
    QPushButton *btnAddMachines;
    // Domain and machine selection.
    TwoColumnList *clbDomains;
    QAction *aiCheckAll;
    QAction *aiUncheckAll;
    QComboBox *cbDomain;
    TwoColumnList *clbMachines;
    // IP range.
    Segments edFrom{};
    Segments edTo{};
    Segments edIgnore{};
    QPushButton *btnAddIgnoreIP;
    QPushButton *btnDeleteIgnoredIP;
    TwoColumnList *lbIgnoreIPs;
    // Update custom.
    QRadioButton *rbScanAge30;
    QRadioButton *rbScanDatesEarlier;
    QDateEdit *deScanDate;
    // Target domain.
    TwoColumnList *lbTargetDomains;
    QPushButton *btnAddDomain;
    QLabel *laTargetWarning;

    // The commands of the pages' buttons; each reports its failures to the user itself.
    void Enumerate();
    void NewEventlog();
    void DeleteEventlog();
    void AddMachines();
    void AddIgnoreAddress();
    void DeleteIgnoredAddress();
    void AddTargetDomain();
    void SetAllDomainsChecked(bool checked);

    // What the pages hold: the checked machines' IDs; the IDs of every machine of the checked
    // domains, domain by domain; the dotted addresses as typed; the skip list; the update age.
    QList<int> CheckedMachineIDs() const;
    QList<int> CheckedDomainMachineIDs();
    QString FromAddress() const;
    QString ToAddress() const;
    QStringList IgnoreAddresses() const;
    QString TargetDomain() const;
    int UpdateAgeDays() const;
    // Whether the IP range page's addresses allow "Next >".
    bool IPRangeValid() const;

protected:
    void WizardPageChanged(int previous, int current) override;
    void showEvent(QShowEvent *event) override;

private:
    // Building the pages (Wizardform.cpp).
    void buildPages();
    QWidget *page(Page index, const QString &name);
    QWidget *buildNetworkPage();
    QWidget *buildRemotePage();
    QWidget *buildEventLogsPage();
    QWidget *buildChoicePage(Page index, const QString &name, const QString &title,
                             const QList<QRadioButton **> &buttons, const QStringList &captions,
                             QPushButton **extra = nullptr, const QString &extraCaption = {});
    QWidget *buildDomainPage();
    QWidget *buildMachinePage();
    QWidget *buildIPRangePage();
    QWidget *buildUpdateCustomPage();
    QWidget *buildTargetPage();
    Segments addressRow(QWidget *parent, QLayout *row, const QString &namePrefix);
    void connectControls();
    void run(const std::function<void()> &command);

    // Evaluating the pages (WizardformPages.cpp).
    void pageChanged(int previous, int current);
    void evaluate();
    void evaluateEventLogs();
    void evaluateDomains();
    void evaluateMachines();
    void evaluateIPRange();
    void evaluateTarget();
    void evaluateUpdateCustom();
    void fillEventLogs();
    void fillDomains();
    void fillDomainChoice();
    void fillMachines();
    void fillTargets();
    void eventLogChecked(QListWidgetItem *item);
    void remoteChosen(bool viaService);
    void enumerationEnded();
    QStringList domains() const;
    int checkedCount(const QListWidget *list) const;

    TMainForm &m_mainForm;
    store::TSessionDM &m_session;
    QString m_provider;
    // The network scan started by "Enumerate", compared only, never followed: it may be gone.
    const acquisition::ScanRun *m_enumeration = nullptr;
    bool m_enumerating = false;
    bool m_filling = false;
    bool m_started = false;
};

// The main window's "&Capture EventLogs via Wizard": ends a pending options edit, pauses the
// automatic timers while the wizard is open, runs it and, after "Finish", starts the chosen scan.
void RunCaptureWizard(TMainForm &mainForm, store::TSessionDM &session);

// At start with an empty computer list: offers the wizard (a question whose answer the user may
// have the program remember).
void OfferCaptureWizard(TMainForm &mainForm, store::TSessionDM &session);

} // namespace quorvex::ui
