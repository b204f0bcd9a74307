#include "ui/HelpBrowser.h"

#include "store/DatabaseLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvex::ui {

QString documentationFolder()
{
    const QDir program(store::programFolder());
    // The candidates are tried in order and the first folder whose README.md is a file wins. The
    // paths are relative, so with a program folder of /x/tests the second candidate cleans to
    // /x/bin/doc.
    for (const QString &candidate :
         {QStringLiteral("doc"), QStringLiteral("../bin/doc"), QStringLiteral("../share/doc/quorvane")}) {
        const QString folder = QDir::cleanPath(program.filePath(candidate));
        if (QFileInfo(QDir(folder).filePath(QStringLiteral("README.md"))).isFile())
            return folder;
    }
    return {};
}

namespace {

// A page's title: its first heading, else its file name.
QString titleOf(const QString &file)
{
    QFile page(file);
    if (page.open(QIODevice::ReadOnly | QIODevice::Text))
        for (int line = 0; line < 20 && !page.atEnd(); ++line) {
            const QString text = QString::fromUtf8(page.readLine()).trimmed();
            // Only a level-one heading counts: "## Setup" does not start with "# " because its
            // second character is '#'.
            if (text.startsWith(QLatin1String("# ")))
                return text.mid(2).trimmed();
        }
    // completeBaseName keeps inner dots, so "guide.v2.md" gives "guide.v2".
    return QFileInfo(file).completeBaseName();
}

} // namespace

HelpBrowser::HelpBrowser(const QString &folder, QWidget *owner)
    : QWidget(owner, Qt::Window)
    , m_contents(new QListWidget(this))
    , m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("HelpBrowser"));
    setWindowTitle(tr("Quorvane Help"));
    // With delete-on-close off, closing only hides the window, so the same instance can be shown
    // again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_browser->setObjectName(QStringLiteral("brwHelp"));
    m_browser->setOpenExternalLinks(true);
    m_contents->setObjectName(QStringLiteral("lstContents"));
    addPages(folder);
    // The item's UserRole holds the page's full path, set in addPages. The file is loaded as
    // markdown, and a null item, which is passed when the list empties, loads nothing.
    connect(m_contents, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *page) {
        if (page)
            m_browser->setSource(QUrl::fromLocalFile(page->data(Qt::UserRole).toString()),
                                 QTextDocument::MarkdownResource);
    });

    auto button = [this](QStyle::StandardPixmap icon, const QString &hint) {
        auto *b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        return b;
    };
    QToolButton *back = button(QStyle::SP_ArrowBack, tr("Back"));
    QToolButton *forward = button(QStyle::SP_ArrowForward, tr("Forward"));
    QToolButton *home = button(QStyle::SP_DirHomeIcon, tr("Start page"));
    // Both buttons stay off until the browser reports history through backwardAvailable or
    // forwardAvailable.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(back, &QToolButton::clicked, m_browser, &QTextBrowser::backward);
    connect(forward, &QToolButton::clicked, m_browser, &QTextBrowser::forward);
    connect(home, &QToolButton::clicked, m_browser, &QTextBrowser::home);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QToolButton::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QToolButton::setEnabled);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 4, 4, 0);
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addWidget(home);
    buttons->addStretch(1);
    auto *pages = new QSplitter(this);
    pages->addWidget(m_contents);
    pages->addWidget(m_browser);
    pages->setStretchFactor(1, 1);
    pages->setSizes({180, 620});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(pages, 1);
    // The connection above must already exist so that this selection loads the page; row 0 is the
    // README because addPages puts it first.
    m_contents->setCurrentRow(0); // the README
    resize(860, 620);
}

void HelpBrowser::addPages(const QString &folder)
{
    // The README path is listed without checking that it exists. It comes first, and the docs
    // follow in name order.
    QStringList files{QDir(folder).filePath(QStringLiteral("README.md"))};
    const QDir docs(QDir(folder).filePath(QStringLiteral("docs")));
    for (const QString &name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        files << docs.filePath(name);
    for (const QString &file : std::as_const(files)) {
        auto *page = new QListWidgetItem(titleOf(file), m_contents);
        page->setData(Qt::UserRole, file);
        page->setToolTip(QDir::toNativeSeparators(file));
    }
}

} // namespace quorvex::ui
