// TRefreshSpecificDomainForm ("Enumerate via Domain"): the user picks one provider and one domain
// whose computers the main window then scans. The dialog only asks; it starts nothing.
//
// Ownership and thread safety: made and destroyed by Execute on the caller's stack; the session
// data module is the caller's. GUI thread only.
#pragma once

#include "discovery/gui/ProviderDomainSelForm.h"

namespace quorvex::gui {

class TRefreshSpecificDomainForm : public TBaseProviderDomainSelForm
{
    Q_OBJECT
public:
    explicit TRefreshSpecificDomainForm(QWidget *owner = nullptr);

    // Loads the providers and evaluates the OK rule: what Execute does before showing the window.
    void prepare(store::TSessionDM &session);

    // Shows the dialog modally; on OK returns true with the texts of the two boxes. On cancel the
    // out-values are left as they were. A database error while loading raises after the window
    // is gone.
    static bool Execute(QWidget *owner, store::TSessionDM &session, QString &providerName,
                        QString &domainName);

private:
    void updateOkState();
};

} // namespace quorvex::gui
