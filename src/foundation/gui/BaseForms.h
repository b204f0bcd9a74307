// The in-house base windows almost every window of quorvex is built on:
// - ZulFormCore: what every base window shares whatever Qt window it is: the per-user preferences
//   (made by the first window, the main window, under RegIni_Path\<application title>, and taken
//   by every later window) and AfterShow, run once a showing has been painted;
// - TZulBaseForm: a QDialog with that behaviour (dialogs, the wait window, the grid window);
// - ZulMainWindow: a QMainWindow with that behaviour (the main window, the processed-machines
//   windows), so menu bar, tool bars, status bar and central widget are Qt's own;
// - TZulBaseWndParentOwnerForm: a window owned by another, kept in front of it;
// - TZulBaseDialogForm: the dialog frame with its white header band and OK/Cancel, and Execute;
// - HeaderBand: that band on its own, for windows that are not dialogs (the grid window);
// - TZulBaseGridForm: a window with a grid over a store table and insert, edit and delete, whose
//   delete of a multiple selection finds each row again by its key and skips rows gone meanwhile.
// A window that raises while it handles a user's command reports it through
// ApplicationHandleException, the application's error handler.
//
// Ownership and thread safety: windows are owned by Qt parents or by the caller's stack; the
// preferences object is shared (the last window holding it releases it). GUI thread only.
#pragma once

#include "store/Table.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QTableView;
class QPushButton;
class QVBoxLayout;

namespace quorvex::gui {

// The registry path under which the per-user preferences live; the program sets it to "Software"
// at start. The main window refuses to be created while it is empty.
extern QString RegIni_Path;

// Shows what a failed user command raised. The default is the application's error box
// (ShowApplicationError, with its full stop rule); tests may install another handler, which gets
// the bare message (an empty function restores the default).
void ApplicationHandleException(QWidget *window, const std::exception &error);
void setApplicationExceptionHandler(std::function<void(QWidget *, const QString &)> handler);

// Mixed into a QWidget window class; the window passes itself. Not a QObject, so both QDialog and
// QMainWindow based windows get the same behaviour from one place.
class ZulFormCore
{
public:
    ZulFormCore(const ZulFormCore &) = delete;
    ZulFormCore &operator=(const ZulFormCore &) = delete;

    // The per-user preferences ("Software\Quorvex" of the current user).
    QSettings &UserPrefs() const { return *m_userPrefs; }

    // The application's main window: the first base window made while there was none.
    static QWidget *applicationMainForm();

protected:
    // Raises "You need to Assign the value of RegIni_Path in the project file" when this is the
    // first window and RegIni_Path is empty.
    explicit ZulFormCore(QWidget &window);
    virtual ~ZulFormCore();

    // Runs after every showing, once the events the showing caused have been processed.
    virtual void AfterShow() {}
    // The window's showEvent calls this.
    void scheduleAfterShow();

private:
    QWidget &m_window;
    std::shared_ptr<QSettings> m_userPrefs;
};

class TZulBaseForm : public QDialog, public ZulFormCore
{
    Q_OBJECT
public:
    explicit TZulBaseForm(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~TZulBaseForm() override;

protected:
    void showEvent(QShowEvent *event) override;
};

class ZulMainWindow : public QMainWindow, public ZulFormCore
{
    Q_OBJECT
public:
    explicit ZulMainWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~ZulMainWindow() override;

protected:
    void showEvent(QShowEvent *event) override;
};

class TZulBaseWndParentOwnerForm : public TZulBaseForm
{
    Q_OBJECT
public:
    // With an owner the window is owned by the owner's window: in front of it, hidden with it.
    explicit TZulBaseWndParentOwnerForm(QWidget *owner = nullptr);
};

// The white band at the top of dialogs: a bold title, an explanation and a picture at the right.
class HeaderBand : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderBand(QWidget *parent = nullptr);
    QLabel *lblTop() const { return m_top; }
    QLabel *lblBottom() const { return m_bottom; }
    void setTexts(const QString &top, const QString &bottom);

private:
    QLabel *m_top;
    QLabel *m_bottom;
};

class TZulBaseDialogForm : public TZulBaseWndParentOwnerForm
{
    Q_OBJECT
public:
    explicit TZulBaseDialogForm(QWidget *owner = nullptr);

    // Caption and both header texts.
    void setHeader(const QString &caption, const QString &top, const QString &bottom);

    HeaderBand *header() const { return m_header; }
    QPushButton *btOK() const { return m_ok; }
    QPushButton *btCancel() const { return m_cancel; }

    // Creates Dialog with the owner, shows it modally and tells whether it closed with OK; the dialog
    // is released in every case.
    template <typename Dialog> static bool Execute(QWidget *owner)
    {
        Dialog dialog(owner);
        return dialog.exec() == QDialog::Accepted;
    }

protected:
    // The area between the bands, for the dialog's own controls.
    QVBoxLayout *clientLayout() const { return m_client; }

private:
    HeaderBand *m_header;
    QVBoxLayout *m_client;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

// The rows of a store table as a grid model: the key and the shown fields of every row, read when
// the model is (re)loaded. For the small tables that grid windows edit (rules, filters, logs).
class TableRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TableRowsModel(store::Table &table, const QStringList &fields, QObject *parent = nullptr);

    // Reads every row again; the table is left on the row it was on when that row still exists.
    void reload();
    QVariant keyOf(int row) const;
    int rowOfKey(const QVariant &key) const; // -1 when not shown
    const QString &keyField() const { return m_keyField; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    store::Table &m_table;
    QStringList m_fields;
    QString m_keyField;
    QList<QVariantList> m_rows; // key first, then the shown fields
};

class TZulBaseGridForm : public TZulBaseForm
{
    Q_OBJECT
public:
    explicit TZulBaseGridForm(QWidget *parent = nullptr);

    // The table and the fields the grid shows; the table is opened when closed.
    void setDataSource(store::Table *table, const QStringList &fields);
    store::Table *DataSource() const { return m_dataSource; }
    QTableView *Grid() const { return m_grid; }
    HeaderBand *header() const { return m_header; }
    TableRowsModel *rowsModel() const { return m_model.get(); }

    QAction *aiDataSetInsert;
    QAction *aiDataSetEdit;
    QAction *aiDataSetDelete;

    void Insert();
    void Edit();
    // Asks ConfirmDelete, then deletes the selected rows (deleteSelection).
    void Delete();
    // Deletes the selected rows (the current one without a selection), finding each again by its
    // key and skipping those no longer there; returns to the row that was current when it is left.
    void deleteSelection();
    void updateActionStates();

protected:
    // Edits (or with insert, appends and edits) the current record in a dialog; true when a change
    // was saved. The spare argument is -1 in every call.
    virtual bool EditRecord(bool insert, int spare);
    // "Continue deleting selected Record(s)?" titled "Delete Record(s)!".
    virtual bool ConfirmDelete();

    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;

private:
    void selectKey(const QVariant &key);
    bool checkBrowse();

    HeaderBand *m_header;
    QTableView *m_grid;
    store::Table *m_dataSource = nullptr;
    std::unique_ptr<TableRowsModel> m_model;
};

} // namespace quorvex::gui
