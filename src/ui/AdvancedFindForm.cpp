/*
 * Builds the Advanced Find window and its pick lists, which are filled on demand. A TFindPickList
 * emits fillWanted on its first drop-down; the form hands that column's statement to the grid
 * query's listValues, keeps the returned generation in m_fills, and onListReady passes the values
 * back to the list that asked. Find turns the fields into AdvancedFindCriteria, builds the
 * statement and opens the grid; the grid's loaded or failed signal then ends the search through
 * findEnded. m_finding guards those handlers, so signals from other grid loads are ignored. Reset
 * empties the fields, reloads the logs and runs at every showing.
 */
#include "ui/AdvancedFindForm.h"

#include "foundation/Exception.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"
#include "store/QueryConnection.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

// Item 0 of every pick list; value() maps it to empty, which means no condition on that field.
const QString kAll = QStringLiteral("[ALL]");

} // namespace

TFindPickList::TFindPickList(store::PickListColumn column, QWidget *parent)
    : QComboBox(parent)
    , m_column(column)
{
    // Editable so the user can type a value that is not in the list. NoInsert keeps typed text
    // from becoming an item, and index -1 with empty text starts the box with no condition.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    addItem(kAll);
    setCurrentIndex(-1);
    setEditText({});
    // "[ALL]" means no condition.
    connect(this, &QComboBox::activated, this, [this](int index) {
        // Choosing "[ALL]" empties the box rather than leaving the marker shown.
        if (index == 0) {
            setCurrentIndex(-1);
            setEditText({});
        }
    });
}

void TFindPickList::showPopup()
{
    // m_filling blocks a second request while one is under way, and m_filled blocks requests once
    // values have arrived. The popup opens at once with whatever the list holds, possibly only
    // "[ALL]"; the values appear when setValues runs later.
    if (!m_filled && !m_filling) {
        m_filling = true;
        // Counts requests, as reported by fillCount.
        ++m_fills;
        Q_EMIT fillWanted(this);
    }
    QComboBox::showPopup();
}

void TFindPickList::setValues(const QStringList &values)
{
    // Cleared even for an empty answer, so the next drop-down asks again.
    m_filling = false;
    if (values.isEmpty())
        return; // tried again at the next drop-down
    // The text is saved and signals are blocked, so clearing and refilling emit no index changes
    // and the user's text survives. For example, "Disk" typed before the fill still reads "Disk"
    // afterwards.
    const QString text = currentText();
    const QSignalBlocker quiet(this);
    clear();
    addItem(kAll);
    for (const QString &value : values)
        if (!value.isEmpty()) // a stored null or empty value is no choice
            addItem(value);
    // Index -1 followed by setEditText restores the text without selecting any item.
    setCurrentIndex(-1);
    setEditText(text);
    m_filled = true;
}

QString TFindPickList::value() const
{
    const QString text = currentText();
    // Typing "[ALL]" by hand also counts as no condition.
    return text == kAll ? QString() : text;
}

TAdvancedFindForm::TAdvancedFindForm(QWidget *owner, const QString &databaseFile)
    : TBaseEventsForm(owner, databaseFile)
{
    setObjectName(QStringLiteral("AdvancedFindForm"));
    setWindowTitle(tr("Advanced Find"));
    header()->setTexts(tr("Advanced Find"), tr("Find any eventlog within our advanced find dialog."));
    header()->show();
    searchArea()->addWidget(buildSearchPanel());
    Grid()->setEmptyText(tr("No events match the search."));
    // Pick-list values come back through the same query object that loads the grid.
    connect(&Grid()->query(), &store::GridQuery::listReady, this, &TAdvancedFindForm::onListReady);
    connect(Grid(), &gui::TZulDbGrid::loaded, this, [this](qint64 rows) {
        if (!m_finding)
            return;
        // Rows are grouped, so every group is opened to show its events.
        Grid()->expandAll();
        setRecordCount(rows);
        findEnded();
    });
    connect(Grid(), &gui::TZulDbGrid::failed, this, [this](const QString &error) {
        if (!m_finding)
            return;
        findEnded();
        gui::ApplicationHandleException(this, Exception(error));
    });
    resize(1000, 720);
    // Centres the window over its owner.
    if (owner)
        move(owner->geometry().center() - rect().center());
}

