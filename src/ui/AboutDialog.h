// AboutDialog: the program's About window: the version, the database and the network folder in
// use, and the libraries the program links with their licences.
//
// Ownership: created on the stack by Execute (or a test). Thread safety: GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QList>
#include <QString>
#include <functional>

class QTreeWidget;

namespace quorvex::ui {

// A library the interactive program links, as the About window lists it.
struct LinkedLibrary
{
    QString name;
    QString version; // empty when not known
    QString licence;
};

// The libraries of quorvex (kept in step with what apps/quorvex links, directly or through our
// own libraries); sqliteVersion is the engine's own answer (SELECT sqlite_version()).
QList<LinkedLibrary> linkedLibraries(const QString &sqliteVersion);

class AboutDialog : public gui::TZulBaseDialogForm
{
    Q_OBJECT
public:
    struct Facts
    {
        QString version;
        QString databaseFile;
        bool databaseOpen = false;
        QString networkFolder; // empty: none in use
        QList<LinkedLibrary> libraries;
    };

    AboutDialog(QWidget *owner, const Facts &facts);

    static void Execute(QWidget *owner, const Facts &facts);
    // Runs once a dialog is shown (tests look at it and close it).
    static void setShownHook(std::function<void(AboutDialog &)> hook);

    QString factsText() const;
    QTreeWidget *libraryList() const { return m_libraries; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_factsText;
    QTreeWidget *m_libraries;
};

} // namespace quorvex::ui
