// TMachineFetchFromDateForm: asks for a date no later than today and gives back its age in whole
// days, for the main window's "fetch computers not scanned since" commands.
//
// "Today" comes from a replaceable clock (the system date by default), so tests fix the day.
//
// Ownership and thread safety: made and destroyed by Execute on the caller's stack. GUI thread
// only; the clock is set by tests before any dialog is made.
#pragma once

#include <QDate>
#include <QDialog>
#include <functional>

class QDateEdit;
class QPushButton;

namespace quorvex::gui {

class HeaderBand;

class TMachineFetchFromDateForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMachineFetchFromDateForm(QWidget *owner = nullptr);

    QDateEdit *DateTimePicker() const { return m_picker; }
    QPushButton *btOK() const { return m_ok; }
    HeaderBand *header() const { return m_header; }
    // Whole days from the chosen date to today.
    qint16 days() const;

    // Shows the dialog under the given caption; on OK true with the age in days (0 for today). On
    // cancel days is left as it was.
    static bool Execute(QWidget *owner, const QString &caption, qint16 &days);

    // The clock the dialog takes today from; an empty function restores the system date.
    static void setToday(std::function<QDate()> today);
    static QDate today();

private:
    HeaderBand *m_header;
    QDateEdit *m_picker;
    QPushButton *m_ok;
};

} // namespace quorvex::gui