QWidget *TAdvancedFindForm::buildSearchPanel()
{
    auto *panel = new QGroupBox(this);
    panel->setObjectName(QStringLiteral("pnlSearch"));
    auto *grid = new QGridLayout(panel);
    grid->setHorizontalSpacing(8);

    seEventIDFrom = new QSpinBox(panel);
    seEventIDTo = new QSpinBox(panel);
    for (QSpinBox *box : {seEventIDFrom, seEventIDTo}) {
        box->setRange(0, 65535);
        box->setMinimumWidth(80);
    }
    seEventIDFrom->setObjectName(QStringLiteral("seEventIDFrom"));
    seEventIDTo->setObjectName(QStringLiteral("seEventIDTo"));
    ieEventType = new QComboBox(panel);
    ieEventType->setObjectName(QStringLiteral("ieEventType"));
    for (const store::EventTypeChoice &choice : store::eventTypeChoices())
        ieEventType->addItem(choice.text, choice.value);
    peEventCategory = new TFindPickList(store::PickListColumn::EventCategory, panel);
    peEventCategory->setObjectName(QStringLiteral("peEventCategory"));
    peEventSource = new TFindPickList(store::PickListColumn::SourceName, panel);
    peEventSource->setObjectName(QStringLiteral("peEventSource"));
    peComputerSource = new TFindPickList(store::PickListColumn::ComputerSource, panel);
    peComputerSource->setObjectName(QStringLiteral("peComputerSource"));
    peUserID = new TFindPickList(store::PickListColumn::UserSid, panel);
    peUserID->setObjectName(QStringLiteral("peUserID"));
    lcLogFile = new QComboBox(panel);
    lcLogFile->setObjectName(QStringLiteral("lcLogFile"));
    lcLogFile->setToolTip(tr("Select a Event Log or CTRL+DEL for all Event Logs"));
    lcLogFile->setStatusTip(lcLogFile->toolTip());
    // The filter catches Ctrl+Del to clear the log choice; see eventFilter.
    lcLogFile->installEventFilter(this);

    ckGeneratedDate = new QCheckBox(tr("Generated Date"), panel);
    ckGeneratedDate->setObjectName(QStringLiteral("ckGeneratedDate"));
    deFromGeneratedDate = new QDateEdit(panel);
    deFromGeneratedDate->setObjectName(QStringLiteral("deFromGeneratedDate"));
    deToGeneratedDate = new QDateEdit(panel);
    deToGeneratedDate->setObjectName(QStringLiteral("deToGeneratedDate"));
    for (QDateEdit *edit : {deFromGeneratedDate, deToGeneratedDate}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    ckGeneratedTime = new QCheckBox(tr("Generated Time"), panel);
    ckGeneratedTime->setObjectName(QStringLiteral("ckGeneratedTime"));
    teFromGeneratedTime = new QTimeEdit(panel);
    teFromGeneratedTime->setObjectName(QStringLiteral("teFromGeneratedTime"));
    teToGeneratedTime = new QTimeEdit(panel);
    teToGeneratedTime->setObjectName(QStringLiteral("teToGeneratedTime"));
    for (QTimeEdit *edit : {teFromGeneratedTime, teToGeneratedTime})
        edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));

    leMessageSearchType = new QComboBox(panel);
    leMessageSearchType->setObjectName(QStringLiteral("leMessageSearchType"));
    // criteria() casts the chosen index straight to MessageMatch, so these texts must come in the
    // order of that type's values.
    leMessageSearchType->addItems(store::messageMatchTexts());
    edMessage = new QLineEdit(panel);
    edMessage->setObjectName(QStringLiteral("edMessage"));
    edMessage->setClearButtonEnabled(true);

    btFind = new QPushButton(tr("Find"), panel);
    btFind->setObjectName(QStringLiteral("btFind"));
    btFind->setDefault(true);
    btReset = new QPushButton(tr("Reset"), panel);
    btReset->setObjectName(QStringLiteral("btReset"));

    auto label = [panel](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, panel);
        l->setBuddy(buddy);
        return l;
    };
    auto pair = [panel](QWidget *from, const QString &middle, QWidget *to) {
        auto *box = new QWidget(panel);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(from, 1);
        row->addWidget(new QLabel(middle, box));
        row->addWidget(to, 1);
        return box;
    };
    grid->addWidget(label(tr("Event ID"), seEventIDFrom), 0, 0);
    grid->addWidget(pair(seEventIDFrom, tr("to"), seEventIDTo), 0, 1);
    grid->addWidget(label(tr("Event Type"), ieEventType), 0, 2);
    grid->addWidget(ieEventType, 0, 3);
    grid->addWidget(label(tr("Event Category"), peEventCategory), 1, 0);
    grid->addWidget(peEventCategory, 1, 1);
    grid->addWidget(label(tr("Source"), peEventSource), 1, 2);
    grid->addWidget(peEventSource, 1, 3);
    grid->addWidget(label(tr("Machine Source"), peComputerSource), 2, 0);
    grid->addWidget(peComputerSource, 2, 1);
    grid->addWidget(label(tr("User SID"), peUserID), 2, 2);
    grid->addWidget(peUserID, 2, 3);
    grid->addWidget(label(tr("Log File"), lcLogFile), 3, 0);
    grid->addWidget(lcLogFile, 3, 1);
    grid->addWidget(ckGeneratedDate, 4, 0);
    // "between <from> and <to>"
    auto *dates = new QWidget(panel);
    auto *dateRow = new QHBoxLayout(dates);
    dateRow->setContentsMargins(0, 0, 0, 0);
    dateRow->addWidget(new QLabel(tr("between"), dates));
    dateRow->addWidget(deFromGeneratedDate, 1);
    dateRow->addWidget(new QLabel(tr("and"), dates));
    dateRow->addWidget(deToGeneratedDate, 1);
    grid->addWidget(dates, 4, 1);
    grid->addWidget(ckGeneratedTime, 4, 2);
    auto *times = new QWidget(panel);
    auto *timeRow = new QHBoxLayout(times);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->addWidget(new QLabel(tr("between"), times));
    timeRow->addWidget(teFromGeneratedTime, 1);
    timeRow->addWidget(new QLabel(tr("and"), times));
    timeRow->addWidget(teToGeneratedTime, 1);
    grid->addWidget(times, 4, 3);
    grid->addWidget(label(tr("Message"), edMessage), 5, 0);
    auto *message = new QWidget(panel);
    auto *messageRow = new QHBoxLayout(message);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->addWidget(leMessageSearchType);
    messageRow->addWidget(edMessage, 1);
    grid->addWidget(message, 5, 1, 1, 3);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(btFind);
    buttons->addWidget(btReset);
    buttons->addStretch();
    // The Find and Reset buttons span rows 0 to 3 in column 4.
    grid->addLayout(buttons, 0, 4, 4, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // A choice whose data is 0 empties the selection, and criteria() then sends 0 as the event
    // type.
    connect(ieEventType, &QComboBox::activated, this, [this](int index) {
        if (ieEventType->itemData(index).toInt() == 0)
            ieEventType->setCurrentIndex(-1);
    });
    for (TFindPickList *list : {peEventCategory, peEventSource, peComputerSource, peUserID})
        connect(list, &TFindPickList::fillWanted, this, &TAdvancedFindForm::fillPickList);
    // Editing From raises To's minimum and sets To to the same value. For example, From 100 makes
    // To 100 with a minimum of 100, and the user then widens To. Reset lowers the minimum back to
    // 0.
    connect(seEventIDFrom, &QSpinBox::editingFinished, this, [this] {
        seEventIDTo->setMinimum(seEventIDFrom->value());
        seEventIDTo->setValue(seEventIDFrom->value());
    });
    // To follows From, so a one-day range needs only one edit; the time pair below works the same
    // way.
    connect(deFromGeneratedDate, &QDateEdit::editingFinished, this,
            [this] { deToGeneratedDate->setDate(deFromGeneratedDate->date()); });
    connect(teFromGeneratedTime, &QTimeEdit::editingFinished, this,
            [this] { teToGeneratedTime->setTime(teFromGeneratedTime->time()); });
    connect(ckGeneratedDate, &QCheckBox::toggled, this, [this](bool on) {
        deFromGeneratedDate->setEnabled(on);
        deToGeneratedDate->setEnabled(on);
    });
    connect(ckGeneratedTime, &QCheckBox::toggled, this, [this](bool on) {
        teFromGeneratedTime->setEnabled(on);
        teToGeneratedTime->setEnabled(on);
    });
    // textEdited fires only on user edits, so clear() in Reset never brings up this warning.
    connect(edMessage, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text.contains(u'%'))
            gui::ZulMessageDlg(tr("The Percent character \"%\" is not allowed"), gui::TMsgDlgType::mtWarning,
                               gui::mbOK, 0, tr("Invalid Character"), -1, nullptr, 0);
    });
    connect(btFind, &QPushButton::clicked, this, &TAdvancedFindForm::Find);
    connect(btReset, &QPushButton::clicked, this, &TAdvancedFindForm::Reset);
    // The checkboxes start unchecked, and toggled fires only on a change, so the edits are
    // disabled by hand here.
    deFromGeneratedDate->setEnabled(false);
    deToGeneratedDate->setEnabled(false);
    teFromGeneratedTime->setEnabled(false);
    teToGeneratedTime->setEnabled(false);
    return panel;
}

