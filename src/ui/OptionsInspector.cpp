/*
 * Shows the options table as an editable two-column tree: a static list of OptionRow entries gives
 * each row its key, parent, caption, editor kind, table fields, limits and hint, build turns that
 * list into items, and displayText renders each stored value into column 1. OptionsDelegate
 * creates an editor per kind, fills it from the table and writes back through setValue or
 * setPassword, which put the table into edit mode, store the value and recompute which rows are
 * read-only. Read-only rows (m_readOnly) get no editor and grey text, and ApplyOptionRowStates
 * rebuilds that set from the current check values. The widget emits focusLeft when focus moves to
 * another control of its window, and valueEdited after each write.
 */
#include "ui/OptionsInspector.h"

#include "foundation/LogZul.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/Inspector.h"
#include "platform/WinError.h"
#include "store/Options.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>

namespace quorvex::ui {

namespace {

using Editor = OptionRow::Editor;

// Item data role that holds the row's index in optionRows(); rowOf reads it back.
constexpr int kRowRole = Qt::UserRole + 1;
// Shown instead of any non-empty stored password.
const QString kPasswordMask = QStringLiteral("********");

// A heading has an explicit key and no field, so it shows no value, gets no editor and setValue
// rejects it.
OptionRow heading(const char *key, const char *parent, const char *caption, const char *hint = "")
{
    return {QString::fromLatin1(key),
            QString::fromLatin1(parent),
            QString::fromLatin1(caption),
            Editor::Heading,
            {},
            {},
            0,
            0,
            0,
            QString::fromLatin1(hint)};
}

// A value row uses its field name as key, which lets ApplyOptionRowStates, setPassword and itemOf
// address rows by field name.
OptionRow value(const char *parent, const char *caption, Editor editor, const char *field, int minimum = 0,
                int maximum = 0, int maxLength = 0, const char *hint = "")
{
    return {QString::fromLatin1(field),
            QString::fromLatin1(parent),
            QString::fromLatin1(caption),
            editor,
            QString::fromLatin1(field),
            {},
            minimum,
            maximum,
            maxLength,
            QString::fromLatin1(hint)};
}

// An interval edits two fields: a count from 1 to 360 in field and its unit, chosen from the
// frequency list, in field2.
OptionRow interval(const char *parent, const char *caption, const char *field, const char *unitField)
{
    OptionRow row = value(parent, caption, Editor::Interval, field, 1, 360);
    row.field2 = QString::fromLatin1(unitField);
    return row;
}

// Null and empty text count as the same value, so opening and closing an editor on an unset text
// field writes nothing.
bool isEmptyValue(const QVariant &v)
{
    return v.isNull() || v.toString().isEmpty();
}

class OptionsDelegate : public QStyledItemDelegate
{
public:
    explicit OptionsDelegate(TOptionsInspector *inspector)
        : QStyledItemDelegate(inspector)
        , m_inspector(inspector)
    {}

