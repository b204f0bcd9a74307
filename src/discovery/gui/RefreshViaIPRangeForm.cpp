/*
 * Builds the IP-range dialog: the base's provider and domain boxes, two rows of four number boxes
 * for From and To, and an ignore row with a sorted list. updateOkState enables OK once From and To
 * each have a nonzero sum. updateActionStates enables the groups and the Add/Delete actions only
 * while a provider and a domain are both named. Execute refuses unsupported store kinds before
 * building anything, and on accept turns the boxes into dotted text with addressText.
 */
#include "discovery/gui/RefreshViaIPRangeForm.h"

#include "foundation/LogZul.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace quorvex::gui {

namespace {

int sumOf(const TRefreshViaIPRangeForm::Segments &segments)
{
    int sum = 0;
    for (const IpNumberBox *box : segments)
        sum += box->value();
    return sum;
}

} // namespace

IpNumberBox::IpNumberBox(QWidget *parent)
    : QLineEdit(QStringLiteral("0"), parent)
{
    // The pattern's "*" lets the box be empty, which value() reads as 0.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    setAlignment(Qt::AlignRight);
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
}

void IpNumberBox::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    if (typed == QLatin1String(".")) {
        focusNextChild(); // on to the next number, without typing the dot
        return;
    }
    // With three digits and nothing selected, a typed digit is dropped: "192" followed by "1"
    // stays "192". Selecting the text first lets the digit replace it.
    if (typed.size() == 1 && typed[0].isDigit() && text().size() >= 3 && !hasSelectedText())
        return;
    QLineEdit::keyPressEvent(event);
}

TRefreshViaIPRangeForm::TRefreshViaIPRangeForm(QWidget *owner)
    : TBaseProviderDomainSelForm(owner)
    , aiAddIgnoreIP(new QAction(style()->standardIcon(QStyle::SP_ArrowDown), tr("&Add"), this))
    , aiDeleteIgnoredIP(new QAction(style()->standardIcon(QStyle::SP_TrashIcon), tr("&Delete"), this))
    , m_fromLabel(new QLabel(tr("From:"), this))
    , m_toLabel(new QLabel(tr("To:"), this))
    , m_rangeGroup(new QGroupBox(tr("IP Range"), this))
    , m_ignoreGroup(new QGroupBox(tr("IPs to Ignore"), this))
    , m_ignoreList(new QListWidget(this))
{
    setObjectName(QStringLiteral("RefreshViaIPRangeForm"));
    setHeader(tr("Enumerate via IP-Range"), tr("Enumerate via IP-Range"),
              tr("Fetch cmoputers in network from a range of ip-addresses."));
    setDomainUpperCase();
    resize(430, 480);

    m_rangeGroup->setObjectName(QStringLiteral("grpIPRange"));
    auto *range = new QGridLayout(m_rangeGroup);
    // addressRow puts the label in column 0, the boxes in columns 1, 3, 5 and 7, the dots in 2, 4
    // and 6, and stretches column 8.
    m_from = addressRow(range, 0, m_fromLabel, QStringLiteral("FromSegment"));
    m_to = addressRow(range, 1, m_toLabel, QStringLiteral("ToSegment"));

    m_ignoreGroup->setObjectName(QStringLiteral("grpIgnore"));
    auto *ignore = new QGridLayout(m_ignoreGroup);
    // No label here; column 0 stays empty and is widened below so the boxes line up with From and
    // To.
    m_ignore = addressRow(ignore, 0, nullptr, QStringLiteral("IgnoreSegment"));
    aiAddIgnoreIP->setObjectName(QStringLiteral("aiAddIgnoreIP"));
    aiAddIgnoreIP->setToolTip(tr("Add the address to the list"));
    aiDeleteIgnoredIP->setObjectName(QStringLiteral("aiDeleteIgnoredIP"));
    aiDeleteIgnoredIP->setToolTip(tr("Remove the selected address"));
    // The grid already has columns 0 to 8, so the buttons go in 9 and 10, column 11 stretches, and
    // the list spans all 12 columns.
    int column = ignore->columnCount();
    for (QAction *action : {aiAddIgnoreIP, aiDeleteIgnoredIP}) {
        auto *button = new QToolButton(m_ignoreGroup);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        ignore->addWidget(button, 0, column++);
    }
    ignore->setColumnStretch(column, 1);
    m_ignoreList->setObjectName(QStringLiteral("IPListToIgnore"));
    m_ignoreList->setSortingEnabled(true);
    m_ignoreList->setSelectionMode(QAbstractItemView::SingleSelection);
    ignore->addWidget(m_ignoreList, 1, 0, 1, column + 1);

    // The ignore row lines up with the From and To rows.
    const int labelWidth = std::max(m_fromLabel->sizeHint().width(), m_toLabel->sizeHint().width());
    range->setColumnMinimumWidth(0, labelWidth);
    ignore->setColumnMinimumWidth(0, labelWidth);
    clientLayout()->addWidget(m_rangeGroup);
    clientLayout()->addWidget(m_ignoreGroup, 1);
    clientLayout()->addSpacing(8); // keeps the group's frame clear of the button band

    // A duplicate address raises in addIgnoreAddress; it is caught here so the dialog stays open.
    connect(aiAddIgnoreIP, &QAction::triggered, this, [this] {
        try {
            addIgnoreAddress();
        } catch (const std::exception &error) {
            ApplicationHandleException(this, error);
        }
    });
    connect(aiDeleteIgnoredIP, &QAction::triggered, this, &TRefreshViaIPRangeForm::deleteIgnoredAddress);

    // The From and To boxes feed only the OK rule; the ignore boxes, both name boxes and the list
    // selection feed the action rule.
    for (const Segments *row : {&m_from, &m_to})
        for (IpNumberBox *box : *row)
            connect(box, &QLineEdit::textChanged, this, &TRefreshViaIPRangeForm::updateOkState);
    for (IpNumberBox *box : m_ignore)
        connect(box, &QLineEdit::textChanged, this, &TRefreshViaIPRangeForm::updateActionStates);
    connect(cbProvider(), &QComboBox::editTextChanged, this, &TRefreshViaIPRangeForm::updateActionStates);
    connect(this, &TBaseProviderDomainSelForm::domainTextChanged, this,
            &TRefreshViaIPRangeForm::updateActionStates);
    connect(m_ignoreList, &QListWidget::itemSelectionChanged, this,
            &TRefreshViaIPRangeForm::updateActionStates);
    // Every box starts at "0", so OK starts disabled, and the groups stay disabled until a
    // provider and a domain are named.
    updateOkState();
    updateActionStates();
}