void TAdvancedFindForm::loadLogs()
{
    // The logs are few: read them at once.
    const QVariant chosen = lcLogFile->currentData();
    lcLogFile->clear();
    try {
        store::QueryConnection connection(databaseFile());
        connection.open();
        QSqlQuery query(connection.database());
        // If the statement fails, the list stays empty and nothing is selected.
        if (!connection.run(query, QStringLiteral("SELECT ID, LogName FROM EventLogs ORDER BY LogName")))
            return;
        while (query.next())
            lcLogFile->addItem(query.value(1).toString(), query.value(0));
    } catch (const std::exception &) {
        // No database yet: no logs to choose from; Find says what is wrong.
    }
    // findData returns -1 when the remembered log is gone, which leaves no selection.
    lcLogFile->setCurrentIndex(chosen.isValid() ? lcLogFile->findData(chosen) : -1);
}

bool TAdvancedFindForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lcLogFile && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Only Ctrl with no other modifier counts; returning true consumes the key, so the combo
        // box never sees it.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
            lcLogFile->setCurrentIndex(-1);
            return true;
        }
    }
    return TBaseEventsForm::eventFilter(watched, event);
}

void TAdvancedFindForm::fillPickList(TFindPickList *list)
{
    // Keyed by generation, so several lists can be filling at the same time.
    m_fills.insert(Grid()->query().listValues(store::pickListStatement(list->column())), list);
}