    // Column 1 only, and nothing for headings or read-only rows, so the view opens no editor
    // there. Check boxes and combo boxes commit as soon as the user acts; spin boxes and line
    // edits commit when the view closes the editor.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        const OptionRow *row = rowAt(index);
        if (!row || index.column() != 1 || row->editor == Editor::Heading ||
            m_inspector->isRowReadOnly(row->key))
            return nullptr;
        switch (row->editor) {
        case Editor::Check: {
            auto *check = new QCheckBox(parent);
            check->setAutoFillBackground(true);
            connect(check, &QCheckBox::toggled, this, [this, check] { commitNow(check); });
            return check;
        }
        case Editor::Spin: {
            auto *spin = new QSpinBox(parent);
            spin->setRange(row->minimum, row->maximum);
            spin->setAlignment(Qt::AlignRight);
            return spin;
        }
        case Editor::Interval: {
            auto *box = new QWidget(parent);
            box->setAutoFillBackground(true);
            auto *layout = new QHBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(2);
            auto *spin = new QSpinBox(box);
            spin->setRange(row->minimum, row->maximum);
            spin->setAlignment(Qt::AlignRight);
            auto *unit = new QComboBox(box);
            for (const store::LookupItem &item : store::optionFrequencyList())
                unit->addItem(QString::fromLatin1(item.text), item.id);
            // Commits the whole box, because setModelData reads both the count and the unit from
            // it.
            connect(unit, &QComboBox::activated, this, [this, box] { commitNow(box); });
            layout->addWidget(spin, 1);
            layout->addWidget(unit, 1);
            // Focus entering the editor lands on the count.
            box->setFocusProxy(spin);
            return box;
        }
        case Editor::Lookup: {
            auto *combo = new QComboBox(parent);
            for (const store::LookupItem &item : store::alertsAttachmentTypeList())
                combo->addItem(QString::fromLatin1(item.text), item.id);
            connect(combo, &QComboBox::activated, this, [this, combo] { commitNow(combo); });
            return combo;
        }
        case Editor::Choice: {
            auto *combo = new QComboBox(parent);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->lineEdit()->setMaxLength(80);
            // Provider and domain rows share this editor kind; choosing a provider also reloads
            // the domain list through providerChosen.
            const bool provider = row->field == QLatin1String("AutoUpdateFetchProvider");
            combo->addItems(provider ? m_inspector->providerList() : m_inspector->domainList());
            connect(combo, &QComboBox::activated, this, [this, combo, provider] {
                commitNow(combo);
                if (provider)
                    m_inspector->providerChosen(combo->currentText());
            });
            return combo;
        }
        case Editor::Password: {
            auto *edit = new QLineEdit(parent);
            edit->setFrame(false);
            edit->setEchoMode(QLineEdit::Password);
            edit->setMaxLength(row->maxLength);
            return edit;
        }
        // These fall through to the plain line edit below.
        case Editor::Integer:
        case Editor::Text:
        case Editor::Heading:
            break;
        }
        auto *edit = new QLineEdit(parent);
        edit->setFrame(false);
        if (row->editor == Editor::Integer)
            edit->setValidator(new QIntValidator(0, 0x7fffffff, edit));
        else
            edit->setMaxLength(row->maxLength);
        gui::installEditContextMenu(edit);
        return edit;
    }

    // Loads the editor from the options row; a row without a field gets an invalid QVariant.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const OptionRow *row = rowAt(index);
        if (!row)
            return;
        const store::Table &options = m_inspector->session().tbOptions();
        const QVariant v = row->field.isEmpty() ? QVariant() : options.value(row->field);
        if (auto *check = qobject_cast<QCheckBox *>(editor)) {
            // Blocks toggled while loading, since toggled commits at once and would write back the
            // value just read.
            const QSignalBlocker quiet(check);
            check->setChecked(v.toBool());
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            spin->setValue(v.toInt());
        } else if (row->editor == Editor::Interval) {
            // The unit combo selects the entry whose data equals field2; findData gives -1 when
            // none does, which leaves nothing selected.
            editor->findChild<QSpinBox *>()->setValue(v.toInt());
            auto *unit = editor->findChild<QComboBox *>();
            unit->setCurrentIndex(unit->findData(options.value(row->field2).toInt()));
        } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            // Editable combos (provider, domain) take the text; the lookup combo is selected by
            // id.
            if (combo->isEditable())
                combo->setEditText(v.toString());
            else
                combo->setCurrentIndex(combo->findData(v.toInt()));
        } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
            // The stored password never comes back: the editor starts empty.
            edit->setText(row->editor == Editor::Password ? QString() : v.toString());
        }
    }

    // Converts the editor to a QVariant by kind and passes it to setValue; exceptions from there
    // are reported here, because the view calls this method, not runCommand.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        const OptionRow *row = rowAt(index);
        if (!row)
            return;
        try {
            // The password editor starts empty, so only typed text counts: an untouched editor
            // keeps the stored password.
            if (row->editor == Editor::Password) {
                auto *edit = qobject_cast<QLineEdit *>(editor);
                if (edit->isModified())
                    m_inspector->setPassword(edit->text());
                return;
            }
            const store::Table &options = m_inspector->session().tbOptions();
            QVariant v;
            QVariant v2;
            if (auto *check = qobject_cast<QCheckBox *>(editor)) {
                v = check->isChecked();
            } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
                v = spin->value();
            } else if (row->editor == Editor::Interval) {
                v = editor->findChild<QSpinBox *>()->value();
                v2 = editor->findChild<QComboBox *>()->currentData();
                // An unchanged count and unit write nothing.
                if (v == options.value(row->field) && v2 == options.value(row->field2))
                    return;
                m_inspector->setValue(row->key, v, v2);
                return;
            } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
                v = combo->isEditable() ? QVariant(combo->currentText()) : combo->currentData();
            } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
                v = edit->text();
                if (row->editor == Editor::Integer)
                    v = edit->text().isEmpty() ? QVariant() : QVariant(edit->text().toInt());
            }
            // A null field and an empty editor are both empty and write nothing; 0 against null is
            // not, and writes 0.
            const QVariant old = options.value(row->field);
            if (v == old || (isEmptyValue(v) && isEmptyValue(old)))
                return; // merely looking at a value does not start an edit
            m_inspector->setValue(row->key, v);
        } catch (const std::exception &error) {
            gui::ApplicationHandleException(m_inspector, error);
        }
    }

