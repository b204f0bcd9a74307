#include "discovery/gui/ProviderDomainSelForm.h"

#include "discovery/EnumNet.h"
#include "store/SessionDM.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSqlQuery>
#include <QVBoxLayout>

namespace quorvex::gui {

QValidator::State UpperCaseValidator::validate(QString &input, int &) const
{
    for (QChar &c : input)
        c = c.toUpper();
    return Acceptable;
}

TBaseProviderDomainSelForm::TBaseProviderDomainSelForm(QWidget *owner)
    : TZulBaseDialogForm(owner)
    , m_provider(new QComboBox(this))
    , m_domain(new QComboBox(this))
    , m_selection(new QFormLayout)
{
    m_provider->setObjectName(QStringLiteral("cbProvider"));
    m_domain->setObjectName(QStringLiteral("cbDomain"));
    for (QComboBox *box : {m_provider, m_domain}) {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert); // typed names are not added to the lists
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(20);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    m_selection->addRow(tr("Provider"), m_provider);
    m_selection->addRow(tr("Domain/Workgroup"), m_domain);
    m_selection->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    clientLayout()->addLayout(m_selection);
    m_provider->setFocus(); // taken when the window is first activated

    // Choosing a provider from its list rereads the domains; typing in the box does not.
    connect(m_provider, &QComboBox::activated, this, [this] {
        try {
            LoadDomains(m_provider->currentText());
        } catch (const std::exception &error) {
            ApplicationHandleException(this, error);
        }
    });
    connect(m_domain, &QComboBox::currentTextChanged, this, &TBaseProviderDomainSelForm::domainTextChanged);
}

void TBaseProviderDomainSelForm::setDomainUpperCase()
{
    m_domain->lineEdit()->setValidator(new UpperCaseValidator(m_domain));
}

void TBaseProviderDomainSelForm::LoadProviders()
{
    {
        QSqlQuery providers = m_session->QueryProviders();
        while (providers.next())
            m_provider->addItem(providers.value(0).toString());
    }
    // The first name added became current; the box starts empty unless a computer is current.
    m_provider->setCurrentIndex(-1);
    m_provider->clearEditText();
    store::Table &machines = m_session->tbMachines();
    if (!machines.isEmpty()) {
        // The row the main window last positioned the table on.
        m_provider->setCurrentText(machines.value(QStringLiteral("ProviderName")).toString());
        LoadDomains(m_provider->currentText());
        m_domain->setCurrentText(machines.value(QStringLiteral("DomainName")).toString());
    }
    const QString lanMan = discovery::LanManProviderName();
    if (m_provider->findText(lanMan, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
        m_provider->addItem(lanMan);
        if (m_provider->currentText().isEmpty())
            m_provider->setCurrentIndex(m_provider->count() - 1);
    }
}

void TBaseProviderDomainSelForm::LoadDomains(const QString &providerName)
{
    m_domain->clear();
    m_domain->clearEditText();
    QSqlQuery domains = m_session->QueryDomains(providerName);
    while (domains.next())
        m_domain->addItem(domains.value(0).toString());
    // Filling the list must not preselect its first entry: the box stays empty until chosen.
    m_domain->setCurrentIndex(-1);
    m_domain->clearEditText();
}

} // namespace quorvex::gui