void TAdvancedFindForm::onListReady(quint64 generation, const QStringList &values, const QString &)
{
    // take removes the entry. A generation this form did not ask for gives null and is ignored. An
    // error leaves values empty, so the list asks again at its next drop-down.
    TFindPickList *list = m_fills.take(generation);
    if (list)
        list->setValues(values);
}

store::AdvancedFindCriteria TAdvancedFindForm::criteria() const
{
    store::AdvancedFindCriteria c;
    c.eventIdFrom = seEventIDFrom->value();
    c.eventIdTo = seEventIDTo->value();
    // The log ID is set only when a log is chosen; otherwise the criteria keep their default.
    if (lcLogFile->currentIndex() >= 0)
        c.eventLogId = lcLogFile->currentData().toLongLong();
    c.eventType = ieEventType->currentIndex() >= 0 ? ieEventType->currentData().toInt() : 0;
    c.eventCategory = peEventCategory->value();
    c.sourceName = peEventSource->value();
    c.computerSource = peComputerSource->value();
    c.userSid = peUserID->value();
    c.checkDate = ckGeneratedDate->isChecked();
    c.dateFrom = deFromGeneratedDate->date();
    c.dateTo = deToGeneratedDate->date();
    c.checkTime = ckGeneratedTime->isChecked();
    c.timeFrom = teFromGeneratedTime->time();
    c.timeTo = teToGeneratedTime->time();
    // No selection, index -1, is taken as the first match type.
    c.messageMatch = store::MessageMatch(std::max(0, leMessageSearchType->currentIndex()));
    c.message = edMessage->text();
    return c;
}