private:
    // The row is found through the column 0 item of the same row, which carries the role.
    const OptionRow *rowAt(const QModelIndex &index) const
    {
        return m_inspector->rowOf(m_inspector->itemFromIndex(index.siblingAtColumn(0)));
    }
    // commitData is a signal of the delegate, emitted here from the const editor callbacks; the
    // view answers it by calling setModelData at once.
    void commitNow(QWidget *editor) const { Q_EMIT const_cast<OptionsDelegate *>(this)->commitData(editor); }

    TOptionsInspector *m_inspector;
};

} // namespace

// Built once. Order matters: build looks each parent up among the rows made before it, so a parent
// has to come first, and kRowRole stores the position in this list. Parents can be value rows too,
// as the backup row nests under ClearEventLogAfterRead.
const QList<OptionRow> &optionRows()
{
    static const QList<OptionRow> rows{
        heading("Timeout", "", "Timeout"),
        value("Timeout", "Ping Timeout (ms)", Editor::Spin, "PingTimeOut", 100, 30000),
        heading("AfterRead", "", "After Read Event Log"),
        value("AfterRead", "Clear Event Log", Editor::Check, "ClearEventLogAfterRead"),
        value("ClearEventLogAfterRead", "Backup Event Log", Editor::Check, "BackupEventLogBeforeClear"),
        value("ClearEventLogAfterRead", "Backup Folder", Editor::Text, "BackupFolder", 0, 0, 144),
        heading("DCOM", "", "Use DCOM Service",
                "The service can extract for information from certain events"),
        value("DCOM", "Active", Editor::Check, "UseDCOMSvc", 0, 0, 0,
              "Use the DCOM service to get properly formatted event messages"),
        value("UseDCOMSvc", "Uninstall on Disconnect", Editor::Check, "UninstallDCOMSvcOnDisconnect", 0, 0, 0,
              "Uninstall the DCOM service from the remote machine"),
        value("UninstallDCOMSvcOnDisconnect", "Remove Service EXE", Editor::Check, "RemoveDCOMSvcOnUninstall",
              0, 0, 0, "Remove the Service EXE after uninstall"),
        heading("AutoProcessing", "", "Auto Processing"),
        heading("AutoFetch", "AutoProcessing", "Auto Fetch"),
        value("AutoFetch", "Active", Editor::Check, "AutoUpdateFetchActive"),
        interval("AutoFetch", "Interval / Frequency", "AutoUpdateFetchInterval", "AutoUpdateFetchFrequency"),
        value("AutoFetch", "Provider", Editor::Choice, "AutoUpdateFetchProvider", 0, 0, 80),
        value("AutoFetch", "Domain", Editor::Choice, "AutoUpdateFetchDomain", 0, 0, 80),
        heading("AutoUpdate", "AutoProcessing", "Auto Update"),
        value("AutoUpdate", "Active", Editor::Check, "AutoUpdateUpdateActive"),
        interval("AutoUpdate", "Interval / Freqency", "AutoUpdateUpdateInterval", "AutoUpdateUpdateFreqency"),
        heading("AlertsOptions", "", "Alerts Options"),
        value("AlertsOptions", "Display New Alerts", Editor::Check, "DisplayNewAlerts"),
        heading("EmailNewAlertsHeading", "AlertsOptions", "Email New Alerts"),
        value("EmailNewAlertsHeading", "Active", Editor::Check, "EmailNewAlerts"),
        value("EmailNewAlertsHeading", "From", Editor::Text, "EmailNewAlertsFrom", 0, 0, 144),
        value("EmailNewAlertsHeading", "Recipient", Editor::Text, "EmailNewAlertsRecipient", 0, 0, 144),
        value("EmailNewAlertsHeading", "SMTP Server", Editor::Text, "EmailNewAlertsSMTPServer", 0, 0, 80),
        value("EmailNewAlertsHeading", "Attachment Type", Editor::Lookup, "EmailNewAlertsAttachmentType"),
        heading("UseAuthentication", "EmailNewAlertsHeading", "Use Authentication"),
        value("UseAuthentication", "Active", Editor::Check, "EmailNewAlertsUseAuthentication"),
        value("UseAuthentication", "User Name", Editor::Text, "EmailNewAlertsAuthUserName", 0, 0, 144),
        value("UseAuthentication", "Password", Editor::Password, "EmailNewAlertsAuthPassword", 0, 0, 144),
        value("EmailNewAlertsHeading", "Port", Editor::Integer, "EmailNewAlertsPort"),
        value("EmailNewAlertsHeading", "TimeOut InSecs", Editor::Integer, "EmailNewAlertsTimeOutInSecs"),
    };
    return rows;
}