TRefreshViaIPRangeForm::Segments TRefreshViaIPRangeForm::addressRow(QGridLayout *grid, int row, QLabel *label,
                                                                    const QString &namePrefix)
{
    Segments segments{};
    if (label)
        grid->addWidget(label, row, 0);
    for (int i = 0; i < 4; ++i) {
        segments[i] = new IpNumberBox(this);
        segments[i]->setObjectName(namePrefix + QString::number(i + 1));
        grid->addWidget(segments[i], row, 1 + 2 * i);
        if (i < 3)
            grid->addWidget(new QLabel(QStringLiteral("."), this), row, 2 + 2 * i);
    }
    grid->setColumnStretch(8, 1);
    return segments;
}

void TRefreshViaIPRangeForm::prepare(store::TSessionDM &session)
{
    setSessionDM(&session);
    LoadProviders();
    // Rerun because LoadProviders may preselect names that enable the groups; the address boxes
    // are untouched, so the OK rule needs no new evaluation.
    updateActionStates();
}

QString TRefreshViaIPRangeForm::addressText(const Segments &segments)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(segments[0]->value())
        .arg(segments[1]->value())
        .arg(segments[2]->value())
        .arg(segments[3]->value());
}

void TRefreshViaIPRangeForm::updateOkState()
{
    // Only checks for nonzero addresses; a From address above To is still accepted.
    btOK()->setEnabled(sumOf(m_from) != 0 && sumOf(m_to) != 0);
}

void TRefreshViaIPRangeForm::updateActionStates()
{
    const bool named = !cbProvider()->currentText().isEmpty() && !cbDomain()->currentText().isEmpty();
    for (QWidget *part :
         std::initializer_list<QWidget *>{m_fromLabel, m_toLabel, m_rangeGroup, m_ignoreGroup})
        part->setEnabled(named);
    aiDeleteIgnoredIP->setEnabled(named && !m_ignoreList->selectedItems().isEmpty());
    aiAddIgnoreIP->setEnabled(named && sumOf(m_ignore) != 0);
}

void TRefreshViaIPRangeForm::addIgnoreAddress()
{
    const QString address = addressText(m_ignore);
    // The check compares normalised dotted text, so "010" in a box matches a listed "10".
    if (!m_ignoreList->findItems(address, Qt::MatchExactly).isEmpty())
        RaiseError(QStringLiteral("Dulicate IP Addresses not allowed"));
    m_ignoreList->addItem(address);
    // Reset and refocus so the next address can be typed at once.
    for (IpNumberBox *box : m_ignore)
        box->setValue(0);
    m_ignore[0]->setFocus();
    updateActionStates();
}

void TRefreshViaIPRangeForm::deleteIgnoredAddress()
{
    const QList<QListWidgetItem *> selected = m_ignoreList->selectedItems();
    // takeItem hands the item over to the caller, and the unique_ptr deletes it at the end of each
    // pass.
    for (QListWidgetItem *item : selected)
        const std::unique_ptr<QListWidgetItem> removed(m_ignoreList->takeItem(m_ignoreList->row(item)));
    // Nothing is selected afterwards: a second Delete must not take the next entry unasked.
    m_ignoreList->setCurrentRow(-1);
    m_ignoreList->clearSelection();
    updateActionStates();
}

QStringList TRefreshViaIPRangeForm::ignoreAddresses() const
{
    QStringList addresses;
    // Taken in list order, which is the sorted text order.
    for (int i = 0; i < m_ignoreList->count(); ++i)
        addresses << m_ignoreList->item(i)->text();
    return addresses;
}

bool TRefreshViaIPRangeForm::Execute(QWidget *owner, int storeKind, store::TSessionDM &session,
                                     QString &providerName, QString &domainName, QString &startAddress,
                                     QString &endAddress, QStringList &ignoreList)
{
    // Checked before any window is built, so an unsupported kind shows nothing.
    if (storeKind != 0 && storeKind != 2)
        RaiseError(QStringLiteral("StoreKind not yet supported"));
    TRefreshViaIPRangeForm dialog(owner);
    dialog.prepare(session);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    providerName = dialog.cbProvider()->currentText();
    domainName = dialog.cbDomain()->currentText();
    startAddress = addressText(dialog.m_from);
    endAddress = addressText(dialog.m_to);
    ignoreList = dialog.ignoreAddresses();
    return true;
}

} // namespace quorvex::gui