void TAdvancedFindForm::Find()
{
    // The previous results are closed before the new statement is built.
    Grid()->close();
    // Both buttons stay disabled until findEnded. If building the query throws, the catch
    // re-enables them, because no loaded or failed signal will come.
    btFind->setEnabled(false);
    btReset->setEnabled(false);
    try {
        const store::BuiltQuery query = store::buildAdvancedFindQuery(criteria());
        // The wait cursor and m_finding are set only once the query is built, and findEnded undoes
        // both. m_finding is set before open, so the grid's signal is handled whenever it comes.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_finding = true;
        Grid()->open(query.sql, query.params);
    } catch (const std::exception &error) {
        btFind->setEnabled(true);
        btReset->setEnabled(true);
        gui::ApplicationHandleException(this, error);
    }
}

// Called once per search, so the single setOverrideCursor in Find is matched by exactly one
// restore.
void TAdvancedFindForm::findEnded()
{
    m_finding = false;
    progressPane()->setValue(0);
    progressPane()->setTextVisible(false);
    QApplication::restoreOverrideCursor();
    btFind->setEnabled(true);
    btReset->setEnabled(true);
    UpdateActionStates();
}

void TAdvancedFindForm::Reset()
{
    // A search still running is ended first, so the cursor is restored and the buttons are enabled
    // before the grid closes.
    if (m_finding)
        findEnded();
    Grid()->close();
    // The minimum is lowered before the values are set; otherwise To could not return to 0 after
    // From had raised its minimum.
    seEventIDTo->setMinimum(0);
    seEventIDFrom->setValue(0);
    seEventIDTo->setValue(0);
    // The reload picks up logs added since the last showing; the selection that loadLogs restores
    // is dropped on the next line.
    loadLogs();
    lcLogFile->setCurrentIndex(-1);
    ieEventType->setCurrentIndex(-1);
    for (TFindPickList *list : {peEventCategory, peEventSource, peComputerSource, peUserID}) {
        list->setCurrentIndex(-1);
        list->setEditText({});
    }
    edMessage->clear();
    ckGeneratedDate->setChecked(false);
    // The dates and times get current values even while their edits are disabled, so turning a
    // checkbox on starts from now.
    deFromGeneratedDate->setDate(QDate::currentDate());
    deToGeneratedDate->setDate(QDate::currentDate());
    ckGeneratedTime->setChecked(false);
    teFromGeneratedTime->setTime(QTime::currentTime());
    teToGeneratedTime->setTime(QTime::currentTime());
    leMessageSearchType->setCurrentIndex(0);
    setRecordCount(0);
    UpdateActionStates();
}

void TAdvancedFindForm::AfterShow()
{
    TBaseEventsForm::AfterShow();
    // Every showing starts from empty fields and a freshly loaded log list.
    Reset();
}

} // namespace quorvex::ui
