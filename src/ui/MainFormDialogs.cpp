/*
 * Supplies the real MainFormDialogs: a class local to this file whose four overrides each pass
 * their arguments unchanged to the static Execute of the matching discovery form and return its
 * bool, and defaultMainFormDialogs, which hands a new instance to the caller. The forms fill the
 * in/out reference parameters themselves, so the window reads provider, domain, days or range from
 * its own variables once the call returns true.
 */
#include "ui/MainFormDialogs.h"

#include "discovery/gui/AddMachinesForm.h"
#include "discovery/gui/MachineFetchFromDateForm.h"
#include "discovery/gui/RefreshSpecificDomainForm.h"
#include "discovery/gui/RefreshViaIPRangeForm.h"

namespace quorvex::ui {

namespace {

// The real dialogs, each shown modally by its own Execute.
class DiscoveryDialogs : public MainFormDialogs
{
public:
    bool RefreshSpecificDomain(QWidget *owner, store::TSessionDM &session, QString &providerName,
                               QString &domainName) override
    {
        return gui::TRefreshSpecificDomainForm::Execute(owner, session, providerName, domainName);
    }
    bool AddMachines(QWidget *owner, store::TSessionDM &session) override
    {
        return gui::TAddMachinesForm::Execute(owner, session);
    }
    bool MachineFetchFromDate(QWidget *owner, const QString &caption, qint16 &days) override
    {
        return gui::TMachineFetchFromDateForm::Execute(owner, caption, days);
    }
    bool RefreshViaIPRange(QWidget *owner, int storeKind, store::TSessionDM &session, QString &providerName,
                           QString &domainName, QString &startAddress, QString &endAddress,
                           QStringList &ignoreList) override
    {
        return gui::TRefreshViaIPRangeForm::Execute(owner, storeKind, session, providerName, domainName,
                                                    startAddress, endAddress, ignoreList);
    }
};

} // namespace

// Each call returns a new instance owned by the caller; the class holds no state, so any two
// instances behave the same.
std::unique_ptr<MainFormDialogs> defaultMainFormDialogs()
{
    return std::make_unique<DiscoveryDialogs>();
}

} // namespace quorvex::ui
