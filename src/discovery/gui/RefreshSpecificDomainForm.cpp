/*
 * Builds the "Enumerate via Domain" dialog on the provider/domain base and enables OK only while
 * both boxes hold text. Execute creates the dialog on the stack and loads the providers through
 * prepare. It copies the two texts out only when the dialog is accepted.
 */
#include "discovery/gui/RefreshSpecificDomainForm.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex::gui {

TRefreshSpecificDomainForm::TRefreshSpecificDomainForm(QWidget *owner)
    : TBaseProviderDomainSelForm(owner)
{
    setObjectName(QStringLiteral("RefreshSpecificDomainForm"));
    setHeader(tr("Enumerate via Domain"), tr("Enumerate via Domain"), tr("Scan computers from a domain."));
    setDomainUpperCase();
    clientLayout()->addStretch();
    // Only changes to the domain text rerun the rule; choosing a provider reaches it through
    // LoadDomains clearing the domain box.
    connect(this, &TBaseProviderDomainSelForm::domainTextChanged, this,
            &TRefreshSpecificDomainForm::updateOkState);
}

void TRefreshSpecificDomainForm::updateOkState()
{
    btOK()->setEnabled(!cbProvider()->currentText().isEmpty() && !cbDomain()->currentText().isEmpty());
}

void TRefreshSpecificDomainForm::prepare(store::TSessionDM &session)
{
    setSessionDM(&session);
    LoadProviders();
    // Evaluated once after loading, so OK is right even when loading changed no domain text.
    updateOkState();
}

bool TRefreshSpecificDomainForm::Execute(QWidget *owner, store::TSessionDM &session, QString &providerName,
                                         QString &domainName)
{
    TRefreshSpecificDomainForm dialog(owner);
    dialog.prepare(session);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    providerName = dialog.cbProvider()->currentText();
    domainName = dialog.cbDomain()->currentText();
    return true;
}

} // namespace quorvex::gui
