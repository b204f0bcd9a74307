// MainFormDialogs: the dialogs the main window's scan commands open (the domain choice, the
// add-computers list, the scan date and the IP range), behind one interface so that the window
// can be driven without them in tests. Each function has the signature of the dialog's static
// Execute; the default set (defaultMainFormDialogs) shows the real dialogs.
//
// Ownership and thread safety: the window holds the set it is given; GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::ui {

class MainFormDialogs
{
public:
    virtual ~MainFormDialogs() = default;

    // TRefreshSpecificDomainForm::Execute
    virtual bool RefreshSpecificDomain(QWidget *owner, store::TSessionDM &session, QString &providerName,
                                       QString &domainName) = 0;
    // TAddMachinesForm::Execute: true when computers were added.
    virtual bool AddMachines(QWidget *owner, store::TSessionDM &session) = 0;
    // TMachineFetchFromDateForm::Execute: the age in days of the chosen date.
    virtual bool MachineFetchFromDate(QWidget *owner, const QString &caption, qint16 &days) = 0;
    // TRefreshViaIPRangeForm::Execute; storeKind 0 refresh, 2 fetch new computers.
    virtual bool RefreshViaIPRange(QWidget *owner, int storeKind, store::TSessionDM &session,
                                   QString &providerName, QString &domainName, QString &startAddress,
                                   QString &endAddress, QStringList &ignoreList) = 0;
};

std::unique_ptr<MainFormDialogs> defaultMainFormDialogs();

} // namespace quorvex::ui
