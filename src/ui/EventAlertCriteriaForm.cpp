/*
 * Edits one row of the session's alert-criteria table, either an existing rule or one that Execute
 * has just appended. Once loading is done, each control writes its value straight into that row
 * through setField. The table below the fields lists the event logs, and each checkbox binds or
 * unbinds a log for the rule. UpdateOkState enables OK only when the row is being edited or
 * inserted, at least one log is checked, an alert description is set and at least one criterion is
 * filled. accept posts the row together with the changed log bindings in one call, and done
 * cancels the row on any other close.
 */
#include "ui/EventAlertCriteriaForm.h"

#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStyle>
#include <QTableWidget>

namespace quorvex::ui {

namespace {

// The first entry of every pick list, meaning any value; choosing it empties the field instead of
// storing the text.
const QString kAll = QStringLiteral("[ALL]");

// A function-local static, so a single hook is shared by every instance of the dialog;
// setShownHook replaces it.
std::function<void(TEventAlertCriteriaForm &)> &shownHook()
{
    static std::function<void(TEventAlertCriteriaForm &)> hook;
    return hook;
}

// Only a null value or one whose text is empty counts as empty; the integer 0 turns into "0" and
// is not empty.
bool isEmptyValue(const QVariant &v)
{
    return v.isNull() || v.toString().isEmpty();
}

} // namespace

// The box is editable, but NoInsert keeps typed text out of the item list.
TPickListEdit::TPickListEdit(Filler filler, QWidget *parent)
    : QComboBox(parent)
    , m_filler(std::move(filler))
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void TPickListEdit::showPopup()
{
    // The list is filled at the first popup rather than at construction. m_filled becomes true
    // only when the filler reports more than zero values, so an empty or missing filler is tried
    // again at the next popup.
    if (!m_filled) {
        // The typed text stays whatever the list holds.
        const QString text = currentText();
        QStringList values;
        const int found = m_filler ? m_filler(values) : 0;
        // clear() and addItem would emit editTextChanged, which the form turns into a write to the
        // rule; blocking the signals keeps the row unchanged, and setEditText then restores the
        // typed text.
        const QSignalBlocker quiet(this);
        clear();
        addItem(kAll);
        addItems(values);
        setEditText(text);
        m_filled = found > 0;
    }
    QComboBox::showPopup();
}

// Each filler captures the session by reference, so the session must outlive the dialog.
TEventAlertCriteriaForm::TEventAlertCriteriaForm(QWidget *owner, store::TSessionDM &session)
    : gui::TZulBaseDialogForm(owner)
    , m_session(session)
    , m_rules(session.tbEventAlertCriteria())
    , m_idFrom(new QSpinBox(this))
    , m_idTo(new QSpinBox(this))
    , m_type(new QComboBox(this))
    , m_category(
          new TPickListEdit([&session](QStringList &v) { return session.ListEventCategories(v); }, this))
    , m_source(new TPickListEdit([&session](QStringList &v) { return session.ListSourceNames(v); }, this))
    , m_computer(
          new TPickListEdit([&session](QStringList &v) { return session.ListComputerSources(v); }, this))
    , m_user(new TPickListEdit([&session](QStringList &v) { return session.ListUserSids(v); }, this))
    , m_searchType(new QComboBox(this))
    , m_message(new QLineEdit(this))
    , m_alertName(new QLineEdit(this))
    , m_logs(new QTableWidget(this))
{
    setObjectName(QStringLiteral("EventAlertCriteriaForm"));
    setHeader(tr("Event Alert Criteria"), tr("Event Alert Criteria"),
              tr("Add or edit your event alerts criteria."));
    m_idFrom->setObjectName(QStringLiteral("seEventIDFrom"));
    m_idTo->setObjectName(QStringLiteral("seEventIDTo"));
    for (QSpinBox *spin : {m_idFrom, m_idTo}) {
        // Both ends of the event ID range accept 0 to 65535.
        spin->setRange(0, 65535);
        spin->setAlignment(Qt::AlignRight);
    }
    m_type->setObjectName(QStringLiteral("ieEventType"));
    // The values 1, 2, 4, 8 and 16 are the stored event types. The [ALL] entry has value 0, and
    // SP_CustomBase marks it as the one entry added without an icon.
    const struct
    {
        const char *text;
        int value;
        QStyle::StandardPixmap icon;
    } types[] = {{"Error", 1, QStyle::SP_MessageBoxCritical},
                 {"Warning", 2, QStyle::SP_MessageBoxWarning},
                 {"Information", 4, QStyle::SP_MessageBoxInformation},
                 {"Audit Success", 8, QStyle::SP_DialogApplyButton},
                 {"Audit Failure", 16, QStyle::SP_DialogCancelButton},
                 {"[ALL]", 0, QStyle::SP_CustomBase}};
    for (const auto &t : types) {
        if (t.icon == QStyle::SP_CustomBase)
            m_type->addItem(QString::fromLatin1(t.text), t.value);
        else
            m_type->addItem(style()->standardIcon(t.icon), QString::fromLatin1(t.text), t.value);
    }
    m_category->setObjectName(QStringLiteral("peEventCategory"));
    m_source->setObjectName(QStringLiteral("peEventSource"));
    m_computer->setObjectName(QStringLiteral("peComputerSource"));
    m_user->setObjectName(QStringLiteral("peUserID"));
    m_category->lineEdit()->setMaxLength(60);
    m_source->lineEdit()->setMaxLength(80);
    m_computer->lineEdit()->setMaxLength(80);
    m_user->lineEdit()->setMaxLength(42);
    m_searchType->setObjectName(QStringLiteral("leMessageSearchType"));
    for (const store::LookupItem &item : store::messageSearchTypeList())
        m_searchType->addItem(QString::fromLatin1(item.text), item.id);
    m_message->setObjectName(QStringLiteral("edMessage"));
    m_message->setMaxLength(120);
    m_alertName->setObjectName(QStringLiteral("edAlertname"));
    m_alertName->setMaxLength(120);

    m_logs->setObjectName(QStringLiteral("grdEventLogs"));
    m_logs->setColumnCount(2);
    m_logs->setHorizontalHeaderLabels({tr("Log Name"), tr("Active")});
    m_logs->verticalHeader()->hide();
    m_logs->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_logs->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_logs->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_logs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // ActionsContextMenu turns the two actions added below into the table's right-click menu.
    m_logs->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *checkAll = new QAction(tr("Check All"), m_logs);
    checkAll->setObjectName(QStringLiteral("mniCheckAll"));
    auto *uncheckAll = new QAction(tr("Uncheck All"), m_logs);
    uncheckAll->setObjectName(QStringLiteral("mniUncheckAll"));
    connect(checkAll, &QAction::triggered, this, [this] { CheckAll(true); });
    connect(uncheckAll, &QAction::triggered, this, [this] { CheckAll(false); });
    m_logs->addActions({checkAll, uncheckAll});

    auto *grid = new QGridLayout;
    int line = 0;
    auto label = [this](const QString &text) { return new QLabel(text, this); };
    grid->addWidget(label(tr("Event ID")), line, 0);
    auto *ids = new QHBoxLayout;
    ids->addWidget(m_idFrom, 1);
    ids->addWidget(label(tr("to")));
    ids->addWidget(m_idTo, 1);
    grid->addLayout(ids, line++, 1);
    grid->addWidget(label(tr("Event Type")), line, 0);
    grid->addWidget(m_type, line++, 1);
    grid->addWidget(label(tr("Event Category")), line, 0);
    grid->addWidget(m_category, line++, 1);
    grid->addWidget(label(tr("Source")), line, 0);
    grid->addWidget(m_source, line++, 1);
    grid->addWidget(label(tr("Machine Source")), line, 0);
    grid->addWidget(m_computer, line++, 1);
    grid->addWidget(label(tr("User SID")), line, 0);
    grid->addWidget(m_user, line++, 1);
    grid->addWidget(label(tr("Message")), line, 0);
    auto *message = new QHBoxLayout;
    message->addWidget(m_searchType);
    message->addWidget(m_message, 1);
    grid->addLayout(message, line++, 1);
    grid->addWidget(label(tr("Alert Description")), line, 0);
    grid->addWidget(m_alertName, line++, 1);
    grid->setColumnStretch(1, 1);
    clientLayout()->addLayout(grid);
    clientLayout()->addWidget(m_logs, 1);

    // Both loads run before any change signal is connected, so filling the controls cannot write
    // back into the rule.
    loadControls();
    loadLogs();

    // Every control writes into the rule row as it changes.
    connect(m_idFrom, &QSpinBox::valueChanged, this,
            [this](int v) { setField(QStringLiteral("EventIDfrom"), v); });
    connect(m_idTo, &QSpinBox::valueChanged, this,
            [this](int v) { setField(QStringLiteral("EventIDto"), v); });
    // When the user leaves the From box, To is clamped to it. For example, From 100 sets To's
    // minimum and value to 100, and that change writes EventIDto through To's valueChanged.
    connect(m_idFrom, &QSpinBox::editingFinished, this, [this] {
        m_idTo->setMinimum(m_idFrom->value());
        m_idTo->setValue(m_idFrom->value());
    });
    // activated fires only on a user choice. Choosing [ALL] (data 0) clears the selection to -1
    // and stores null, so the rule matches any type.
    connect(m_type, &QComboBox::activated, this, [this] {
        const int v = m_type->currentData().toInt();
        if (v == 0) {
            m_type->setCurrentIndex(-1); // "[ALL]": any type
            setField(QStringLiteral("EventType"), QVariant());
        } else {
            setField(QStringLiteral("EventType"), v);
        }
    });
    const struct
    {
        TPickListEdit *edit;
        const char *field;
    } picks[] = {{m_category, "EventCategory"},
                 {m_source, "SourceName"},
                 {m_computer, "ComputerSource"},
                 {m_user, "UserID"}};
    // Every text change, whether typed or picked from the list, goes to pickListChosen with that
    // box's field name.
    for (const auto &p : picks) {
        const QString field = QLatin1String(p.field);
        TPickListEdit *edit = p.edit;
        connect(edit, &QComboBox::editTextChanged, this,
                [this, edit, field] { pickListChosen(edit, field); });
    }
    connect(m_searchType, &QComboBox::activated, this,
            [this] { setField(QStringLiteral("MessageSearchType"), m_searchType->currentData()); });
    // textEdited fires only for user edits. The text is stored before the warning, so a '%' only
    // raises the message box.
    connect(m_message, &QLineEdit::textEdited, this, [this](const QString &text) {
        setField(QStringLiteral("_Message"), text);
        if (text.contains(u'%'))
            gui::ZulMessageDlg(tr("The Percent character \"%\" is not allowed"), gui::TMsgDlgType::mtWarning,
                               gui::mbOK, 0, tr("Invalid Character"), -1, nullptr, 0);
    });
    connect(m_alertName, &QLineEdit::textEdited, this,
            [this](const QString &text) { setField(QStringLiteral("AlertName"), text); });
    connect(m_logs, &QTableWidget::cellChanged, this, &TEventAlertCriteriaForm::logCellChanged);
    // For a freshly appended row the state is already Insert, so OK depends only on the content.
    UpdateOkState();
    resize(460, 520);
}

bool TEventAlertCriteriaForm::Execute(QWidget *owner, store::TSessionDM &session, bool append)
{
    // Appending before the dialog exists puts the table into Insert state, and loadControls then
    // reads the new row.
    if (append)
        session.tbEventAlertCriteria().append();
    TEventAlertCriteriaForm dialog(owner, session);
    // Returns true only when accept succeeded in posting the rule.
    return dialog.exec() == QDialog::Accepted;
}

void TEventAlertCriteriaForm::setShownHook(std::function<void(TEventAlertCriteriaForm &)> hook)
{
    shownHook() = std::move(hook);
}

void TEventAlertCriteriaForm::showEvent(QShowEvent *event)
{
    gui::TZulBaseDialogForm::showEvent(event);
    // Queued, so the hook runs from the event loop after showEvent has returned and the dialog is
    // on screen.
    if (shownHook())
        QMetaObject::invokeMethod(
            this, [this] { shownHook()(*this); }, Qt::QueuedConnection);
}

void TEventAlertCriteriaForm::loadControls()
{
    // While m_loading is set, setField and the log handlers ignore the change signals that setting
    // the controls emits.
    m_loading = true;
    auto text = [this](const char *field) { return m_rules.value(QLatin1String(field)).toString(); };
    m_idFrom->setValue(m_rules.value(QStringLiteral("EventIDfrom")).toInt());
    m_idTo->setValue(m_rules.value(QStringLiteral("EventIDto")).toInt());
    const QVariant type = m_rules.value(QStringLiteral("EventType"));
    // A null or 0 type shows no selection. Any other value selects its entry, and findData gives
    // -1 for a value outside the list, such as 3.
    m_type->setCurrentIndex(isEmptyValue(type) || type.toInt() == 0 ? -1 : m_type->findData(type.toInt()));
    m_category->setEditText(text("EventCategory"));
    m_source->setEditText(text("SourceName"));
    m_computer->setEditText(text("ComputerSource"));
    m_user->setEditText(text("UserID").trimmed());
    m_searchType->setCurrentIndex(
        m_searchType->findData(m_rules.value(QStringLiteral("MessageSearchType")).toInt()));
    m_message->setText(text("_Message"));
    m_alertName->setText(text("AlertName"));
    m_loading = false;
}

void TEventAlertCriteriaForm::loadLogs()
{
    m_loading = true;
    m_rows.clear();
    m_logs->setRowCount(0);
    // A new, unsaved rule has no ID: no log is bound to it.
    QSqlQuery query = m_session.QueryAlertRuleLogs(
        m_rules.state() == store::Table::State::Insert ? QVariant() : m_rules.value(QStringLiteral("ID")));
    m_checkedLogCount = 0;
    while (query.next()) {
        const bool bound = !query.value(1).isNull();
        // Each LogRow records its ID, the current state and the state at opening; its index
        // matches the table row.
        m_rows.append({query.value(0).toInt(), bound, bound});
        const int row = m_logs->rowCount();
        m_logs->insertRow(row);
        auto *name = new QTableWidgetItem(query.value(3).toString());
        // The name cell cannot be edited; only the Active cell carries a user checkbox.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto *active = new QTableWidgetItem;
        active->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        active->setCheckState(bound ? Qt::Checked : Qt::Unchecked);
        m_logs->setItem(row, 0, name);
        m_logs->setItem(row, 1, active);
        if (bound)
            ++m_checkedLogCount;
    }
    m_loading = false;
}

void TEventAlertCriteriaForm::ensureEditing()
{
    // Only Browse switches to editing; a row already in Insert or edit state is left alone.
    if (m_rules.state() == store::Table::State::Browse)
        m_rules.edit();
}

void TEventAlertCriteriaForm::setField(const QString &field, const QVariant &value)
{
    // Writes while loading are dropped, because the row already holds those values.
    if (m_loading)
        return;
    try {
        ensureEditing();
        // Empty values are stored as null, so UpdateOkState's checks treat a cleared field as
        // unset.
        m_rules.setValue(field, isEmptyValue(value) ? QVariant() : value);
    } catch (const std::exception &error) {
        // A failure of the table is reported; the OK state is still recomputed from what the row
        // holds.
        gui::ApplicationHandleException(this, error);
    }
    UpdateOkState();
}

void TEventAlertCriteriaForm::pickListChosen(TPickListEdit *edit, const QString &field)
{
    if (m_loading)
        return;
    // Choosing [ALL] clears the edit text with signals blocked, since otherwise the change would
    // call this method again. The field then receives the empty text, which setField stores as
    // null.
    if (edit->currentText() == kAll) {
        // "[ALL]" means any value: the field is emptied.
        const QSignalBlocker quiet(edit);
        edit->setEditText(QString());
    }
    setField(field, edit->currentText());
}

void TEventAlertCriteriaForm::setLogChecked(int row, bool checked)
{
    if (QTableWidgetItem *item = m_logs->item(row, 1))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TEventAlertCriteriaForm::CheckAll(bool checked)
{
    // Each changed checkbox emits cellChanged, and logCellChanged keeps m_rows and the checked
    // count in step.
    for (int row = 0; row < m_logs->rowCount(); ++row)
        setLogChecked(row, checked);
    if (!m_loading) {
        // The rule is put into editing here as well, so OK can react even when the loop changed no
        // cell.
        ensureEditing();
        UpdateOkState();
    }
}

void TEventAlertCriteriaForm::logCellChanged(int row, int column)
{
    // Only the Active column of a row backed by m_rows counts.
    if (m_loading || column != 1 || row >= m_rows.size())
        return;
    const bool active = m_logs->item(row, 1)->checkState() == Qt::Checked;
    // The count moves only on a real change. For example, with 2 logs checked, unchecking one
    // gives 1, and unchecking the last gives 0, which disables OK.
    if (m_rows[row].active != active) {
        m_rows[row].active = active;
        m_checkedLogCount += active ? 1 : -1;
    }
    try {
        // A binding change alone must leave the rule out of Browse, because OK stays off in
        // Browse.
        ensureEditing();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
    }
    UpdateOkState();
}

void TEventAlertCriteriaForm::UpdateOkState()
{
    auto filled = [this](const char *field) { return !isEmptyValue(m_rules.value(QLatin1String(field))); };
    const QVariant type = m_rules.value(QStringLiteral("EventType"));
    // At least one criterion is needed. The ID test uses the sum, so From 0 and To 0 do not count.
    // The type counts when non-zero, and the user SID only when it is not blank after trimming.
    const bool condition = m_rules.value(QStringLiteral("EventIDfrom")).toInt() +
                                   m_rules.value(QStringLiteral("EventIDto")).toInt() >
                               0 ||
                           (!isEmptyValue(type) && type.toInt() != 0) || filled("EventCategory") ||
                           filled("SourceName") || filled("ComputerSource") ||
                           !m_rules.value(QStringLiteral("UserID")).toString().trimmed().isEmpty() ||
                           filled("_Message");
    btOK()->setEnabled(m_rules.state() != store::Table::State::Browse && m_checkedLogCount != 0 &&
                       filled("AlertName") && condition);
}

void TEventAlertCriteriaForm::accept()
{
    // Guards the Enter key and other paths that reach accept without the button.
    if (!btOK()->isEnabled())
        return;
    // Only the bindings that changed: a log switched on and back off writes nothing.
    QList<store::TSessionDM::AlertRuleLog> changed;
    // Only logs whose state differs from the state at opening are sent; on, then off again, sends
    // nothing.
    for (const LogRow &row : std::as_const(m_rows))
        if (row.active != row.activeAtOpening)
            changed.append({row.eventLogsId, row.active});
    try {
        // The rule and its bindings together: a failure leaves neither, and the dialog open.
        m_session.PostAlertRule(changed);
    } catch (const std::exception &error) {
        // On failure the dialog stays open with the row still in its pending state, so the user
        // can correct it or cancel.
        gui::ApplicationHandleException(this, error);
        UpdateOkState();
        return;
    }
    gui::TZulBaseDialogForm::accept();
}

void TEventAlertCriteriaForm::done(int result)
{
    // Whenever the dialog closes without OK, the pending change of the rule is dropped.
    if (result != QDialog::Accepted && m_rules.state() != store::Table::State::Browse)
        m_rules.cancel();
    gui::TZulBaseDialogForm::done(result);
}

} // namespace quorvex::ui
