// TAdvancedFindForm: the event list window that finds events by their fields: event ID range,
// type, category, source, machine source, user SID, log, date and time ranges and the message
// (contains, begins with, ends with, or has the words, from the full-text index). Find builds
// one statement over Events with every typed value bound as a parameter and shows its rows
// grouped by computer; Reset (also run at every showing) empties the fields. Several windows can
// be open at once, each with its own query.
//
// The four pick lists are filled on their first drop-down from the stored values, off the GUI
// thread; a fill that found values is kept for the life of the window, an empty one is tried again
// at the next drop-down.
//
// Ownership and thread safety: as TBaseEventsForm; GUI thread only.
#pragma once

#include "store/AdvancedFindQuery.h"
#include "ui/BaseEventsForm.h"

#include <QComboBox>
#include <QHash>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace quorvex::ui {

// A combo box whose list is filled when it first drops down.
class TFindPickList : public QComboBox
{
    Q_OBJECT
public:
    TFindPickList(store::PickListColumn column, QWidget *parent = nullptr);
    store::PickListColumn column() const { return m_column; }
    bool filled() const { return m_filled; }
    // The fills asked for so far.
    int fillCount() const { return m_fills; }
    void setValues(const QStringList &values);
    void showPopup() override;
    // The chosen or typed value; empty for none.
    QString value() const;

Q_SIGNALS:
    void fillWanted(TFindPickList *list);

private:
    store::PickListColumn m_column;
    bool m_filled = false;
    bool m_filling = false;
    int m_fills = 0;
};

class TAdvancedFindForm : public TBaseEventsForm
{
    Q_OBJECT
public:
    TAdvancedFindForm(QWidget *owner, const QString &databaseFile);

    QSpinBox *seEventIDFrom;
    QSpinBox *seEventIDTo;
    QComboBox *ieEventType;
    TFindPickList *peEventCategory;
    TFindPickList *peEventSource;
    TFindPickList *peComputerSource;
    TFindPickList *peUserID;
    QComboBox *lcLogFile;
    QCheckBox *ckGeneratedDate;
    QDateEdit *deFromGeneratedDate;
    QDateEdit *deToGeneratedDate;
    QCheckBox *ckGeneratedTime;
    QTimeEdit *teFromGeneratedTime;
    QTimeEdit *teToGeneratedTime;
    QComboBox *leMessageSearchType;
    QLineEdit *edMessage;
    QPushButton *btFind;
    QPushButton *btReset;

    // The search fields as criteria of the query.
    store::AdvancedFindCriteria criteria() const;

public Q_SLOTS:
    void Find();
    void Reset();

protected:
    void AfterShow() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildSearchPanel();
    void loadLogs();
    void fillPickList(TFindPickList *list);
    void onListReady(quint64 generation, const QStringList &values, const QString &error);
    void findEnded();

    QHash<quint64, TFindPickList *> m_fills; // fills under way, by generation
    bool m_finding = false;
};

} // namespace quorvex::ui