TOptionsInspector::TOptionsInspector(store::TSessionDM &session, QWidget *parent)
    : QTreeWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("OptionInspector"));
    setToolTip(tr("Setup preferences"));
    setColumnCount(2);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    // Any trigger, including a single click, opens the editor.
    setEditTriggers(QAbstractItemView::AllEditTriggers);
    setItemDelegate(new OptionsDelegate(this));
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(40);
    // Both columns stay inside the page: a value that does not fit is elided (its tooltip has it
    // whole), and opening an editor never scrolls the page sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    setIndentation(14); // four levels deep: room for the values
    build();
    // Leaving the inspector for another control of its window ends the edit; moving between its
    // own editors or to a dialog (a message, the error of a failed save) does not.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // inside covers the inspector and every descendant, so its own open editors count as
        // inside.
        auto inside = [this](QWidget *w) { return w && (w == this || isAncestorOf(w)); };
        // Focus moving from a spin box in the tree to a button of the same window emits; moving to
        // a message box, a separate window, does not.
        if (inside(old) && now && !inside(now) && now->window() == window())
            Q_EMIT focusLeft();
    });
}

// Rebuilds all items from optionRows. A row whose parent key is empty or not yet seen becomes
// top-level; headings are bold and not editable, the rest editable.
void TOptionsInspector::build()
{
    clear();
    m_items.clear();
    const QList<OptionRow> &rows = optionRows();
    for (int i = 0; i < rows.size(); ++i) {
        const OptionRow &row = rows[i];
        QTreeWidgetItem *parentItem = row.parent.isEmpty() ? nullptr : m_items.value(row.parent);
        auto *item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        item->setData(0, kRowRole, i);
        item->setText(0, row.caption);
        if (row.editor == Editor::Heading) {
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
        } else {
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
        if (!row.hint.isEmpty()) {
            item->setToolTip(0, row.hint);
            item->setToolTip(1, row.hint);
            item->setStatusTip(0, row.hint);
        }
        if (row.editor == Editor::Spin || row.editor == Editor::Integer)
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // Later lookups by key (itemOf, reload, setValue) go through this map.
        m_items.insert(row.key, item);
    }
    expandAll();
    fitColumns();
}

int TOptionsInspector::captionWidth() const
{
    return sizeHintForColumn(0);
}

int TOptionsInspector::preferredWidth() const
{
    // The captions, a value of ordinary length, the frame and the vertical scroll bar.
    return captionWidth() + kValueWidth + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void TOptionsInspector::fitColumns()
{
    // Each column as wide as its contents (the values at least kValueWidth, so that an editor has
    // room), as far as the page allows: the captions keep theirs first, the values get the rest.
    const int available = viewport()->width();
    // With a viewport of 300, captions wanting 250 and a kValueWidth of 100: min(250, 200) is 200,
    // above the floor of 150, so captions get 200. The captions never drop below half the
    // viewport, even if that squeezes the values under kValueWidth.
    const int captions = std::max(std::min(captionWidth(), available - kValueWidth), available / 2);
    const int values = std::max(sizeHintForColumn(1), kValueWidth);
    header()->resizeSection(0, captions);
    // The values take at most what is left and never a negative width; in the example above, with
    // a value hint below 100, min(100, 100) gives 100.
    header()->resizeSection(1, std::max(0, std::min(values, available - captions)));
}

void TOptionsInspector::resizeEvent(QResizeEvent *event)
{
    QTreeWidget::resizeEvent(event);
    fitColumns();
}

QTreeWidgetItem *TOptionsInspector::itemOf(const QString &key) const
{
    return m_items.value(key);
}

// nullptr for a null item or one without the role; otherwise a pointer into the static list, valid
// for the rest of the program.
const OptionRow *TOptionsInspector::rowOf(const QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    const QVariant index = item->data(0, kRowRole);
    if (!index.isValid())
        return nullptr;
    return &optionRows().at(index.toInt());
}

// Empty when the table is closed or the row has no field. Check shows True/False, lookups their
// text, an interval the count and unit separated by two spaces.
QString TOptionsInspector::displayText(const OptionRow &row) const
{
    const store::Table &options = m_session.tbOptions();
    if (!options.isOpen() || row.field.isEmpty())
        return {};
    const QVariant v = options.value(row.field);
    switch (row.editor) {
    case Editor::Heading:
        return {};
    case Editor::Check:
        return v.toBool() ? tr("True") : tr("False");
    case Editor::Interval:
        return QStringLiteral("%1  %2").arg(
            v.isNull() ? QString() : v.toString(),
            store::lookupText(store::optionFrequencyList(), options.value(row.field2)));
    case Editor::Lookup:
        return store::lookupText(store::alertsAttachmentTypeList(), v);
    case Editor::Password:
        return isEmptyValue(v) ? QString() : kPasswordMask;
    case Editor::Spin:
    case Editor::Text:
    case Editor::Choice:
    case Editor::Integer:
        break;
    }
    return v.toString();
}

// The column 1 tooltip is set here only for rows without a hint, since build already gave hinted
// rows theirs; passwords get none. Read-only rows take the disabled text brush, the rest the
// default.
void TOptionsInspector::showRow(QTreeWidgetItem *item)
{
    const OptionRow *row = rowOf(item);
    if (!row)
        return;
    const QString text = displayText(*row);
    item->setText(1, text);
    if (row->hint.isEmpty())
        item->setToolTip(1, row->editor == Editor::Password ? QString() : text); // whole, when elided
    const bool grey = m_readOnly.contains(row->key);
    const QBrush brush = grey ? palette().brush(QPalette::Disabled, QPalette::Text) : QBrush();
    item->setForeground(0, brush);
    item->setForeground(1, brush);
}

// Refreshes every item's text and colour from the table.
void TOptionsInspector::reload()
{
    for (QTreeWidgetItem *item : std::as_const(m_items))
        showRow(item);
    fitColumns(); // a longer value may want more room
}

bool TOptionsInspector::isRowReadOnly(const QString &key) const
{
    return m_readOnly.contains(key);
}

// Each rule makes its keys read-only while its condition is false, read from the table's current,
// possibly unposted values. With UseDCOMSvc off both the uninstall and remove rows lock; with it
// on and uninstall off only the remove row does. A closed table locks every listed row.
void TOptionsInspector::ApplyOptionRowStates()
{
    const store::Table &options = m_session.tbOptions();
    auto on = [&options](const char *field) {
        return options.isOpen() && options.value(QLatin1String(field)).toBool();
    };
    const struct
    {
        QStringList keys;
        bool editable;
    } rules[] = {
        {{QStringLiteral("BackupEventLogBeforeClear")}, on("ClearEventLogAfterRead")},
        {{QStringLiteral("BackupFolder")}, on("BackupEventLogBeforeClear")},
        {{QStringLiteral("AutoUpdateUpdateInterval")}, on("AutoUpdateUpdateActive")},
        {{QStringLiteral("AutoUpdateFetchInterval"), QStringLiteral("AutoUpdateFetchProvider"),
          QStringLiteral("AutoUpdateFetchDomain")},
         on("AutoUpdateFetchActive")},
        {{QStringLiteral("UninstallDCOMSvcOnDisconnect")}, on("UseDCOMSvc")},
        {{QStringLiteral("RemoveDCOMSvcOnUninstall")},
         on("UseDCOMSvc") && on("UninstallDCOMSvcOnDisconnect")},
        {{QStringLiteral("EmailNewAlertsFrom"), QStringLiteral("EmailNewAlertsRecipient"),
          QStringLiteral("EmailNewAlertsSMTPServer"), QStringLiteral("EmailNewAlertsAttachmentType"),
          QStringLiteral("EmailNewAlertsUseAuthentication")},
         on("EmailNewAlerts")},
        {{QStringLiteral("EmailNewAlertsAuthUserName"), QStringLiteral("EmailNewAlertsAuthPassword")},
         on("EmailNewAlertsUseAuthentication")},
    };
    // Rebuilt from scratch, so a row whose condition became true again is editable once more.
    m_readOnly.clear();
    for (const auto &rule : rules)
        if (!rule.editable)
            for (const QString &key : rule.keys)
                m_readOnly.insert(key);
    // An open editor of a row that just became read-only is closed without writing.
    if (QTreeWidgetItem *current = currentItem()) {
        const OptionRow *row = rowOf(current);
        if (row && m_readOnly.contains(row->key) && isPersistentEditorOpen(current, 1))
            closePersistentEditor(current, 1);
    }
    // reload repaints the grey state.
    reload();
}

// Raises an error for an unknown key, a heading or a read-only row. The table enters edit mode
// only from Browse, so repeated edits stay in one edit until SaveOptions posts. Dependent options
// are applied before the row states are recomputed, so the states see them.
void TOptionsInspector::setValue(const QString &key, const QVariant &value, const QVariant &value2)
{
    const OptionRow *row = rowOf(itemOf(key));
    if (!row || row->field.isEmpty())
        RaiseError(tr("There is no option %1.").arg(key));
    if (m_readOnly.contains(key))
        RaiseError(tr("The option \"%1\" cannot be changed now.").arg(row->caption));
    store::Table &options = m_session.tbOptions();
    if (options.state() == store::Table::State::Browse)
        options.edit();
    options.setValue(row->field, value);
    if (row->editor == Editor::Interval)
        options.setValue(row->field2, value2);
    store::applyDependentOptions(options, row->field, value);
    ApplyOptionRowStates();
    Q_EMIT valueEdited(key);
}

// Puts the table in edit mode, then writes through the session's SetEmailAuthPassword rather than
// a field; a false result goes to RaiseLastError.
void TOptionsInspector::setPassword(const QString &typed)
{
    if (m_readOnly.contains(QStringLiteral("EmailNewAlertsAuthPassword")))
        RaiseError(tr("The option \"Password\" cannot be changed now."));
    store::Table &options = m_session.tbOptions();
    if (options.state() == store::Table::State::Browse)
        options.edit();
    if (!m_session.SetEmailAuthPassword(typed))
        RaiseLastError();
    ApplyOptionRowStates();
    Q_EMIT valueEdited(QStringLiteral("EmailNewAlertsAuthPassword"));
}

// Replaces the domain choices with the domains the session lists for that provider. A Choice
// editor copies its items when created, so only the next domain editor shows the new list.
void TOptionsInspector::providerChosen(const QString &provider)
{
    m_domains.clear();
    QSqlQuery query = m_session.QueryDomains(provider);
    while (query.next())
        m_domains << query.value(0).toString();
}

} // namespace quorvex::ui
