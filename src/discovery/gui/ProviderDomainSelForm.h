// TBaseProviderDomainSelForm: the base of every dialog that asks for a network provider and a
// domain (workgroup): the two editable combo boxes "Provider" and "Domain/Workgroup", filled from
// the computers stored in Machines. LoadProviders lists the stored providers, preselects the
// provider and domain of the current Machines row and makes sure the LAN Manager provider is
// offered; choosing a provider in its box rereads that provider's domains. Never shown by itself.
//
// Also here: UpperCaseValidator, which turns what is typed into a line edit into upper case.
//
// Ownership and thread safety: the session data module is the caller's and must outlive the
// dialog; GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QValidator>

class QComboBox;
class QFormLayout;

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::gui {

// Forces typed (and pasted) text to upper case, character by character, so the length and the
// cursor stay where they were.
class UpperCaseValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};

class TBaseProviderDomainSelForm : public TZulBaseDialogForm
{
    Q_OBJECT
public:
    explicit TBaseProviderDomainSelForm(QWidget *owner = nullptr);

    // Set by the opening operation before the window is shown.
    void setSessionDM(store::TSessionDM *session) { m_session = session; }
    store::TSessionDM *SessionDM() const { return m_session; }

    QComboBox *cbProvider() const { return m_provider; }
    QComboBox *cbDomain() const { return m_domain; }

    // Fills the provider box from the stored computers, preselects the current computer's provider
    // and domain, and adds (and, with an empty box, selects) the LAN Manager provider when the
    // list lacks it.
    void LoadProviders();
    // Empties the domain box and lists the domains stored under that provider.
    void LoadDomains(const QString &providerName);

Q_SIGNALS:
    // The domain box's text changed (typed, chosen or set).
    void domainTextChanged(const QString &text);

protected:
    // The domain box turns what is typed into upper case.
    void setDomainUpperCase();
    // The rows of the two boxes; descendants add their own rows below.
    QFormLayout *selectionLayout() const { return m_selection; }

private:
    store::TSessionDM *m_session = nullptr;
    QComboBox *m_provider;
    QComboBox *m_domain;
    QFormLayout *m_selection;
};

} // namespace quorvex::gui
