/*
 * A small dialog picks a scan date no later than today, and days() turns it into how many days
 * before today it lies. The source of today is a replaceable static function, so the same clock
 * sets the picker's range and preset and computes the result. Execute shows the dialog centred on
 * its owner and writes days only on OK.
 */
#include "discovery/gui/MachineFetchFromDateForm.h"

#include "foundation/gui/BaseForms.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

namespace quorvex::gui {

namespace {

// A function-local static; while it is empty, today() uses the system date.
std::function<QDate()> &todaySource()
{
    static std::function<QDate()> source;
    return source;
}

constexpr int kPresetDays = 30;

} // namespace

void TMachineFetchFromDateForm::setToday(std::function<QDate()> today)
{
    todaySource() = std::move(today);
}

QDate TMachineFetchFromDateForm::today()
{
    return todaySource() ? todaySource()() : QDate::currentDate();
}

TMachineFetchFromDateForm::TMachineFetchFromDateForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
    , m_header(new HeaderBand(this))
    , m_picker(new QDateEdit(this))
    , m_ok(new QPushButton(tr("OK"), this))
{
    setObjectName(QStringLiteral("MachineFetchFromDateForm"));
    m_header->setTexts(tr("Fetch with Scan Dates "), tr("Specify scan dates."));

    const QDate now = today();
    m_picker->setObjectName(QStringLiteral("DateTimePicker"));
    m_picker->setCalendarPopup(true);
    m_picker->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
    // No future date; and none so old that its age would not fit the 16-bit result.
    m_picker->setDateRange(now.addDays(-std::numeric_limits<qint16>::max()), now);
    // The picker starts 30 days back, so accepting at once yields 30.
    m_picker->setDate(now.addDays(-kPresetDays));

    auto *label = new QLabel(tr("Scan Dates earlier than:"), this);
    label->setBuddy(m_picker);
    auto *fields = new QVBoxLayout;
    fields->setContentsMargins(16, 12, 16, 8);
    fields->addWidget(label);
    fields->addWidget(m_picker);
    fields->addStretch();

    auto *cancel = new QPushButton(tr("Cancel"), this);
    m_ok->setObjectName(QStringLiteral("btOK"));
    cancel->setObjectName(QStringLiteral("btCancel"));
    for (QPushButton *button : {m_ok, cancel})
        button->setFixedSize(75, 22);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 10);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);

    auto *headerLine = new QFrame(this);
    headerLine->setFrameShape(QFrame::HLine);
    headerLine->setFrameShadow(QFrame::Sunken);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(m_header);
    frame->addWidget(headerLine);
    frame->addLayout(fields, 1);
    frame->addLayout(buttons);
    resize(330, 190);
    m_picker->setFocus();
}

// daysTo is positive for a past date: a picked date of 1 March with today 31 March gives 30.
// today() is read again at call time.
qint16 TMachineFetchFromDateForm::days() const
{
    return qint16(m_picker->date().daysTo(today()));
}

// days is written only when the dialog is accepted; on cancel it keeps its value and false is
// returned.
bool TMachineFetchFromDateForm::Execute(QWidget *owner, const QString &caption, qint16 &days)
{
    TMachineFetchFromDateForm dialog(owner);
    dialog.setWindowTitle(caption);
    // Centres the dialog on its owner's frame; without an owner the window system places it.
    if (owner) // centred on its owner
        dialog.move(owner->frameGeometry().center() - dialog.rect().center());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    days = dialog.days();
    return true;
}

} // namespace quorvex::gui
