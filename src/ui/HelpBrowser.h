// HelpBrowser: "Help Online": the documentation shipped beside the program (the README and the
// documents of docs/ in the "doc" folder of the program folder), listed by their titles and shown
// in a window of its own, their links followed. No network address is built in: the pages are
// the ones installed.
//
// Ownership: a window owned by the main window, which keeps one and shows it again. Thread
// safety: GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QListWidget;
class QTextBrowser;

namespace quorvex::ui {

// The folder that holds the shipped README.md: the program folder's "doc", or in a build tree
// the programs' one (tests run from a folder beside it), or an installation's share/doc/quorvane;
// empty when none has it.
QString documentationFolder();

class HelpBrowser : public QWidget
{
    Q_OBJECT
public:
    // folder: a documentation folder (documentationFolder()); its README is shown first.
    HelpBrowser(const QString &folder, QWidget *owner);

    QTextBrowser *browser() const { return m_browser; }
    QListWidget *contents() const { return m_contents; }

private:
    void addPages(const QString &folder);

    QListWidget *m_contents;
    QTextBrowser *m_browser;
};

} // namespace quorvex::ui
