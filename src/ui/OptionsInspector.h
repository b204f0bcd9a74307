// TOptionsInspector: the "Options" page's inspector (OptionInspector) over the settings row: a
// tree of headings and value rows, each with its editor (check box, spin box, look-up list, text
// with an optional drop-down list, the interval and its unit side by side, the SMTP password shown
// as "*"). Editing a value puts the row into its edit state; the page posts it (SaveOptions).
// Both columns fit the page whatever its width: the captions whole, the values elided when the
// page is narrow (their tooltip shows them whole), never a sideways scroll.
// After every edit the dependent check boxes follow ("Use DCOM Service" off clears both of its
// dependants) and the rows that depend on a switched-off option become read-only and grey.
//
// The password is never read back into the inspector nor written into the row: what is typed
// goes to the session's secret store, the row keeps only its marker.
//
// Ownership: a widget of the page; it borrows the session, which outlives it. Thread safety: GUI
// thread only.
#pragma once

#include "store/SessionDM.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTreeWidget>

namespace quorvex::ui {

struct OptionRow
{
    enum class Editor {
        Heading,  // bold, no value
        Check,    // boolean
        Spin,     // integer in [minimum, maximum], right-aligned
        Interval, // the interval (spin 1…360) and its unit (frequency list) side by side
        Lookup,   // a constant look-up list
        Text,     // free text of at most maxLength characters
        Choice,   // free text with a drop-down list filled by the page
        Integer,  // an integer typed as text
        Password, // shown as "*", kept in the secret store
    };
    QString key;    // unique name of the row (the field, or the heading's own)
    QString parent; // key of the parent row; empty at the top
    QString caption;
    Editor editor = Editor::Heading;
    QString field;  // the column; for Interval the interval's
    QString field2; // Interval: the unit's column
    int minimum = 0;
    int maximum = 0;
    int maxLength = 0;
    QString hint;
};

// The rows in tree order.
const QList<OptionRow> &optionRows();

class TOptionsInspector : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TOptionsInspector(store::TSessionDM &session, QWidget *parent = nullptr);

    // Shows the values of the settings row (its edit buffer included) again.
    void reload();
    // The read-only state of every row from the current values.
    void ApplyOptionRowStates();
    bool isRowReadOnly(const QString &key) const;

    QTreeWidgetItem *itemOf(const QString &key) const;
    const OptionRow *rowOf(const QTreeWidgetItem *item) const;
    // The text a row shows for the current value.
    QString displayText(const OptionRow &row) const;

    // Writes an edited value (the editors call this): enters the row's edit state, keeps the
    // dependent check boxes consistent, then re-evaluates the row states. A read-only row raises.
    void setValue(const QString &key, const QVariant &value, const QVariant &value2 = {});
    // Hands the typed password to the secret store (the row keeps only its marker).
    void setPassword(const QString &typed);

    // The drop-down lists of "Provider" and "Domain".
    QStringList providerList() const { return m_providers; }
    QStringList domainList() const { return m_domains; }
    void setProviderList(const QStringList &providers) { m_providers = providers; }
    void setDomainList(const QStringList &domains) { m_domains = domains; }
    // A provider chosen in its drop-down: the domain list becomes that provider's domains.
    void providerChosen(const QString &provider);

    store::TSessionDM &session() const { return m_session; }

    // The width at which every caption and a value of ordinary length show whole; the width of
    // the widest caption at its depth.
    int preferredWidth() const;
    int captionWidth() const;

Q_SIGNALS:
    // A value was edited.
    void valueEdited(const QString &key);
    // The inspector (or one of its editors) lost the focus to a widget outside it.
    void focusLeft();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kValueWidth = 150;
    void build();
    void showRow(QTreeWidgetItem *item);
    void fitColumns();

    store::TSessionDM &m_session;
    QStringList m_providers;
    QStringList m_domains;
    QHash<QString, QTreeWidgetItem *> m_items;
    QSet<QString> m_readOnly;
};

} // namespace quorvex::ui
